#pragma once
// journal.db as other programs see it: written by a version before the search
// index, read back row by row, or locked by a writer.
#include <QString>
#include <QStringList>
#include <vector>

#include "journal/journal_record.h"

struct sqlite3;

// Makes path as a version without the search index did (its schema, no
// index), with the records in order (ids from 1). False on any failure.
bool writeOlderJournal(const QString& path, const std::vector<JournalRecord>& records);

// Adds a record as a version without the search index would: a plain INSERT.
bool insertAsOlderVersion(const QString& path, const JournalRecord& record);

// The rows of a query, each as "value|value|…", NULL as <null>, integers marked #.
QStringList rowsOf(const QString& path, const char* sql);

// Runs statements on the file as another program; SQLite's message on failure, empty on success.
QString execSql(const QString& path, const char* sql);

// Another program holding the write lock of the file until release().
class WriteLock {
public:
    explicit WriteLock(const QString& path);
    ~WriteLock();
    bool held() const { return held_; }
    void release();

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};
