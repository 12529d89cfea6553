#pragma once
// The register written out in the format the CSV import reads: a backup, or
// the register of another station.
#include <QString>
#include <QStringView>

class RegisterStore;

// One elevator's line, without its line end: 序号, 楼号, 单元, 电梯名称, 电梯码,
// then each label of the valid-floors text in a column of its own; each field
// as the import gives it back exactly (common/csv_field.h, CsvFieldStyle::Exact).
void appendCsvElevator(QString& out, QStringView by, QStringView lh, QStringView dy,
                       QStringView dtmc, QStringView dtm, QStringView yxlc);

struct CsvExportResult {
    enum class Failure { None, Register, File };
    Failure failure = Failure::None;
    QString reason;   // the register's or the file system's words
    int count = 0;    // elevators written
    bool ok() const { return failure == Failure::None; }
};

// Writes the whole register in sequence order to path: UTF-8 with a
// byte-order mark, CRLF line ends, a header row first. The file is replaced
// only once it is complete.
CsvExportResult exportRegisterCsv(RegisterStore& store, const QString& path);

// The same rows as a spreadsheet file (.xlsx), one sheet 电梯列表: codes and
// floor labels are text cells, so a spreadsheet keeps 00100000 as it is;
// sequence numbers are numbers (text where a spreadsheet's number would lose
// digits). Saved as CSV by the spreadsheet, it imports as the CSV export does.
CsvExportResult exportRegisterXlsx(RegisterStore& store, const QString& path);

// The file's extension chooses: ".xlsx" (any case) a spreadsheet file, any other CSV.
bool isXlsxPath(const QString& path);
CsvExportResult exportRegister(RegisterStore& store, const QString& path);
