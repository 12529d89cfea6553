#pragma once
// The journal as a file for people and spreadsheets: one place that turns
// records into the exported bytes, fed by a store's export stream, for the
// window and the command line alike.
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

#include "common/verified_file.h"
#include "journal/journal_store.h"

struct JournalExport {
    qint64 rows = 0;        // records written
    JournalStatus status;   // the store's or the file's failure, or cancelled
    bool ok() const { return status.ok(); }
};

class XlsxWriter;

// The type of file a name asks for: a spreadsheet for ".xlsx" (any case),
// CSV for any other name.
enum class JournalFileType { Csv, Xlsx };
JournalFileType journalFileTypeOf(const QString& path);

// Writes records to a file as they come, under a header row of the window's
// column titles. CSV: UTF-8 with a byte-order mark (so Excel on a Chinese
// Windows reads it as UTF-8), CRLF line ends, the program's one field writer
// (its guard keeps a spreadsheet from running a text as a formula). Xlsx: one
// sheet, card numbers, codes and blocks as text cells so leading zeros stay.
// The file appears whole, once commit() verified it, or not at all.
class JournalExportWriter {
public:
    explicit JournalExportWriter(const QString& path);
    ~JournalExportWriter();
    JournalExportWriter(const JournalExportWriter&) = delete;
    JournalExportWriter& operator=(const JournalExportWriter&) = delete;

    // Starts the file with its header; false (see error()) when it cannot be made.
    bool open();
    // False once a write failed.
    bool add(const JournalRecord& record);
    qint64 rows() const { return rows_; }
    // The first failure, naming the file and the system's reason.
    const QString& error() const;
    // Writes what is left, then verifies the file and puts it in place.
    FileStatus commit();
    // Drops the file; an existing one of that name stays as it was.
    void cancel();

private:
    bool flush();
    bool addXlsx(const JournalRecord& record);
    bool fail(const QString& reason);

    QString path_;
    JournalFileType type_;
    std::unique_ptr<VerifiedFileWriter> csv_;
    std::unique_ptr<XlsxWriter> xlsx_;
    std::string buffer_;
    QString row_;
    qint64 rows_ = 0;
    QString error_;
};

// The whole export on the calling thread, for the command line: the records
// of the filter (all when empty), newest first. progress is told the rows
// written now and then; a raised cancel leaves no file.
JournalExport exportJournal(JournalStore& store, const QString& path, const QString& filter,
                            const JournalCancel& cancel,
                            const std::function<void(qint64 rows)>& progress = {});
