/*
 * Parses typed sequence numbers, checks elevator codes for their shape, and tells whether a text
 * survives a UTF-8 round trip; each function stands alone and keeps no state.
 */
#include "registry/elevator_record.h"

#include <QtNumeric>
#include <limits>

std::optional<qint64> sequenceValue(QStringView text)
{
    // term ("-" term)*, where the first term may carry its own sign.
    const int n = text.size();
    int i = 0;
    qint64 total = 0;
    bool first = true;
    while (true) {
        bool negative = false;
        if (first && i < n && text[i] == QLatin1Char('-')) {
            negative = true;
            ++i;
        }
        const int start = i;
        // A leading minus reaches one further: the smallest 64-bit number.
        const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
        quint64 term = 0;
        while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
            const unsigned digit = text[i].unicode() - '0';
            // The overflow test runs before multiplying. With limit 9223372036854775807 and term
            // 922337203685477580, digit 7 passes but digit 8 fails, because (limit - 8) / 10 is
            // one less than term.
            if (term > (limit - digit) / 10)
                return std::nullopt;
            term = term * 10 + digit;
            ++i;
        }
        // An empty text, a trailing minus or a doubled minus ("1--2") each leave a term with no
        // digits.
        if (i == start)
            return std::nullopt;
        if (first) {
            // For a term of 2^63 after a leading minus, 0 - term wraps in unsigned arithmetic, and
            // the cast then gives the smallest qint64.
            total = negative ? qint64(0 - term) : qint64(term);
        } else if (qSubOverflow(total, qint64(term), &total)) {
            return std::nullopt;
        }
        first = false;
        if (i == n)
            return total;
        if (text[i] != QLatin1Char('-'))
            return std::nullopt;
        ++i;
    }
}

CodeCheck checkElevatorCode(QStringView code)
{
    if (code.size() != 8)
        return CodeCheck::Malformed;
    for (QChar c : code) {
        if (c != QLatin1Char('0') && c != QLatin1Char('1'))
            return CodeCheck::Malformed;
    }
    return code == QLatin1String("00000000") ? CodeCheck::AllZero : CodeCheck::Valid;
}

bool isStorableText(QStringView text) { return text.isValidUtf16(); }

bool isStorable(const ElevatorRecord& e)
{
    return isStorableText(e.building) && isStorableText(e.unit) && isStorableText(e.name)
           && isStorableText(e.code) && isStorableText(e.floors);
}
