#pragma once
// SQLite plumbing shared by the journal store and its table model.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "journal/journal.h"

struct sqlite3;
struct sqlite3_stmt;

namespace journal_db {

// The columns of issued_cards, in table order.
const QStringList& columnNames();
// "id, at, …, slot_block" for a SELECT.
QString columnList();

// One connection to journal.db, closed with the object.
class Connection {
public:
    enum class Mode {
        Read,    // an absent file is "missing", not an error; nothing is created or changed
        Write,   // creates the file and its table when absent
    };
    Connection(const QString& path, Mode mode);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return db_ && error_.isEmpty(); }
    bool missing() const { return missing_; }
    const QString& error() const { return error_; }
    sqlite3* handle() const { return db_; }

    // Records SQLite's last reason as the error; returns it.
    QString fail();
    // Runs statements without values; false (and the error) on failure.
    bool exec(const char* sql);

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
    Statement(Connection& db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return st_ != nullptr; }
    void bind(int index, const QString& text);
    void bind(int index, qint64 value);
    void bindNull(int index);
    // True while a row is there; false at the end or on failure (see failed()).
    bool next();
    bool failed() const { return failed_; }

    qint64 integer(int column) const;
    QString text(int column) const;
    bool isNull(int column) const;
    // The bytes of a column as text (UTF-8), valid until the next step; null for NULL.
    const char* utf8(int column, int& size) const;
    sqlite3_stmt* handle() const { return st_; }

private:
    Connection& db_;
    sqlite3_stmt* st_ = nullptr;
    bool failed_ = false;
};

// The record of the current row of a statement that selects columnList().
JournalRecord readRecord(const Statement& st);

// Ids of the records the filter text matches, newest first: the text in the
// card number (upper-cased), the elevator, the elevator code or the outcome.
// False (with the connection's error) on failure.
bool matchingIds(Connection& db, const QString& filter, std::vector<qint64>& ids);

// Reads the records with these ids, newest first, handing each to the sink.
template <class Sink>
bool readRecordsById(Connection& db, const qint64* ids, size_t count, Sink&& sink);

// The SELECT of the records with count ids (bound 1..count), newest first.
QString selectByIdsSql(size_t count);
// The SELECT of the records with an id above the one bound, oldest first.
QString selectAfterSql();

// The records with an id above afterId, oldest first, handed to the sink
// until it returns false; false on failure.
template <class Sink>
bool readRecordsAfter(Connection& db, qint64 afterId, Sink&& sink)
{
    Statement st(db, selectAfterSql());
    if (!st.ok())
        return false;
    st.bind(1, afterId);
    while (st.next()) {
        if (!sink(readRecord(st)))
            return true;
    }
    return !st.failed();
}

template <class Sink>
bool readRecordsById(Connection& db, const qint64* ids, size_t count, Sink&& sink)
{
    constexpr size_t kChunk = 500;
    for (size_t start = 0; start < count; start += kChunk) {
        const size_t n = std::min(kChunk, count - start);
        Statement st(db, selectByIdsSql(n));
        if (!st.ok())
            return false;
        for (size_t i = 0; i < n; ++i)
            st.bind(int(i) + 1, ids[start + i]);
        while (st.next())
            sink(st);
        if (st.failed())
            return false;
    }
    return true;
}

} // namespace journal_db
