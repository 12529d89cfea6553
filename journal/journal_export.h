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

// Writes records to a file as they come: CSV in UTF-8 with a byte-order mark
// (so Excel on a Chinese Windows reads it as UTF-8), a header row, CRLF line
// ends. The file appears whole, once commit() verified it, or not at all.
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

    VerifiedFileWriter file_;
    std::string buffer_;
    qint64 rows_ = 0;
};

// The whole export on the calling thread, for the command line: the records
// of the filter (all when empty), newest first. progress is told the rows
// written now and then; a raised cancel leaves no file.
JournalExport exportJournal(JournalStore& store, const QString& path, const QString& filter,
                            const JournalCancel& cancel,
                            const std::function<void(qint64 rows)>& progress = {});
