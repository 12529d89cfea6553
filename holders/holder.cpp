/*
 * Turns card statuses into their stored texts and back by index into one table, splits a search
 * text into room parts, and checks holders and card numbers. It also formats a holder's room and
 * the current time as stored.
 */
#include "holders/holder.h"

#include <QDateTime>

namespace {

// The order follows CardStatus, so the enum's value is the index.
const char16_t* const kStatusTexts[] = {u"在用", u"挂失", u"已补卡", u"已回收"};

bool isRoomSeparator(QChar c) { return c == QLatin1Char('-') || c == QLatin1Char('/') || c.isSpace(); }

}  // namespace

QString cardStatusText(CardStatus status)
{
    return QString::fromUtf16(kStatusTexts[int(status)]);
}

std::optional<CardStatus> cardStatusFromText(QStringView text)
{
    for (int i = 0; i < 4; ++i) {
        if (text == QStringView(kStatusTexts[i]))
            return CardStatus(i);
    }
    return std::nullopt;
}

HolderQuery parseHolderQuery(const QString& text)
{
    HolderQuery query;
    query.text = text.trimmed();
    QStringList parts;
    QString part;
    // A run of separators counts as one, and separators at either end are dropped: "3 - 1 / 502"
    // gives "3", "1", "502".
    for (QChar c : query.text) {
        if (!isRoomSeparator(c)) {
            part += c;
        } else if (!part.isEmpty()) {
            parts.append(part);
            part.clear();
        }
    }
    if (!part.isEmpty())
        parts.append(part);
    // More than three parts, as in "1-2-3-4", do not read as a room, and roomParts stays empty.
    if (parts.size() <= 3)
        query.roomParts = parts;
    return query;
}

HolderCode checkHolder(const Holder& holder)
{
    // A name of blanks alone counts as no name.
    if (holder.name.trimmed().isEmpty())
        return HolderCode::NoName;
    // A lone surrogate has no UTF-8 form: it would not come back as given.
    for (const QString* text : {&holder.name, &holder.building, &holder.unit, &holder.room,
                                &holder.phone, &holder.note}) {
        if (!text->isValidUtf16())
            return HolderCode::BadText;
    }
    return HolderCode::Ok;
}

bool isCardNumberText(QStringView text)
{
    // Exactly 8 digits, upper case only: "0a1b2c3d" is refused.
    if (text.size() != 8)
        return false;
    for (QChar c : text) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

QString roomText(const Holder& holder)
{
    QStringList parts;
    for (const QString* part : {&holder.building, &holder.unit, &holder.room}) {
        // Empty parts are skipped: building "3", no unit, room "502" gives "3-502".
        if (!part->isEmpty())
            parts.append(*part);
    }
    return parts.join(QLatin1Char('-'));
}

QString holderTimeNow()
{
    // Local time, not UTC, in the stored text form.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
