#include "journal/journal_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sqlite3.h>

#include "common/hex_text.h"

// The schema is compiled in (journal.qrc), so the program can create the file
// anywhere; the resource lives in a static library and is registered by hand.
static void initJournalResources() { Q_INIT_RESOURCE(journal); }

namespace journal_db {

namespace {

QByteArray schemaSql()
{
    static const QByteArray sql = []() {
        initJournalResources();
        QFile file(QStringLiteral(":/journal/schema.sql"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return sql;
}

// A LIKE pattern that finds the text anywhere, its own % _ and \ taken literally.
QString containsPattern(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += QLatin1Char('%');
    for (QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    escaped += QLatin1Char('%');
    return escaped;
}

bool collectIds(Statement& st, std::vector<qint64>& ids)
{
    if (!st.ok())
        return false;
    while (st.next())
        ids.push_back(st.integer(0));
    return !st.failed();
}

} // namespace

const QStringList& columnNames()
{
    static const QStringList names = {
        QStringLiteral("id"),          QStringLiteral("at"),         QStringLiteral("station"),
        QStringLiteral("operation"),   QStringLiteral("card_number"), QStringLiteral("sector"),
        QStringLiteral("slot"),        QStringLiteral("elevator_code"), QStringLiteral("elevator"),
        QStringLiteral("ports"),       QStringLiteral("floors"),     QStringLiteral("ride_count"),
        QStringLiteral("expiry"),      QStringLiteral("outcome"),    QStringLiteral("header_block"),
        QStringLiteral("slot_block")};
    return names;
}

QString columnList() { return columnNames().join(QStringLiteral(", ")); }

Connection::Connection(const QString& path, Mode mode) : path_(path)
{
    const QFileInfo info(path);
    // An empty file is a journal made but not yet written: no records.
    if (mode == Mode::Read && (!info.exists() || (info.isFile() && info.size() == 0))) {
        missing_ = true;
        return;
    }
    if (info.isDir()) {
        error_ = QStringLiteral("%1: is a folder, not a database file")
                     .arg(QDir::toNativeSeparators(path));
        return;
    }
    // One thread per connection: no locking inside SQLite on every call. Reads
    // open read-write too (read-only when the file is), so that the last
    // connection to close folds the write-ahead log back and removes it.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE;
    if (mode == Mode::Write) {
        flags |= SQLITE_OPEN_CREATE;
        // SQLite makes a new file 0644 whatever the umask allows; one made
        // here gets the umask's mode, so a folder shared by a group keeps a
        // journal every member can write. SQLite takes an empty file for an
        // empty database.
        if (!info.exists())
            QFile(path).open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr) != SQLITE_OK) {
        fail();
        return;
    }
    sqlite3_busy_timeout(db_, 2000);
    if (mode == Mode::Write) {
        // Write-ahead log: a reader (the window, a nightly export) never holds
        // up the record of a card, and a commit needs no sync of the file; a
        // power cut may lose the last records, never the file.
        if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"))
            return;
        const QByteArray schema = schemaSql();
        if (schema.isEmpty()) {
            error_ = QStringLiteral("the journal schema is missing from the program");
            return;
        }
        exec(schema.constData());
    } else {
        // Surfaces "file is not a database" or a missing table now, not at the first row.
        Statement probe(*this, QStringLiteral("SELECT id FROM issued_cards LIMIT 0"));
        if (probe.ok())
            probe.next();
    }
}

Connection::~Connection()
{
    if (db_)
        sqlite3_close_v2(db_);
}

QString Connection::fail()
{
    const QString reason = db_ ? QString::fromUtf8(sqlite3_errmsg(db_))
                               : QStringLiteral("out of memory");
    error_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), reason);
    return error_;
}

bool Connection::exec(const char* sql)
{
    if (!db_)
        return false;
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK) {
        fail();
        return false;
    }
    return true;
}

Statement::Statement(Connection& db, const QString& sql) : db_(db)
{
    if (!db.handle() || !db.error().isEmpty())
        return;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db.handle(), utf8.constData(), int(utf8.size()), &st_, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(st_);
        st_ = nullptr;
        db.fail();
    }
}

Statement::~Statement() { sqlite3_finalize(st_); }

void Statement::bind(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(st_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void Statement::bind(int index, qint64 value) { sqlite3_bind_int64(st_, index, value); }

void Statement::bindNull(int index) { sqlite3_bind_null(st_, index); }

bool Statement::next()
{
    if (!st_ || failed_)
        return false;
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        failed_ = true;
        db_.fail();
    }
    return false;
}

qint64 Statement::integer(int column) const { return sqlite3_column_int64(st_, column); }

const char* Statement::utf8(int column, int& size) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
    size = text ? sqlite3_column_bytes(st_, column) : 0;
    return text;
}

QString Statement::text(int column) const
{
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
    r.outcome = st.text(13);
    r.headerBlock = optText(14);
    r.slotBlock = optText(15);
    return r;
}

bool matchingIds(Connection& db, const QString& filter, std::vector<qint64>& ids)
{
    ids.clear();
    const QString text = filter.trimmed();
    if (text.isEmpty())
        return true;

    // Card numbers are stored as upper-case hex: any other text cannot be in one.
    const QString upper = text.toUpper();
    if (upper.size() <= 8 && isHexText(upper)) {
        // A whole number is an index look-up; a part of one is found by
        // scanning the small index of card numbers, not the table.
        Statement st(db, upper.size() == 8
                             ? QStringLiteral("SELECT id FROM issued_cards WHERE card_number = ?1")
                             : QStringLiteral("SELECT id FROM issued_cards WHERE instr(card_number, ?1) > 0"));
        st.bind(1, upper);
        if (!collectIds(st, ids))
            return false;
    }

    // Elevators, codes and outcomes repeat: walk their distinct values through
    // their indexes, match those, then take the records of the values matched.
    const QString pattern = containsPattern(text);
    for (const char* column : {"elevator", "elevator_code", "outcome"}) {
        Statement st(db, QStringLiteral(
            "WITH RECURSIVE v(x) AS ("
            " SELECT (SELECT min(%1) FROM issued_cards)"
            " UNION ALL"
            " SELECT (SELECT min(%1) FROM issued_cards WHERE %1 > v.x) FROM v WHERE v.x IS NOT NULL)"
            " SELECT id FROM issued_cards WHERE %1 IN (SELECT x FROM v WHERE x LIKE ?1 ESCAPE '\\')")
                             .arg(QLatin1String(column)));
        st.bind(1, pattern);
        if (!collectIds(st, ids))
            return false;
    }

    std::sort(ids.begin(), ids.end(), std::greater<qint64>());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return true;
}

QString selectByIdsSql(size_t count)
{
    QString sql = QStringLiteral("SELECT ") + columnList() +
                  QStringLiteral(" FROM issued_cards WHERE id IN (");
    for (size_t i = 0; i < count; ++i) {
        if (i)
            sql += QLatin1Char(',');
        sql += QLatin1Char('?');
    }
    sql += QStringLiteral(") ORDER BY id DESC");
    return sql;
}

QString selectAfterSql()
{
    return QStringLiteral("SELECT ") + columnList() + QStringLiteral(" FROM issued_cards WHERE id > ? ORDER BY id");
}

} // namespace journal_db
