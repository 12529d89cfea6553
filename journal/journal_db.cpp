/*
 * Wraps the SQLite C API for the journal store. A Connection opens the file, or marks it missing,
 * and keeps a failure as text that names the path. Each Statement prepared on it reports its own
 * step failures into that same error. A statement will not prepare while the connection holds an
 * error, so a caller can run a chain of statements and check the connection once at the end.
 * readRecord turns a row selected with columnList() into a JournalRecord, relying on the column
 * order those lists fix.
 */
#include "journal/journal_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace journal_db {

namespace {

// This order matches readRecord's indexes 0 to 15, and the holder columns add 16 and 17;
// reordering here means changing readRecord too.
const char kBaseColumns[] = "id, at, station, operation, card_number, sector, slot, elevator_code, elevator, ports,"
                            " floors, ride_count, expiry, outcome, header_block, slot_block";

// Splits on commas, trims the space after each comma and prefixes the table: "id, at" becomes
// "issued_cards.id, issued_cards.at".
QByteArray qualified(const char* columns)
{
    QByteArray out;
    for (const QByteArray& column : QByteArray(columns).split(',')) {
        if (!out.isEmpty())
            out += ", ";
        out += "issued_cards." + column.trimmed();
    }
    return out;
}

} // namespace

const char* columnList(bool holderColumns)
{
    // Function-local statics are built once, so the pointer returned stays valid after the call.
    static const QByteArray with = QByteArray(kBaseColumns) + ", holder_id, holder_name";
    // A journal of an older version opened read-only cannot gain the columns:
    // its records read as holding no holder.
    static const QByteArray without = QByteArray(kBaseColumns) + ", NULL, NULL";
    return holderColumns ? with.constData() : without.constData();
}

const QByteArray& qualifiedColumnList(bool holderColumns)
{
    // qualified() only sees the base columns; the holder columns are appended already prefixed,
    // and the NULL form has nothing to qualify.
    static const QByteArray with = qualified(kBaseColumns) + ", issued_cards.holder_id, issued_cards.holder_name";
    static const QByteArray without = qualified(kBaseColumns) + ", NULL, NULL";
    return holderColumns ? with : without;
}

Connection::Connection(const QString& path, bool create) : path_(path)
{
    const QFileInfo info(path);
    // An empty file is a journal made but not yet written: no records.
    if (!create && (!info.exists() || (info.isFile() && info.size() == 0))) {
        // Here db_ stays null and error_ empty, so ok() is false while missing() tells "no journal
        // yet" apart from a failure.
        missing_ = true;
        return;
    }
    // This test comes after the missing test, so a folder of that name is an error even when
    // create is false.
    if (info.isDir()) {
        error_ = QStringLiteral("%1: is a folder, not a database file")
                     .arg(QDir::toNativeSeparators(path));
        return;
    }
    // Used by one thread at a time: no locking inside SQLite on every call.
    // Opened read-write even to read (read-only when the file is), so that
    // the last connection to close folds the write-ahead log back.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE;
    if (create) {
        flags |= SQLITE_OPEN_CREATE;
        // SQLite makes a new file 0644 whatever the umask allows; one made
        // here gets the umask's mode, so a folder shared by a group keeps a
        // journal every member can write. SQLite takes an empty file for an
        // empty database.
        if (!info.exists())
            QFile(path).open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    // SQLite usually hands back a handle even when the open fails, so fail() can read its message;
    // the destructor still closes it.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr) != SQLITE_OK) {
        fail();
        return;
    }
    // From here on, a statement waits up to kBusyTimeoutMs for another connection's lock before it
    // reports busy.
    setBusyTimeout(kBusyTimeoutMs);
}

Connection::~Connection()
{
    if (db_)
        sqlite3_close_v2(db_);
}

bool Connection::writable() const { return db_ && sqlite3_db_readonly(db_, "main") == 0; }

bool Connection::hasMoved() const
{
    int moved = 0;
    if (!db_)
        return false;
    // A failing file control counts as moved, so a connection that cannot tell treats its file as
    // gone.
    return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved;
}

QString Connection::fail()
{
    // Without a handle the open could not even allocate one, so the reason given is out of memory.
    const QString reason = db_ ? QString::fromUtf8(sqlite3_errmsg(db_))
                               : QStringLiteral("out of memory");
    // Each call overwrites error_, so the latest failure wins; the text reads "path: reason" with
    // native separators.
    error_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), reason);
    return error_;
}

bool Connection::exec(const char* sql)
{
    if (!db_)
        return false;
    char* message = nullptr;
    // sqlite3_exec runs each statement in sql in turn and stops at the first error; its allocated
    // message is freed unread because fail() takes the same text from sqlite3_errmsg.
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK) {
        fail();
        return false;
    }
    return true;
}

void Connection::setBusyTimeout(int ms)
{
    if (db_)
        sqlite3_busy_timeout(db_, ms);
}

Statement::Statement(Connection& db, const char* sql) : db_(db)
{
    // On a connection already in error nothing is prepared: ok() is false, next() returns false at
    // once, and the first error stays the one reported.
    if (!db.handle() || !db.error().isEmpty())
        return;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &st_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st_);
        st_ = nullptr;
        db.fail();
    }
}

Statement::~Statement() { sqlite3_finalize(st_); }

void Statement::bind(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed when
    // bind returns.
    sqlite3_bind_text(st_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void Statement::bind(int index, qint64 value) { sqlite3_bind_int64(st_, index, value); }

void Statement::bindNull(int index) { sqlite3_bind_null(st_, index); }

// An empty optional binds SQL NULL, which readRecord's isNull checks read back as an empty
// optional.
void Statement::bind(int index, const std::optional<QString>& text)
{
    if (text)
        bind(index, *text);
    else
        bindNull(index);
}

void Statement::bind(int index, std::optional<qint64> value)
{
    if (value)
        bind(index, *value);
    else
        bindNull(index);
}

bool Statement::next()
{
    // Once a step has failed, next() stays false until reset().
    if (!st_ || failed_)
        return false;
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW)
        return true;
    // SQLITE_DONE is the normal end. Any other code, such as busy after the timeout, marks the
    // statement failed and records the reason on the connection.
    if (rc != SQLITE_DONE) {
        failed_ = true;
        db_.fail();
    }
    return false;
}

// sqlite3_reset keeps the bound values, which is why the statement runs again with the same ones.
void Statement::reset()
{
    if (st_)
        sqlite3_reset(st_);
    failed_ = false;
}

qint64 Statement::integer(int column) const { return sqlite3_column_int64(st_, column); }

QString Statement::text(int column) const
{
    // sqlite3_column_text comes first so that sqlite3_column_bytes counts the UTF-8 form; a NULL
    // column gives no text and 0 bytes, so it reads as an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(st_, column));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(st_, column) == SQLITE_NULL;
}

JournalRecord readRecord(const Statement& st)
{
    auto optText = [&st](int c) -> std::optional<QString> {
        return st.isNull(c) ? std::nullopt : std::optional<QString>(st.text(c));
    };
    auto optInt = [&st](int c) -> std::optional<qint64> {
        return st.isNull(c) ? std::nullopt : std::optional<qint64>(st.integer(c));
    };
    JournalRecord r;
    r.id = st.integer(0);
    r.at = st.text(1);
    r.station = st.text(2);
    r.operation = st.text(3);
    r.cardNumber = st.text(4);
    // sector and slot are set only when the column is not NULL, narrowed from 64 bits to int.
    if (const auto v = optInt(5))
        r.sector = int(*v);
    if (const auto v = optInt(6))
        r.slot = int(*v);
    r.elevatorCode = optText(7);
    r.elevator = optText(8);
    r.ports = optText(9);
    r.floors = optText(10);
    r.rideCount = optInt(11);
    r.expiry = optText(12);
    // outcome, like at, station, operation and card number, is read as plain text, so a NULL there
    // becomes an empty string.
    r.outcome = st.text(13);
    r.headerBlock = optText(14);
    r.slotBlock = optText(15);
    r.holderId = optInt(16);
    r.holderName = optText(17);
    return r;
}

} // namespace journal_db
