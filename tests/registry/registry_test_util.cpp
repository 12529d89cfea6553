/*
 * Reads and writes the register's SQLite file through the sqlite3 C API, apart from the program's
 * own connection. dumpRegister and schemaOf both go through firstColumn, which opens the file
 * read-only and returns column 0 of each result row as text. execOnFile opens the file read-write
 * and runs raw SQL. RegisterLock starts a thread that begins an immediate transaction and reports
 * the outcome through a promise. Its constructor returns only once the lock has been taken or
 * refused, and its destructor waits until the hold ends.
 */
#include "tests/registry/registry_test_util.h"

#include <chrono>
#include <sqlite3.h>

namespace {

// Each query folds its columns into one text, so column 0 is the whole row. Failures come back as
// marker rows, not errors: "<no file>" when opening fails, or the caller's failure text when the
// statement does not prepare (for example, when the table is missing). A comparison with an
// expected list then fails and shows why.
QStringList firstColumn(const QString& dbPath, const char* sql, const QString& failure)
{
    QStringList rows;
    sqlite3* db = nullptr;
    // SQLite can hand back a handle even when opening fails, so it is closed here too.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return {QStringLiteral("<no file>")};
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        rows << failure;
    } else {
        // Collecting stops at the first result other than SQLITE_ROW, so a step error just ends
        // the list.
        while (sqlite3_step(st) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    // Finalizing a null statement does nothing, so this runs after either branch.
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rows;
}

}  // namespace

QStringList dumpRegister(const QString& dbPath)
{
    // quote() keeps NULL, text and integers apart: NULL prints bare, 2 prints as 2, and text
    // prints as 'O''Brien'. `by` is backquoted because BY is an SQL keyword.
    return firstColumn(dbPath,
                       "select quote(id)||'|'||quote(lh)||'|'||quote(dy)||'|'||quote(dtmc)||'|'||"
                       "quote(dtm)||'|'||quote(`by`)||'|'||quote(yxlc) from kavrolin order by id",
                       QStringLiteral("<no table>"));
}

QStringList schemaOf(const QString& dbPath)
{
    // Concatenating NULL gives NULL, so ifnull keeps a line for entries that have no sql text.
    return firstColumn(dbPath, "select type||' '||name||': '||ifnull(sql,'') from sqlite_master order by name",
                       QStringLiteral("<unreadable>"));
}

bool execOnFile(const QString& dbPath, const QString& sql)
{
    sqlite3* db = nullptr;
    // The && means exec runs only on an opened file, while close runs in both cases.
    bool ok = sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
              && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return ok;
}

RegisterLock::RegisterLock(const QString& dbPath, int holdMs)
{
    // The future is taken before the thread starts, because the thread sets the promise only once.
    std::future<bool> taken = locked_.get_future();
    // The path is captured as UTF-8 bytes by value, so the thread does not depend on the caller's
    // QString.
    thread_ = std::thread([this, path = dbPath.toUtf8(), holdMs]() {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // BEGIN IMMEDIATE takes the write lock at once. No busy timeout is set, so it fails at
        // once if another writer holds the lock.
        const bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        // The result is reported before the sleep, so the constructor returns while the lock is
        // still held.
        locked_.set_value(ok);
        if (ok) {
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(db);
    });
    held_ = taken.get();
}

// Destruction waits out the rest of holdMs and the commit.
RegisterLock::~RegisterLock() { thread_.join(); }
