#pragma once
// SQLite plumbing of the journal's SQLite store; nothing else includes it.
#include <QByteArray>
#include <QString>

#include "journal/journal_record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace journal_db {

// "id, at, …, slot_block, holder_id, holder_name": every column of
// issued_cards, in table order; without the holder columns (a journal of an
// older version that cannot gain them) two NULLs stand in their place.
const char* columnList(bool holderColumns = true);
// The same, each named with its table ("issued_cards.id, …") for a join.
const QByteArray& qualifiedColumnList(bool holderColumns = true);

// How long a statement waits for another program's write lock. Only the
// storage thread and the reader's thread wait, never the window, so a backup
// or a shell holding the file for a few seconds costs no record.
constexpr int kBusyTimeoutMs = 5000;

// One connection to journal.db, closed with the object.
class Connection {
public:
    // create: make the file when there is none; otherwise an absent file is
    // "missing", not an error, and nothing is made.
    Connection(const QString& path, bool create);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return db_ && error_.isEmpty(); }
    bool missing() const { return missing_; }
    const QString& error() const { return error_; }
    sqlite3* handle() const { return db_; }
    // The file can be written (not opened read-only).
    bool writable() const;
    // The file was renamed or deleted under the connection.
    bool hasMoved() const;

    // Records SQLite's last reason as the error; returns it.
    QString fail();
    // Forgets the error of a step that was allowed to fail (or was cancelled).
    void clearError() { error_.clear(); }
    // Runs statements without values; false (and the error) on failure.
    bool exec(const char* sql);
    // How long a statement waits for another program's lock.
    void setBusyTimeout(int ms);

private:
    QString path_;
    sqlite3* db_ = nullptr;
    bool missing_ = false;
    QString error_;
};

// A prepared statement, finalized with the object: a query never keeps the
// file locked beyond its own scope.
class Statement {
public:
    Statement(Connection& db, const char* sql);
    Statement(Connection& db, const QByteArray& sql) : Statement(db, sql.constData()) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return st_ != nullptr; }
    void bind(int index, const QString& text);
    void bind(int index, qint64 value);
    void bindNull(int index);
    void bind(int index, const std::optional<QString>& text);
    void bind(int index, std::optional<qint64> value);
    // True while a row is there; false at the end or on failure (see failed()).
    bool next();
    bool failed() const { return failed_; }
    // Ready to run again with the same values.
    void reset();

    qint64 integer(int column) const;
    QString text(int column) const;
    bool isNull(int column) const;

private:
    Connection& db_;
    sqlite3_stmt* st_ = nullptr;
    bool failed_ = false;
};

// The record of the current row of a statement that selects columnList().
JournalRecord readRecord(const Statement& st);

} // namespace journal_db
