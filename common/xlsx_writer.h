#pragma once
// A spreadsheet file (.xlsx) of one sheet with text and number cells, written
// through libxlsxwriter to a temporary file beside the target and put in its
// place only once the library finished it without error. Cells are written
// row by row, each row after the one before, so a million rows take little
// memory.
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <string>
#include <string_view>

#include "common/verified_file.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

class XlsxWriter {
public:
    // Rows per sheet a spreadsheet opens.
    static constexpr quint32 kMaxRows = 1048576;

    explicit XlsxWriter(QString path);
    // Unless committed, the temporary file goes and the target stays as it was.
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    // Starts the workbook and its one sheet; sheetName empty: the library's.
    bool open(const QString& sheetName = QString());
    // Text cells keep their text exactly, leading zeros included, and carry
    // the text number format, so a value typed into them later stays text too.
    // An empty text leaves the cell empty.
    bool writeText(quint32 row, quint16 column, QStringView text);
    bool writeText(quint32 row, quint16 column, std::string_view utf8);
    bool writeNumber(quint32 row, quint16 column, double value);
    // Column width in characters, for columns first..last.
    bool setColumnWidth(quint16 first, quint16 last, double width);

    // Finishes the file and installs it over the target.
    FileStatus commit();

    // The first failure so far (the file, then the reason), empty while all went well.
    const QString& error() const { return error_; }
    const QString& reason() const { return reason_; }

private:
    bool fail(int lxwError, bool withSystemReason = false);
    void discard();

    QString path_;
    QString tempPath_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* text_ = nullptr;
    std::string scratch_;
    QString error_;
    QString reason_;
};
