/*
 * Helpers for a temporary program folder, with file paths built by appending names to a path that
 * ends in a slash. Others create the register database by running the schema SQL through sqlite3,
 * read what an item view's model holds, and poll the main window until its register work ends.
 */
#include "tests/support/test_support.h"

#include <QAbstractItemView>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <sqlite3.h>

#include "app/main_form.h"

ProgramDir::ProgramDir() = default;

QString ProgramDir::path() const { return dir_.path() + QStringLiteral("/"); }

bool ProgramDir::createRegister() const { return createRegisterFile(file(QStringLiteral("kavrolin.db"))); }

bool ProgramDir::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray ProgramDir::readFile(const QString& name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool createRegisterFile(const QString& dbPath)
{
    QFile schema(QStringLiteral(MORVANTA_SCHEMA_SQL));
    if (!schema.open(QIODevice::ReadOnly))
        return false;
    const QByteArray sql = schema.readAll();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even on failure, so it is closed here as well.
        sqlite3_close_v2(db);
        return false;
    }
    // sqlite3_exec runs the file's statements in turn and stops at the first error, so part of the
    // schema may remain when this returns false.
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return ok;
}

int viewRowCount(const QAbstractItemView* view) { return view->model()->rowCount(); }

QStringList viewRowTexts(const QAbstractItemView* view, int row)
{
    const QAbstractItemModel* model = view->model();
    QStringList cells;
    for (int c = 0; c < model->columnCount(); ++c)
        cells << model->index(row, c).data().toString();
    return cells;
}

QStringList viewColumnTexts(const QAbstractItemView* view, int column)
{
    const QAbstractItemModel* model = view->model();
    QStringList cells;
    for (int r = 0; r < model->rowCount(); ++r)
        cells << model->index(r, column).data().toString();
    return cells;
}

bool waitForRegister(MainForm& form, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // qWait processes events, so the form's work can advance; busy is read once more after the
    // loop, so a finish right at the deadline still counts.
    while (form.isRegisterBusy() && !deadline.hasExpired())
        QTest::qWait(2);
    return !form.isRegisterBusy();
}
