#include "tests/registry/registry_test_util.h"

#include <sqlite3.h>

QStringList dumpRegister(const QString& dbPath)
{
    QStringList rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return {QStringLiteral("<no file>")};
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
            "select quote(id)||'|'||quote(lh)||'|'||quote(dy)||'|'||quote(dtmc)||'|'||"
            "quote(dtm)||'|'||quote(`by`)||'|'||quote(yxlc) from kavrolin order by id",
            -1, &st, nullptr) != SQLITE_OK) {
        rows << QStringLiteral("<no table>");
    } else {
        while (sqlite3_step(st) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rows;
}

bool execOnFile(const QString& dbPath, const QString& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
              && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return ok;
}
