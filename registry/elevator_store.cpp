/*
 * Keeps one SQLite connection and at most one prepared query for the register. runStatement
 * reopens the file, then either executes a write to its end or leaves a query that nextRow steps
 * and the column readers read. finishQuery, or the next runStatement, drops that query.
 * insertElevators writes many rows through reused multi-row statements, and createEmptyRegister
 * builds a new file apart from any connection.
 */
#include "registry/elevator_store.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtNumeric>
#include <algorithm>
#include <limits>
#include <vector>
#include <sqlite3.h>
#include <utility>

QString listAllSql() { return QStringLiteral("select * from kavrolin order by `by` "); }
QString findByCodeSql() { return QStringLiteral("select * from kavrolin where dtm=? order by `by` "); }
QString insertSql()
{
    // Six placeholders for one row; insertElevators appends more value groups to this text so that
    // one statement inserts many rows.
    return QStringLiteral("INSERT INTO main.kavrolin( lh,dy,dtmc, dtm, by,yxlc) VALUES ( ?, ?, ?, ?, ?, ?)");
}
QString updateSql()
{
    return QStringLiteral(
        "UPDATE main.kavrolin SET lh = ?, dy = ?, dtmc = ?, dtm = ?, by = ?, yxlc = ? WHERE id=?");
}
QString deleteSql() { return QStringLiteral("DELETE FROM main.kavrolin WHERE id = ?"); }
QString findByIdSql() { return QStringLiteral("select * from kavrolin where id=?"); }
QString scanAllSql() { return QStringLiteral("select * from kavrolin"); }

std::optional<qint64> sequenceValue(QStringView text)
{
    // term ("-" term)*, where the first term may carry its own sign.
    const int n = text.size();
    int i = 0;
    qint64 total = 0;
    bool first = true;
    while (true) {
        bool negative = false;
        if (first && i < n && text[i] == QLatin1Char('-')) {
            negative = true;
            ++i;
        }
        const int start = i;
        // A leading minus reaches one further: the smallest 64-bit number.
        const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
        quint64 term = 0;
        while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
            const unsigned digit = text[i].unicode() - '0';
            if (term > (limit - digit) / 10)
                return std::nullopt;
            term = term * 10 + digit;
            ++i;
        }
        if (i == start)
            return std::nullopt;
        if (first) {
            total = negative ? qint64(0 - term) : qint64(term);
        } else if (qSubOverflow(total, qint64(term), &total)) {
            return std::nullopt;
        }
        first = false;
        if (i == n)
            return total;
        if (text[i] != QLatin1Char('-'))
            return std::nullopt;
        ++i;
    }
}

CodeCheck checkElevatorCode(QStringView code)
{
    if (code.size() != 8)
        return CodeCheck::Malformed;
    for (QChar c : code) {
        if (c != QLatin1Char('0') && c != QLatin1Char('1'))
            return CodeCheck::Malformed;
    }
    return code == QLatin1String("00000000") ? CodeCheck::AllZero : CodeCheck::Valid;
}

bool isStorableText(QStringView text) { return text.isValidUtf16(); }

// Stateless, so each call decodes its bytes alone and shares nothing with an earlier call.
QString textFromUtf8(QByteArrayView utf8)
{
    // QString::fromUtf8 would drop a leading byte-order mark.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(utf8);
}

namespace {

const char kWrongValueCount[] = "wrong number of values for the statement";
const char kUnstorableText[] = "text holds a lone surrogate and cannot be stored as given";
const char kNoConnectionText[] = "no connection to the database file";

// Binds the values in order: SQLITE_OK, SQLITE_RANGE when they do not fit the
// statement's parameters, SQLITE_MISMATCH for a text that cannot be stored as given.
int bindAll(sqlite3_stmt* st, const QVariantList& params, int& next)
{
    // Takes count values starting at next and moves next past them, so the statements of one text
    // draw on one list in turn. When too few values are left, nothing is bound.
    const int count = sqlite3_bind_parameter_count(st);
    if (next + count > params.size())
        return SQLITE_RANGE;
    for (int p = 1; p <= count; ++p) {
        const QVariant& v = params.at(next++);
        int rc;
        // Integer and bool types go in as 64-bit integers, an invalid or null QVariant as NULL,
        // and every other type as its toString() text.
        switch (v.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            rc = sqlite3_bind_null(st, p);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Bool:
            rc = sqlite3_bind_int64(st, p, v.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(st, p, v.toDouble());
            break;
        default: {
            const QString text = v.toString();
            if (!isStorableText(text))
                return SQLITE_MISMATCH;
            const QByteArray utf8 = text.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes; this is needed because utf8 is
            // destroyed at the end of this block.
            rc = sqlite3_bind_text(st, p, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        }
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

QString bindErrorText(int rc)
{
    // Only the two bind failures reach here: SQLITE_MISMATCH from a lone surrogate, and anything
    // else reported as a count mismatch.
    return QString::fromLatin1(rc == SQLITE_MISMATCH ? kUnstorableText : kWrongValueCount);
}

}  // namespace

ElevatorStore::ElevatorStore(QString programDir) : programDir_(std::move(programDir)) {}

ElevatorStore::~ElevatorStore()
{
    // The query is finalized first; otherwise sqlite3_close_v2 would keep the connection alive as
    // a zombie until its statement went.
    finishQuery();
    if (db_)
        sqlite3_close_v2(db_);
}

// Plain concatenation: programDir_ must already end with a separator, or the file name is glued
// onto the folder's name.
QString ElevatorStore::databasePath() const { return programDir_ + QStringLiteral("kavrolin.db"); }

void ElevatorStore::noteError(int rc)
{
    // The connection's own message is used only while its last result code is rc. Otherwise, as
    // for bind codes, the generic text for rc is taken.
    if (rc == kNoConnection)
        lastError_ = QString::fromLatin1(kNoConnectionText);
    else if (db_ && sqlite3_errcode(db_) == rc)
        lastError_ = QString::fromUtf8(sqlite3_errmsg(db_));
    else
        lastError_ = QString::fromUtf8(sqlite3_errstr(rc));
}

bool ElevatorStore::openFresh()
{
    sqlite3* fresh = nullptr;
    // Only the window's thread uses the connection: SQLite need not lock it.
    const int rc = sqlite3_open_v2(databasePath().toUtf8().constData(), &fresh,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still returns a handle that holds the reason and must be closed;
        // closing a null handle does nothing.
        lastError_ = QString::fromUtf8(fresh ? sqlite3_errmsg(fresh) : sqlite3_errstr(rc));
        sqlite3_close_v2(fresh);
        return false;
    }
    // Another program (a backup, a sqlite3 shell) may hold the file for a moment.
    sqlite3_busy_timeout(fresh, kBusyTimeoutMs);
    // The old connection goes away once its statements are finalized.
    if (db_)
        sqlite3_close_v2(db_);
    db_ = fresh;
    return true;
}

bool ElevatorStore::runStatement(const QString& sql, const QVariantList& params)
{
    // A failed open leaves the previous connection in place and makes the result false; openFresh
    // has already set lastError_.
    const bool opened = openFresh();

    // Only the first six characters decide, lowercased. "INSERT INTO ..." is executed, while
    // "begin transaction" or a text with a leading space is prepared as a query.
    const QString head = sql.left(6).toLower();
    if (head == QLatin1String("update") || head == QLatin1String("begin;")
        || head == QLatin1String("insert"))
        return opened && execute(sql, params) == SQLITE_OK;

    sqlite3_stmt* prepared = nullptr;
    if (opened) {
        const QByteArray utf8 = sql.toUtf8();
        const int rc = sqlite3_prepare_v2(db_, utf8.constData(), -1, &prepared, nullptr);
        if (rc != SQLITE_OK) {
            noteError(rc);
            sqlite3_finalize(prepared);
            prepared = nullptr;
        }
        int next = 0;
        if (prepared) {
            int bound = bindAll(prepared, params, next);
            if (bound == SQLITE_OK && next != params.size())
                bound = SQLITE_RANGE;
            if (bound != SQLITE_OK) {
                lastError_ = bindErrorText(bound);
                sqlite3_finalize(prepared);
                prepared = nullptr;
            }
        }
    }
    // The previous query is dropped even when this one failed, so after a false result nextRow
    // returns false.
    finishQuery();
    query_ = prepared;
    queryColumns_ = prepared ? sqlite3_column_count(prepared) : 0;
    return query_ != nullptr;
}

bool ElevatorStore::runWrite(const QString& sql, const QVariantList& params)
{
    return openFresh() && execute(sql, params) == SQLITE_OK;
}

int ElevatorStore::executeDirect(const QString& sql, const QVariantList& params)
{
    // Runs on whichever connection is open now, so these statements share it with the last
    // runStatement call, including any transaction left open on it.
    return execute(sql, params);
}

int ElevatorStore::execute(const QString& sql, const QVariantList& params)
{
    if (!db_) {
        noteError(kNoConnection);
        return kNoConnection;
    }
    const QByteArray utf8 = sql.toUtf8();
    // Without values, sqlite3_exec runs every statement in the text and discards any rows; its
    // message buffer must be freed with sqlite3_free.
    if (params.isEmpty()) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, utf8.constData(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK)
            lastError_ = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        return rc;
    }
    // Values cannot go through sqlite3_exec: run each statement of the text
    // with its parameters bound in order, to its end.
    const char* tail = utf8.constData();
    int next = 0;
    while (tail && *tail) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, tail, -1, &st, &tail);
        if (rc != SQLITE_OK) {
            noteError(rc);
            sqlite3_finalize(st);
            return rc;
        }
        if (!st)   // white space or a comment
            continue;
        // Refuse before running anything when the values do not match.
        const bool last = QByteArray(tail).trimmed().isEmpty();
        int bound = bindAll(st, params, next);
        if (bound == SQLITE_OK && last && next != params.size())
            bound = SQLITE_RANGE;
        if (bound != SQLITE_OK) {
            lastError_ = bindErrorText(bound);
            sqlite3_finalize(st);
            return bound;
        }
        // Rows that a statement returns are stepped through and thrown away; only SQLITE_DONE
        // counts as success.
        do {
            rc = sqlite3_step(st);
        } while (rc == SQLITE_ROW);
        if (rc != SQLITE_DONE)
            noteError(rc);
        // Finalizing may report a more precise code than the step did, and that code is then
        // returned instead.
        const int finalRc = sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            return finalRc != SQLITE_OK ? finalRc : rc;
    }
    // Reached when the text ends in something that is not a statement, such as a comment; the
    // statements before it have already run.
    if (next != params.size()) {
        lastError_ = QString::fromLatin1(kWrongValueCount);
        return SQLITE_RANGE;
    }
    return SQLITE_OK;
}

int ElevatorStore::insertElevators(const QList<ElevatorRecord>& elevators)
{
    if (!db_) {
        noteError(kNoConnection);
        return kNoConnection;
    }
    // One statement per row spends half its time starting and ending the statement.
    constexpr qsizetype kRowsPerStatement = 100;
    constexpr int kValuesPerRow = 6;
    const QString rowValues = QStringLiteral(", ( ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* full = nullptr;   // kRowsPerStatement rows
    sqlite3_stmt* rest = nullptr;   // the rows left over at the end
    // Builds insertSql with rows value groups. For 250 rows, the 100-row statement is prepared
    // once and used twice, then a 50-row statement is prepared for the rest.
    auto prepare = [&](qsizetype rows, sqlite3_stmt** st) {
        QString sql = insertSql();
        for (qsizetype r = 1; r < rows; ++r)
            sql += rowValues;
        const QByteArray utf8 = sql.toUtf8();
        const int rc = sqlite3_prepare_v2(db_, utf8.constData(), int(utf8.size()), st, nullptr);
        if (rc != SQLITE_OK)
            noteError(rc);
        return rc;
    };
    // SQLITE_STATIC makes SQLite read these buffers at step time without copying them, so they
    // must outlive the step. Reserving five per row, one for each text a row binds, keeps the
    // vector from growing within a batch.
    std::vector<QByteArray> texts;   // kept alive until the step
    int rc = SQLITE_OK;
    // The loop stops at the first failure; the batches stepped before it have already run.
    for (qsizetype first = 0; rc == SQLITE_OK && first < elevators.size(); first += kRowsPerStatement) {
        const qsizetype rows = std::min(kRowsPerStatement, elevators.size() - first);
        // Only the final batch can be short, so at most two statements are ever prepared.
        sqlite3_stmt** st = rows == kRowsPerStatement ? &full : &rest;
        if (!*st && (rc = prepare(rows, st)) != SQLITE_OK)
            break;
        texts.clear();
        texts.reserve(size_t(rows) * 5);
        auto bindText = [&](int parameter, const QString& text) {
            if (!isStorableText(text)) {
                lastError_ = bindErrorText(SQLITE_MISMATCH);
                return SQLITE_MISMATCH;
            }
            texts.push_back(text.toUtf8());
            return sqlite3_bind_text(*st, parameter, texts.back().constData(),
                                     int(texts.back().size()), SQLITE_STATIC);
        };
        for (qsizetype r = 0; r < rows && rc == SQLITE_OK; ++r) {
            const ElevatorRecord& e = elevators.at(first + r);
            const int p = int(r) * kValuesPerRow;   // lh, dy, dtmc, dtm, by, yxlc
            if ((rc = bindText(p + 1, e.lh)) == SQLITE_OK && (rc = bindText(p + 2, e.dy)) == SQLITE_OK
                && (rc = bindText(p + 3, e.dtmc)) == SQLITE_OK && (rc = bindText(p + 4, e.dtm)) == SQLITE_OK
                && (rc = sqlite3_bind_int64(*st, p + 5, e.by)) == SQLITE_OK)
                rc = bindText(p + 6, e.yxlc);
        }
        if (rc != SQLITE_OK) {
            if (rc != SQLITE_MISMATCH)
                noteError(rc);
            break;
        }
        rc = sqlite3_step(*st);
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
        else
            noteError(rc);
        // Reset lets the same statement run again with the next batch; the bindings stay, but
        // every parameter is rebound anyway.
        sqlite3_reset(*st);
    }
    sqlite3_finalize(full);
    sqlite3_finalize(rest);
    return rc;
}

bool ElevatorStore::nextRow()
{
    // Both flags are cleared first, so after the end of the rows or an error, every column reader
    // returns its default.
    onRow_ = false;
    queryFailed_ = false;
    if (!query_)
        return false;
    const int rc = sqlite3_step(query_);
    onRow_ = rc == SQLITE_ROW;
    // queryFailed_ tells an error apart from the plain end of the rows, since both make this
    // return false.
    queryFailed_ = rc != SQLITE_ROW && rc != SQLITE_DONE;
    if (queryFailed_)
        noteError(rc);
    return onRow_;
}

bool ElevatorStore::validColumn(int column) const
{
    // Column values are only defined while the query stands on a row.
    return onRow_ && column >= 0 && column < queryColumns_;
}

int ElevatorStore::columnInt(int column) const
{
    return validColumn(column) ? sqlite3_column_int(query_, column) : 0;
}

qint64 ElevatorStore::columnInt64(int column) const
{
    return validColumn(column) ? sqlite3_column_int64(query_, column) : 0;
}

int ElevatorStore::columnType(int column) const
{
    return validColumn(column) ? sqlite3_column_type(query_, column) : SQLITE_NULL;
}

QString ElevatorStore::columnText(int column) const
{
    // Decoded at once, because the bytes from columnUtf8 stay valid only until the next step or
    // finalize.
    return textFromUtf8(columnUtf8(column));
}

QByteArrayView ElevatorStore::columnUtf8(int column) const
{
    if (!validColumn(column))
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query_, column));
    // A NULL value has no text pointer and reads as an empty view, the same as an empty text.
    if (!text)
        return {};
    return QByteArrayView(text, sqlite3_column_bytes(query_, column));
}

void ElevatorStore::finishQuery()
{
    if (query_) {
        sqlite3_finalize(query_);
        query_ = nullptr;
    }
    queryColumns_ = 0;
    onRow_ = false;
    queryFailed_ = false;
}

bool createEmptyRegister(const QString& dbPath, const QByteArray& schemaSql)
{
    if (QFileInfo::exists(dbPath))
        return false;
    const QString building = dbPath + QStringLiteral(".new");
    QFile::remove(building);   // left by a start that died half-way
    // Made here, not by SQLite, so that it gets the umask's mode (SQLite's
    // own new files are 0644 at most): a group's shared register stays
    // writable by the group.
    QFile(building).open(QIODevice::WriteOnly | QIODevice::NewOnly);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(building.toUtf8().constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK
              && sqlite3_exec(db, schemaSql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        // The schema ran; it must also have made a register the program can list.
        sqlite3_stmt* listing = nullptr;
        const QByteArray sql = listAllSql().toUtf8();
        // Preparing the listing text checks that the table and its ordering column exist, without
        // reading a row.
        ok = sqlite3_prepare_v2(db, sql.constData(), -1, &listing, nullptr) == SQLITE_OK;
        sqlite3_finalize(listing);
    }
    sqlite3_close_v2(db);
    // The rename happens only after the connection is closed. QFile::rename refuses to replace an
    // existing dbPath, so a register made in the meantime is kept.
    ok = ok && QFile::rename(building, dbPath);
    if (!ok)
        QFile::remove(building);
    return ok;
}

// The rowid of the last successful insert on the current connection; since runStatement reopens
// the file, read it before the next runStatement call.
qint64 ElevatorStore::lastInsertId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
