/*
 * Test helpers that act on journal.db through the raw SQLite C API, the way a separate program
 * would, without going through the journal store under test. writeOlderJournal and
 * insertAsOlderVersion share insertAll, which prepares one fifteen-column INSERT and rebinds it
 * for each record. rowsOf renders query results as pipe-joined text so tests can compare them
 * exactly, and execSql runs arbitrary statements and returns SQLite's message. WriteLock opens its
 * own connection and holds an immediate transaction until release() or destruction. Every helper
 * that takes a path opens its own connection and closes it again before returning, except
 * WriteLock, which keeps its connection until it is destroyed.
 */
#include "tests/journal/journal_files.h"

#include <QFile>
#include <sqlite3.h>

namespace {

void bindText(sqlite3_stmt* st, int i, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is a local that is destroyed when
    // this function returns, before sqlite3_step reads the parameter. The explicit byte length
    // means no terminator is needed.
    sqlite3_bind_text(st, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// An absent optional binds SQL NULL, so the column reads back as NULL rather than as an empty
// string.
void bindText(sqlite3_stmt* st, int i, const std::optional<QString>& text)
{
    if (text)
        bindText(st, i, *text);
    else
        sqlite3_bind_null(st, i);
}

// Used for the optional integer fields (sector, slot, ride count). Each value is bound as a 64-bit
// integer, so the column's stored type is INTEGER.
template <class N>
void bindNumber(sqlite3_stmt* st, int i, const std::optional<N>& value)
{
    if (value)
        sqlite3_bind_int64(st, i, *value);
    else
        sqlite3_bind_null(st, i);
}

bool insertAll(sqlite3* db, const std::vector<JournalRecord>& records)
{
    sqlite3_stmt* st = nullptr;
    // id is not in the column list, so on a fresh table SQLite assigns 1, 2, 3… in insertion
    // order. holder_id and holder_name are not listed either, so this insert never sets them.
    bool ok = sqlite3_prepare_v2(db,
        "INSERT INTO issued_cards (at, station, operation, card_number, sector, slot, elevator_code,"
        " elevator, ports, floors, ride_count, expiry, outcome, header_block, slot_block)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        -1, &st, nullptr) == SQLITE_OK;
    // The loop ends at the first failed prepare or step, leaving ok false. Records after a failure
    // are not attempted.
    for (size_t i = 0; ok && i < records.size(); ++i) {
        const JournalRecord& r = records[i];
        // Resetting lets the prepared statement run again. Every parameter is rebound below, so no
        // value from the previous record survives.
        sqlite3_reset(st);
        bindText(st, 1, r.at);
        bindText(st, 2, r.station);
        bindText(st, 3, r.operation);
        bindText(st, 4, r.cardNumber);
        bindNumber(st, 5, r.sector);
        bindNumber(st, 6, r.slot);
        bindText(st, 7, r.elevatorCode);
        bindText(st, 8, r.elevator);
        bindText(st, 9, r.ports);
        bindText(st, 10, r.floors);
        bindNumber(st, 11, r.rideCount);
        bindText(st, 12, r.expiry);
        bindText(st, 13, r.outcome);
        bindText(st, 14, r.headerBlock);
        bindText(st, 15, r.slotBlock);
        // SQLITE_DONE is the only success code for an INSERT. Any other code, for example
        // SQLITE_BUSY while another connection holds the write lock, stops the loop.
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    // Runs on every path, including when prepare failed and st is still null, which
    // sqlite3_finalize accepts.
    sqlite3_finalize(st);
    return ok;
}

} // namespace

bool writeOlderJournal(const QString& path, const std::vector<JournalRecord>& records)
{
    // The schema SQL is read from the file named by MORVANTA_JOURNAL_SCHEMA_SQL. If it cannot be
    // read, the function returns false before any database file is created.
    QFile schema(QStringLiteral(MORVANTA_JOURNAL_SCHEMA_SQL));
    if (!schema.open(QIODevice::ReadOnly))
        return false;
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr) == SQLITE_OK;
    // WAL mode and BEGIN go in one exec, so the schema and all inserts share one transaction.
    // Either every record is committed or none is.
    ok = ok && sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, schema.readAll().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && insertAll(db, records);
    // Commits on success and rolls back otherwise. Because `&& ok` comes after the exec, the exec
    // always runs, and the result is true only if the earlier steps succeeded and the final
    // statement succeeded too.
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_close_v2(db);
    return ok;
}

bool insertAsOlderVersion(const QString& path, const JournalRecord& record)
{
    sqlite3* db = nullptr;
    // There is no SQLITE_OPEN_CREATE flag, so a missing file makes this fail instead of creating a
    // new database.
    bool ok = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    // With this timeout the INSERT waits up to 2000 ms for another connection's write lock before
    // giving up with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 2000);
    // No explicit transaction is opened, so the single INSERT commits on its own.
    ok = ok && insertAll(db, {record});
    sqlite3_close_v2(db);
    return ok;
}

QStringList rowsOf(const QString& path, const char* sql)
{
    QStringList rows;
    sqlite3* db = nullptr;
    // The connection is opened read-only so a query cannot change the file. On failure the handle
    // is still closed, because sqlite3_open_v2 can return a handle even when it fails.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return {QStringLiteral("<cannot open>")};
    }
    sqlite3_stmt* st = nullptr;
    // If the statement cannot be prepared, SQLite's error text becomes the only row, so a failed
    // comparison shows the reason.
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList fields;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_NULL: fields << QStringLiteral("<null>"); break;
                // Integers get a # prefix, so 42 becomes "#42". This tells a stored integer apart
                // from the text "42", which is how the tests check column types.
                case SQLITE_INTEGER: fields << QStringLiteral("#%1").arg(sqlite3_column_int64(st, c)); break;
                default:
                    // Covers TEXT, and also REAL and BLOB values, which are read through their
                    // text form.
                    fields << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
                }
            }
            // Example of a joined row: "#1|22222222".
            rows << fields.join(QLatin1Char('|'));
        }
    } else {
        rows << QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rows;
}

QString execSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    QString error;
    char* message = nullptr;
    // The exec runs only if the open succeeded. If the open failed, message stays null and the
    // handle's own error message is used instead.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK)
        error = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(db));
    // Freeing a null message, as happens on success or when the open failed, does nothing.
    sqlite3_free(message);
    sqlite3_close_v2(db);
    return error;
}

WriteLock::WriteLock(const QString& path)
{
    // BEGIN IMMEDIATE takes the write lock at once, so writes from other connections get
    // SQLITE_BUSY until COMMIT. held_ is true only if both the open and the BEGIN succeeded.
    held_ = sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

WriteLock::~WriteLock()
{
    // Any transaction still held is committed before the connection closes, so destroying the lock
    // always frees the file.
    release();
    sqlite3_close_v2(db_);
}

void WriteLock::release()
{
    // COMMIT ends the transaction and frees the lock. Clearing held_ afterwards makes a second
    // release(), or the destructor's call, do nothing.
    if (held_)
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    held_ = false;
}
