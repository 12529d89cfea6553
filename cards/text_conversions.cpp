/*
 * Converts between numbers, binary-digit texts and hex texts. hexTextValue goes through binary:
 * each hex character becomes four binary digits, which binTextToNumber then reads. So "B7" becomes
 * "10110111", which is 183, and a non-hex character counts as 0000. hexDigitSum builds on it, and
 * leadingDecimalValue parses decimal text as a C atoi would.
 */
#include "cards/text_conversions.h"

#include <algorithm>

QString reverseText(const QString& text)
{
    QString out = text;
    std::reverse(out.begin(), out.end());
    return out;
}

QString padLeftZeros(const QString& text, int width)
{
    if (text.size() >= width)
        return text;
    return QString(width - text.size(), QLatin1Char('0')) + text;
}

std::uint64_t binTextToNumber(const QString& text)
{
    std::uint64_t value = 0;
    for (const QChar c : text) {
        const std::uint64_t digit = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                        ? std::uint64_t(c.unicode() - '0')
                                        : 0;
        value = value * 2 + digit;
    }
    return value;
}

QString numberToBinText(std::uint64_t number)
{
    return padLeftZeros(QString::number(number, 2), 2);
}

QString numberToHexText(std::uint64_t number)
{
    return padLeftZeros(QString::number(number, 16).toUpper(), 2);
}

QString hexTextToBinText(const QString& text)
{
    QString out;
    out.reserve(text.size() * 4);
    for (const QChar c : text) {
        bool ok = false;
        const uint nibble = QString(c).toUInt(&ok, 16);
        out += padLeftZeros(QString::number(ok ? nibble : 0u, 2), 4);
    }
    return out;
}

std::uint64_t hexTextValue(const QString& text)
{
    return binTextToNumber(hexTextToBinText(text));
}

QString hexDigitSum(const QString& a, const QString& b)
{
    // "9" plus "8" is 0x11, written "11", kept as "1".
    return numberToHexText(hexTextValue(a) + hexTextValue(b)).right(1);
}

std::int64_t leadingDecimalValue(const QString& text)
{
    int i = 0;
    // Blanks are the space and character codes 9 through 13, tab to carriage return.
    while (i < text.size() && (text[i] == QLatin1Char(' ') || (text[i].unicode() >= 9 && text[i].unicode() <= 13)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    std::uint64_t value = 0;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        value = value * 10 + std::uint64_t(text[i].unicode() - '0');
        ++i;
    }
    // A negative value is negated in uint64 and then cast, so "-1" gives -1.
    return std::int64_t(negative ? (0 - value) : value);
}
