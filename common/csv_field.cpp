/*
 * Writes one CSV field into a QString or a UTF-8 std::string through one template, appendField,
 * which works on UTF-16 code units and on bytes alike. needsGuard decides whether a "'" goes
 * before the text. isSpecial decides whether the field must be quoted, and the blank checks add
 * quoting for the Exact style. withoutCsvFormulaGuard undoes the guard on reading: it removes one
 * "'" only where the rest would itself have needed one.
 */
#include "common/csv_field.h"

#include <algorithm>
#include <type_traits>

namespace {

// "-" and digits with at most one fraction: what a spreadsheet reads back as
// the same text.
template <typename Char>
bool isPlainNumber(const Char* p, const Char* end)
{
    // The minus is skipped so that "-12" is judged by its digits; "-" alone then has no digits and
    // is not plain.
    if (p != end && *p == Char('-'))
        ++p;
    auto digits = [&end](const Char*& q) {
        const Char* from = q;
        while (q != end && *q >= Char('0') && *q <= Char('9'))
            ++q;
        return q != from;
    };
    if (!digits(p))
        return false;
    if (p != end && *p == Char('.')) {
        ++p;
        if (!digits(p))
            return false;
    }
    // Worked example: "-1.5" is minus, digits "1", dot, digits "5", end, so plain; "1." fails for
    // want of fraction digits, and "1e3" fails because p stops at 'e'.
    return p == end;
}

template <typename Char>
bool needsGuard(const Char* p, const Char* end)
{
    // Leading quotes are skipped so that "'=x" is guarded as "''=x", which the reader turns back
    // into "'=x"; "'abc" needs no guard and is written as it is.
    while (p != end && *p == Char('\''))
        ++p;
    if (p == end)
        return false;
    switch (*p) {
    case Char('='):
    case Char('+'):
    case Char('-'):
    case Char('@'):
    case Char('\t'):
    case Char('\r'):
        // isPlainNumber starts at the sign itself, so only a '-' can pass: "-1" stays as it is,
        // while "-x", "=1" and "+1" are guarded.
        return !isPlainNumber(p, end);
    default:
        return false;
    }
}

template <typename Char>
bool isSpecial(Char c)
{
    return c == Char(',') || c == Char('"') || c == Char('\r') || c == Char('\n');
}

// Blanks are code 32 or below and U+3000 (E3 80 80 in UTF-8); text is not empty.
bool blankAtFront(std::u16string_view text) { return text.front() <= 32 || text.front() == 0x3000; }
bool blankAtBack(std::u16string_view text) { return text.back() <= 32 || text.back() == 0x3000; }

constexpr std::string_view kIdeographicSpace("\xE3\x80\x80");
bool blankAtFront(std::string_view utf8)
{
    // Bytes of multibyte UTF-8 characters are 0x80 or above, so only ASCII blanks pass the first
    // test; U+3000 is matched by its three bytes.
    return static_cast<unsigned char>(utf8.front()) <= 32 || utf8.substr(0, 3) == kIdeographicSpace;
}
bool blankAtBack(std::string_view utf8)
{
    // The size check keeps substr from being asked for a start before the text; at the front,
    // substr(0, 3) of a shorter text simply compares shorter.
    return static_cast<unsigned char>(utf8.back()) <= 32
           || (utf8.size() >= 3 && utf8.substr(utf8.size() - 3) == kIdeographicSpace);
}

template <typename Out, typename Text>
void appendField(Out& out, Text text, CsvFieldStyle style)
{
    const auto* begin = text.data();
    const auto* end = begin + text.size();
    using Char = std::remove_const_t<std::remove_pointer_t<decltype(begin)>>;
    // The guard is judged on the text as given, before any quoting.
    const bool guard = needsGuard(begin, end);
    // A lambda, not a function pointer, so the search loop is inlined.
    const auto* special = std::find_if(begin, end, [](Char c) { return isSpecial(c); });
    bool quote = special != end;
    if (!quote && style == CsvFieldStyle::Exact)
        // A guarded text begins with the "'", never with a blank.
        quote = text.empty() || (!guard && blankAtFront(text)) || blankAtBack(text);
    if (quote)
        out += Char('"');
    if (guard)
        out += Char('\'');
    if (!quote) {
        out.append(Text(begin, text.size()));
        return;
    }
    const auto* from = begin;
    // Nothing before the first special character is a quote, so the scan starts there; each quote
    // is copied with the text before it and then doubled, so a"b becomes "a""b".
    for (const auto* p = special; p != end; ++p) {
        if (*p == Char('"')) {
            out.append(Text(from, size_t(p + 1 - from)));
            out += Char('"');
            from = p + 1;
        }
    }
    out.append(Text(from, size_t(end - from)));
    out += Char('"');
}

}  // namespace

bool csvNeedsFormulaGuard(QStringView text) { return needsGuard(text.utf16(), text.utf16() + text.size()); }

bool csvNeedsFormulaGuard(std::string_view utf8) { return needsGuard(utf8.data(), utf8.data() + utf8.size()); }

QStringView withoutCsvFormulaGuard(QStringView field)
{
    // Example: "''=x" loses one "'" because "'=x" needs a guard; "'abc" stays whole because "abc"
    // does not.
    if (field.startsWith(QLatin1Char('\'')) && csvNeedsFormulaGuard(field.mid(1)))
        return field.mid(1);
    return field;
}

void appendCsvField(QString& out, QStringView text, CsvFieldStyle style)
{
    // QString's UTF-16 data, seen as char16_t, lets the same template serve both overloads.
    appendField(out, std::u16string_view(text.utf16(), size_t(text.size())), style);
}

void appendCsvField(std::string& out, std::string_view utf8, CsvFieldStyle style)
{
    appendField(out, utf8, style);
}
