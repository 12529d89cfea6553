#pragma once
// One CSV field as every export of this program writes it, and the reading
// side of its formula guard.
//
// A spreadsheet takes a cell that begins with "=", "+", "-", "@", a tab or a
// carriage return for a formula, so a name like =HYPERLINK("...") would run
// when the file is opened. Such a text, unless it is a plain number ("-1"
// stays "-1"), is written with a leading "'", which the spreadsheet shows as
// part of the text and never evaluates. Texts that already begin with "'"
// followed by such a text get one more "'", so that removing exactly one
// gives back every text exactly.
#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

enum class CsvFieldStyle {
    // Quoted only when it holds a comma, a quote or a line break.
    Plain,
    // Also quoted when empty or with a blank (code 32 or below, U+3000) at an
    // end: a reader that trims unquoted fields and drops trailing empty ones
    // then gives back exactly what was written.
    Exact,
};

// The text needs the leading "'" (see above).
bool csvNeedsFormulaGuard(QStringView text);
bool csvNeedsFormulaGuard(std::string_view utf8);

// A field as read from a file the guard wrote: one leading "'" removed when
// the writer had added it; any other text as it is.
QStringView withoutCsvFormulaGuard(QStringView field);

// Appends one field: the guard, then quotes as the style asks; a quote inside
// is doubled.
void appendCsvField(QString& out, QStringView text, CsvFieldStyle style = CsvFieldStyle::Exact);
// The same on UTF-8 bytes, for large exports that never decode their text.
void appendCsvField(std::string& out, std::string_view utf8, CsvFieldStyle style = CsvFieldStyle::Plain);
