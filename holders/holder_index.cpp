#include "holders/holder_index.h"

#include <QStringDecoder>
#include <algorithm>
#include <numeric>

namespace {

constexpr QChar kSeparator(0x1F);

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Appends a key whose plain order is the natural order of the text: each run
// of digits, leading zeros dropped, goes behind a character counting its
// digits, so a longer number sorts after a shorter one.
void appendNaturalKey(QString& key, QStringView text)
{
    for (qsizetype i = 0; i < text.size();) {
        if (!isDigit(text[i])) {
            key += text[i++];
            continue;
        }
        while (i + 1 < text.size() && text[i] == QLatin1Char('0') && isDigit(text[i + 1]))
            ++i;
        qsizetype end = i;
        while (end < text.size() && isDigit(text[end]))
            ++end;
        key += QChar(char16_t(u'0' + std::min<qsizetype>(end - i, 0xFF)));
        key += text.mid(i, end - i);
        i = end;
    }
    // Below every character: a text sorts before the longer texts it begins.
    key += QChar(1);
}

// Letters in any case: the folded form of each UTF-16 unit, in place.
void fold(QChar* from, QChar* to)
{
    for (; from != to; ++from)
        *from = from->toCaseFolded();
}

}  // namespace

void HolderIndex::begin(size_t expected)
{
    entries_.clear();
    entries_.reserve(expected);
}

void HolderIndex::add(qint64 id, QByteArrayView name, QByteArrayView building, QByteArrayView unit,
                      QByteArrayView room, QByteArrayView phone)
{
    Entry e;
    e.id = id;
    // UTF-8 never takes fewer bytes than UTF-16 units: one buffer, decoded into.
    e.packed.resize(name.size() + building.size() + unit.size() + room.size() + phone.size() + 5);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QChar* const start = e.packed.data();
    QChar* out = start;
    auto put = [&](QByteArrayView text) {
        out = utf8.appendToBuffer(out, text);
        *out++ = kSeparator;
        return int(out - start);
    };
    e.unitAt = put(building);
    e.roomAt = put(unit);
    e.nameAt = put(room);
    QChar* const searched = out;
    e.phoneAt = put(name);
    put(phone);
    fold(searched, out);
    e.packed.truncate(out - start);
    e.packed.squeeze();
    entries_.push_back(std::move(e));
}

void HolderIndex::finish()
{
    // Sorting by keys made once is far cheaper than comparing naturally at every step.
    std::vector<QString> keys(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        QString& key = keys[i];
        key.reserve(e.packed.size() + 8);
        appendNaturalKey(key, e.building());
        appendNaturalKey(key, e.unit());
        appendNaturalKey(key, e.room());
        appendNaturalKey(key, e.name());
    }
    std::vector<size_t> order(entries_.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = QStringView(keys[a]).compare(QStringView(keys[b]));
        return c != 0 ? c < 0 : entries_[a].id < entries_[b].id;
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries_.size());
    for (size_t i : order)
        sorted.push_back(std::move(entries_[i]));
    entries_ = std::move(sorted);
}

std::vector<qint64> HolderIndex::match(const HolderQuery& query) const
{
    std::vector<qint64> ids;
    if (query.text.isEmpty()) {
        ids.reserve(entries_.size());
        for (const Entry& e : entries_)
            ids.push_back(e.id);
        return ids;
    }
    QString needle = query.text;
    fold(needle.data(), needle.data() + needle.size());
    // A separator typed into the search would let it match across two values.
    const bool searchable = !needle.contains(kSeparator);
    const QStringList& room = query.roomParts;
    for (const Entry& e : entries_) {
        bool found = searchable && e.searched().contains(needle);
        if (!found) {
            switch (room.size()) {
            case 1:
                found = e.room() == room[0];
                break;
            case 2:
                found = e.building() == room[0] && e.unit() == room[1];
                break;
            case 3:
                found = e.building() == room[0] && e.unit() == room[1] && e.room() == room[2];
                break;
            default:
                break;
            }
        }
        if (found)
            ids.push_back(e.id);
    }
    return ids;
}
