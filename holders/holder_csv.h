#pragma once
// Holders as CSV, the file the office keeps in a spreadsheet: a header row
// 姓名,楼号,单元,房号,电话,备注 and one holder a line. The export writes what
// the import reads, so a file goes round unchanged.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "holders/holder.h"

class HolderStore;

// Where the reading of a CSV text stands: the position and the number of the
// line there (1-based; lines end at CR, LF or CR LF).
struct CsvCursor {
    qsizetype pos = 0;
    int nextLine = 1;
};
enum class CsvRecordRead { Record, End, UnclosedQuote };
// Reads the record at the cursor and moves past it; recordLine names the line
// it starts on (for UnclosedQuote, the line where that field starts). Fields
// end at "," and keep their place when empty. A field that begins with a quote
// runs to its closing quote, "" standing for a quote, commas and line breaks
// kept; other fields are trimmed. A field the export guarded against
// spreadsheet formulas (common/csv_field.h) comes back without the guard.
// Blank lines are passed over.
// The one place that cuts holder CSV text.
CsvRecordRead readCsvRecord(QStringView text, CsvCursor& at, QStringList& fields, int& recordLine);
// Appends one field as the import reads it back: guarded when a spreadsheet
// would take it for a formula, quoted where needed.
void appendHolderCsvField(QString& out, QStringView text);

// The header row, as the export writes it.
QString holderCsvHeader();

enum class HolderCsvProblem {
    None,
    FileUnreadable,   // reason: the system's words
    UnclosedQuote,    // line: where the quoted field starts
    TooManyFields,    // line: more than the six columns
    NoName,           // line: 姓名 empty
    BadText,          // line: a text that cannot be stored as given
    NoHolders,        // nothing but the header, or nothing at all
    StoreFailed,      // reason: the store's words
};

struct HolderCsvPlan {
    HolderCsvProblem problem = HolderCsvProblem::None;
    int line = 0;
    QList<Holder> holders;
};
// The holders of a CSV file's bytes (UTF-8, with or without its mark, or
// UTF-16LE with its mark), or the first line that cannot be taken.
HolderCsvPlan planHolderCsv(const QByteArray& bytes);

struct HolderCsvImport {
    HolderCsvProblem problem = HolderCsvProblem::None;
    int line = 0;
    QString reason;
    int added = 0;
    int alreadyThere = 0;
    bool ok() const { return problem == HolderCsvProblem::None; }
};
// Reads the file and stores every holder of it, or none.
HolderCsvImport importHolderCsv(HolderStore& store, const QString& path);

struct HolderCsvExport {
    enum class Failure { None, Store, File };
    Failure failure = Failure::None;
    QString reason;
    int count = 0;
    bool ok() const { return failure == Failure::None; }
};
// Every holder in list order: UTF-8 with a byte-order mark, CRLF line ends,
// the header row first. The file is replaced only once written and verified.
HolderCsvExport exportHolderCsv(HolderStore& store, const QString& path);
