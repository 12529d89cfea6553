#include "registry/elevator_store.h"

#include <QFile>
#include <QFileInfo>
#include <QtNumeric>
#include <limits>
#include <sqlite3.h>
#include <utility>

QString listAllSql() { return QStringLiteral("select * from kavrolin order by `by` "); }
QString findByCodeSql() { return QStringLiteral("select * from kavrolin where dtm=? order by `by` "); }
QString insertSql()
{
    return QStringLiteral("INSERT INTO main.kavrolin( lh,dy,dtmc, dtm, by,yxlc) VALUES ( ?, ?, ?, ?, ?, ?)");
}
QString updateSql()
{
    return QStringLiteral(
        "UPDATE main.kavrolin SET lh = ?, dy = ?, dtmc = ?, dtm = ?, by = ?, yxlc = ? WHERE id=?");
}
QString deleteSql() { return QStringLiteral("DELETE FROM main.kavrolin WHERE id = ?"); }

std::optional<qint64> sequenceValue(const QString& text)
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
        qint64 term = 0;
        while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
            const int digit = text[i].unicode() - '0';
            if (term > (std::numeric_limits<qint64>::max() - digit) / 10)
                return std::nullopt;
            term = term * 10 + digit;
            ++i;
        }
        if (i == start)
            return std::nullopt;
        if (first) {
            total = negative ? -term : term;
        } else if (qSubOverflow(total, term, &total)) {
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

CodeCheck checkElevatorCode(const QString& code)
{
    if (code.size() != 8)
        return CodeCheck::Malformed;
    for (QChar c : code) {
        if (c != QLatin1Char('0') && c != QLatin1Char('1'))
            return CodeCheck::Malformed;
    }
    return code == QLatin1String("00000000") ? CodeCheck::AllZero : CodeCheck::Valid;
}

namespace {

// Binds the values in order; false when they do not fit the statement's parameters.
bool bindAll(sqlite3_stmt* st, const QVariantList& params, int& next)
{
    const int count = sqlite3_bind_parameter_count(st);
    if (next + count > params.size())
        return false;
    for (int p = 1; p <= count; ++p) {
        const QVariant& v = params.at(next++);
        int rc;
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
            const QByteArray utf8 = v.toString().toUtf8();
            rc = sqlite3_bind_text(st, p, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        }
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

}  // namespace

ElevatorStore::ElevatorStore(QString programDir) : programDir_(std::move(programDir)) {}

ElevatorStore::~ElevatorStore()
{
    finishQuery();
    if (db_)
        sqlite3_close_v2(db_);
}

QString ElevatorStore::databasePath() const { return programDir_ + QStringLiteral("kavrolin.db"); }

bool ElevatorStore::runStatement(const QString& sql, const QVariantList& params)
{
    sqlite3* fresh = nullptr;
    if (sqlite3_open_v2(databasePath().toUtf8().constData(), &fresh, SQLITE_OPEN_READWRITE,
                        nullptr) == SQLITE_OK) {
        // The old connection goes away once its statements are finalized.
        if (db_)
            sqlite3_close_v2(db_);
        db_ = fresh;
    } else {
        sqlite3_close_v2(fresh);
    }

    const QString head = sql.left(6).toLower();
    if (head == QLatin1String("update") || head == QLatin1String("begin;")
        || head == QLatin1String("insert"))
        return execute(sql, params) == SQLITE_OK;

    sqlite3_stmt* prepared = nullptr;
    if (db_) {
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(db_, utf8.constData(), -1, &prepared, nullptr) != SQLITE_OK) {
            sqlite3_finalize(prepared);
            prepared = nullptr;
        }
        int next = 0;
        if (prepared && (!bindAll(prepared, params, next) || next != params.size())) {
            sqlite3_finalize(prepared);
            prepared = nullptr;
        }
    }
    finishQuery();
    query_ = prepared;
    return query_ != nullptr;
}

int ElevatorStore::executeDirect(const QString& sql, const QVariantList& params)
{
    return execute(sql, params);
}

int ElevatorStore::execute(const QString& sql, const QVariantList& params)
{
    if (!db_)
        return kNoConnection;
    const QByteArray utf8 = sql.toUtf8();
    if (params.isEmpty()) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, utf8.constData(), nullptr, nullptr, &message);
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
            sqlite3_finalize(st);
            return rc;
        }
        if (!st)   // white space or a comment
            continue;
        // Refuse before running anything when the values do not match.
        const bool last = QByteArray(tail).trimmed().isEmpty();
        if (!bindAll(st, params, next) || (last && next != params.size())) {
            sqlite3_finalize(st);
            return SQLITE_RANGE;
        }
        do {
            rc = sqlite3_step(st);
        } while (rc == SQLITE_ROW);
        const int finalRc = sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            return finalRc != SQLITE_OK ? finalRc : rc;
    }
    return next == params.size() ? SQLITE_OK : SQLITE_RANGE;
}

bool ElevatorStore::nextRow()
{
    onRow_ = query_ && sqlite3_step(query_) == SQLITE_ROW;
    return onRow_;
}

bool ElevatorStore::validColumn(int column) const
{
    // Column values are only defined while the query stands on a row.
    return query_ && onRow_ && column >= 0 && column < sqlite3_column_count(query_);
}

int ElevatorStore::columnInt(int column) const
{
    return validColumn(column) ? sqlite3_column_int(query_, column) : 0;
}

QString ElevatorStore::columnText(int column) const
{
    if (!validColumn(column))
        return QString();
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query_, column));
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(query_, column));
}

void ElevatorStore::finishQuery()
{
    if (query_) {
        sqlite3_finalize(query_);
        query_ = nullptr;
    }
    onRow_ = false;
}

bool createEmptyRegister(const QString& dbPath, const QByteArray& schemaSql)
{
    if (QFileInfo::exists(dbPath))
        return false;
    const QString building = dbPath + QStringLiteral(".new");
    QFile::remove(building);   // left by a start that died half-way
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(building.toUtf8().constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK
              && sqlite3_exec(db, schemaSql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        // The schema ran; it must also have made a register the program can list.
        sqlite3_stmt* listing = nullptr;
        const QByteArray sql = listAllSql().toUtf8();
        ok = sqlite3_prepare_v2(db, sql.constData(), -1, &listing, nullptr) == SQLITE_OK;
        sqlite3_finalize(listing);
    }
    sqlite3_close_v2(db);
    ok = ok && QFile::rename(building, dbPath);
    if (!ok)
        QFile::remove(building);
    return ok;
}
