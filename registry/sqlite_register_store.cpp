/*
 * Keeps the register in a SQLite file, which connection() opens on first use and opens again when
 * the file was replaced on disk. Each call prepares its statements through Statement and turns any
 * SQLite error code into a status with failure(). Every write runs inside an IMMEDIATE Transaction
 * that rolls back unless committed. modify and remove first read the row by id inside that
 * transaction and compare it with what was shown, answering Stale on any difference. importMany
 * binds rows into multi-row INSERTs of up to kRowsPerInsert rows, tells progress after each one,
 * and keeps all or none.
 */
#include "registry/sqlite_register_store.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <sqlite3.h>
#include <utility>
#include <vector>

namespace {

// The columns in the order recordOf reads them. "by" is quoted: other SQL
// engines reserve the word.
#define REGISTER_COLUMNS "id, lh, dy, dtmc, dtm, \"by\", yxlc"
// The ORDER BY gives the list's order that listElevators promises: by sequence, equal sequences by
// id.
const char kListSql[] = "SELECT " REGISTER_COLUMNS " FROM kavrolin ORDER BY \"by\", id";
const char kFindByCodeSql[] = "SELECT " REGISTER_COLUMNS " FROM kavrolin WHERE dtm = ? ORDER BY \"by\", id";
// Used inside write transactions to read a row back after a write and to compare it with what was
// shown.
const char kByIdSql[] = "SELECT " REGISTER_COLUMNS " FROM kavrolin WHERE id = ?";
const char kInsertSql[] = "INSERT INTO kavrolin (lh, dy, dtmc, dtm, \"by\", yxlc) VALUES (?, ?, ?, ?, ?, ?)";
// Appended once per extra row to kInsertSql by importMany's prepare, to make one INSERT of many
// rows.
const char kInsertMoreValues[] = ", (?, ?, ?, ?, ?, ?)";
// The six new values are parameters 1–6 and the id is 7 (kValuesPerRow + 1).
const char kUpdateSql[] =
    "UPDATE kavrolin SET lh = ?, dy = ?, dtmc = ?, dtm = ?, \"by\" = ?, yxlc = ? WHERE id = ?";
// Deletes by id alone; remove has compared the values with checkShown earlier in the same
// transaction.
const char kDeleteSql[] = "DELETE FROM kavrolin WHERE id = ?";
#undef REGISTER_COLUMNS

// Parameters per row: row r's first parameter is r * 6 + 1, so the third row (r = 2) starts at 13.
constexpr int kValuesPerRow = 6;
// One statement per row spends half its time starting and ending the statement.
constexpr qsizetype kRowsPerInsert = 100;

const char kUnstorableText[] = "text holds a lone surrogate and cannot be stored as given";
const char kStaleText[] = "the elevator is no longer as it was shown";
const char kCancelledText[] = "cancelled";

// Owns one prepared statement and finalizes it when it goes out of scope. A failed prepare leaves
// st_ null and keeps the error code in rc_ for failure() to report.
class Statement {
public:
    Statement(sqlite3* db, const QByteArray& sql)
    {
        // The explicit byte length means the SQL does not depend on a terminator.
        rc_ = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st_, nullptr);
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool prepared() const { return rc_ == SQLITE_OK; }
    int prepareResult() const { return rc_; }
    sqlite3_stmt* get() const { return st_; }

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_OK;
};

// A NULL column gives a null QString; reading the byte count after the text pointer gives the
// length of that same text.
QString textColumn(sqlite3_stmt* st, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    if (!text)
        return QString();
    const QByteArrayView utf8(text, sqlite3_column_bytes(st, column));
    // Only text that starts with that mark takes the slower decoder; all other text goes through
    // fromUtf8.
    if (!utf8.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(utf8);
    // QString::fromUtf8 would drop a leading U+FEFF: here it is text, not a mark.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(utf8);
}

// A NULL text reads as "", a NULL or non-numeric sequence as its integer value.
ElevatorRecord recordOf(sqlite3_stmt* st)
{
    return ElevatorRecord{sqlite3_column_int64(st, 0), textColumn(st, 1), textColumn(st, 2),
                          textColumn(st, 3),           textColumn(st, 4), sqlite3_column_int64(st, 5),
                          textColumn(st, 6)};
}

// Binds the six values of an elevator from parameter first on; the texts are
// copied by SQLite.
int bindValues(sqlite3_stmt* st, int first, const ElevatorRecord& e)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is destroyed when the lambda
    // returns.
    auto text = [st](int p, const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        return sqlite3_bind_text(st, p, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    };
    // Each bind runs only while all earlier ones succeeded, so the first error code is returned;
    // the sequence is bound as an integer at first + 4.
    int rc = text(first, e.building);
    if (rc == SQLITE_OK)
        rc = text(first + 1, e.unit);
    if (rc == SQLITE_OK)
        rc = text(first + 2, e.name);
    if (rc == SQLITE_OK)
        rc = text(first + 3, e.code);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(st, first + 4, e.sequence);
    if (rc == SQLITE_OK)
        rc = text(first + 5, e.floors);
    return rc;
}

// A write transaction, rolled back unless committed. IMMEDIATE takes the
// write lock at once (waiting out another program's), so what is read inside
// is still true when the write is made.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db)
    {
        // begun() is false when BEGIN failed, for example when another program kept the write lock
        // past the busy timeout; the destructor then sends nothing.
        rc_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        open_ = rc_ == SQLITE_OK;
    }
    ~Transaction()
    {
        if (open_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool begun() const { return open_; }
    int beginResult() const { return rc_; }
    // A failed COMMIT leaves open_ set, so the destructor still rolls the transaction back.
    int commit()
    {
        const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            open_ = false;
        return rc;
    }

private:
    sqlite3* db_;
    int rc_;
    bool open_ = false;
};

}  // namespace

// Nothing is opened here; connection() opens the file at the first call.
SqliteRegisterStore::SqliteRegisterStore(QString dbPath, QObject* parent)
    : RegisterStore(parent), path_(std::move(dbPath))
{
}

SqliteRegisterStore::~SqliteRegisterStore()
{
    if (db_)
        sqlite3_close_v2(db_);
}

RegisterStatus SqliteRegisterStore::connection()
{
    if (db_) {
        // A register restored from a backup or copied over from another
        // station replaces the file: the connection would go on with the old one.
        int moved = 0;
        // A failed check, or a file that has not moved, keeps the open connection.
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || !moved)
            return {};
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    sqlite3* fresh = nullptr;
    // Never created here: a missing register is a fault to show, not an empty one to make.
    const int rc = sqlite3_open_v2(path_.toUtf8().constData(), &fresh,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may return a handle even when opening fails; its message is then more precise
        // than the code's text, and the handle is closed in either case.
        const QString reason = QString::fromUtf8(fresh ? sqlite3_errmsg(fresh) : sqlite3_errstr(rc));
        sqlite3_close_v2(fresh);
        return RegisterStatus::failure(RegisterStatus::Outcome::Unavailable, reason);
    }
    // Another program (a backup, a sqlite3 shell) may hold the file for a moment.
    sqlite3_busy_timeout(fresh, kRegisterBusyTimeoutMs);
    db_ = fresh;
    return {};
}

RegisterStatus SqliteRegisterStore::failure(int rc) const
{
    // The connection's message is used only when its last error code is the code reported here;
    // otherwise the code's generic text, so that a message left from an earlier error is not
    // shown. The outcome is always Failed: an unreachable file shows up from connection() as
    // Unavailable instead.
    const bool current = db_ && sqlite3_errcode(db_) == rc;
    return RegisterStatus::failure(RegisterStatus::Outcome::Failed,
                                   QString::fromUtf8(current ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
}

// Runs SQL without a result and maps any error through failure.
RegisterStatus SqliteRegisterStore::execute(const char* sql)
{
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? RegisterStatus{} : failure(rc);
}

ElevatorListing SqliteRegisterStore::listElevators(const ElevatorSink& sink)
{
    ElevatorListing listing;
    listing.status = connection();
    if (!listing.status.ok())
        return listing;
    Statement st(db_, kListSql);
    if (!st.prepared()) {
        listing.status = failure(st.prepareResult());
        return listing;
    }
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        // Cleared at the first row whose "by" is not stored as an integer; recordOf still reads
        // that row's sequence as an integer.
        if (sqlite3_column_type(st.get(), 5) != SQLITE_INTEGER)
            listing.sequenceOrder = false;
        // A sink's false ends the listing with its status still Ok.
        if (!sink(recordOf(st.get())))
            return listing;
    }
    // SQLITE_DONE is the normal end; any other code is a failure after the rows already handed
    // out.
    if (rc != SQLITE_DONE)
        listing.status = failure(rc);
    return listing;
}

RegisterResult<QList<ElevatorRecord>> SqliteRegisterStore::findByCode(const QString& code)
{
    RegisterResult<QList<ElevatorRecord>> result;
    if (!(result.status = connection()).ok())
        return result;
    Statement st(db_, kFindByCodeSql);
    if (!st.prepared()) {
        result.status = failure(st.prepareResult());
        return result;
    }
    const QByteArray utf8 = code.toUtf8();
    int rc = sqlite3_bind_text(st.get(), 1, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
    // rc is set back to SQLITE_OK after each row, so once the loop ends DONE means every row was
    // read, and any other code came from the bind or a step.
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        result.value.append(recordOf(st.get()));
        rc = SQLITE_OK;
    }
    // On failure the rows read so far are dropped.
    if (rc != SQLITE_DONE && rc != SQLITE_OK) {
        result.status = failure(rc);
        result.value.clear();
    }
    return result;
}

// connection() is not called here: every caller has already opened the file and begun its
// transaction. A missing row gives Ok with an empty optional.
RegisterResult<std::optional<ElevatorRecord>> SqliteRegisterStore::elevatorById(qint64 id)
{
    RegisterResult<std::optional<ElevatorRecord>> result;
    Statement st(db_, kByIdSql);
    if (!st.prepared()) {
        result.status = failure(st.prepareResult());
        return result;
    }
    sqlite3_bind_int64(st.get(), 1, id);
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW)
        result.value = recordOf(st.get());
    else if (rc != SQLITE_DONE)
        result.status = failure(rc);
    return result;
}

// Compares the whole record with the row as it now stands; a deleted row gives Stale as well.
RegisterStatus SqliteRegisterStore::checkShown(const ElevatorRecord& shown)
{
    const RegisterResult<std::optional<ElevatorRecord>> now = elevatorById(shown.id);
    if (!now.ok())
        return now.status;
    // The same conversion made the list's values: equal unless someone changed the row.
    if (!now.value || *now.value != shown)
        return RegisterStatus::failure(RegisterStatus::Outcome::Stale, QString::fromLatin1(kStaleText));
    return {};
}

RegisterResult<ElevatorRecord> SqliteRegisterStore::add(const ElevatorRecord& elevator)
{
    RegisterResult<ElevatorRecord> result;
    if (!isStorable(elevator)) {
        result.status = RegisterStatus::failure(RegisterStatus::Outcome::Failed,
                                                QString::fromLatin1(kUnstorableText));
        return result;
    }
    if (!(result.status = connection()).ok())
        return result;
    // The write lock is held from here, so the row read back below is this insert's own.
    Transaction transaction(db_);
    if (!transaction.begun()) {
        result.status = failure(transaction.beginResult());
        return result;
    }
    {
        Statement st(db_, kInsertSql);
        int rc = st.prepared() ? bindValues(st.get(), 1, elevator) : st.prepareResult();
        if (rc == SQLITE_OK)
            rc = sqlite3_step(st.get());
        if (rc != SQLITE_DONE) {
            result.status = failure(rc);
            return result;
        }
    }
    // The new row as the register holds it.
    const RegisterResult<std::optional<ElevatorRecord>> stored = elevatorById(sqlite3_last_insert_rowid(db_));
    if (!stored.ok()) {
        result.status = stored.status;
        return result;
    }
    const int rc = transaction.commit();
    if (rc != SQLITE_OK) {
        result.status = failure(rc);
        return result;
    }
    // When the row cannot be read back, the elevator as given is returned.
    result.value = stored.value.value_or(elevator);
    emit changed();
    return result;
}

RegisterResult<ElevatorRecord> SqliteRegisterStore::modify(const ElevatorRecord& shown,
                                                           const ElevatorRecord& changedTo)
{
    RegisterResult<ElevatorRecord> result;
    if (!isStorable(changedTo)) {
        result.status = RegisterStatus::failure(RegisterStatus::Outcome::Failed,
                                                QString::fromLatin1(kUnstorableText));
        return result;
    }
    if (!(result.status = connection()).ok())
        return result;
    Transaction transaction(db_);
    if (!transaction.begun()) {
        result.status = failure(transaction.beginResult());
        return result;
    }
    // The check runs under the write lock, so no other program can change the row between the
    // comparison and the update.
    if (!(result.status = checkShown(shown)).ok())
        return result;
    {
        Statement st(db_, kUpdateSql);
        int rc = st.prepared() ? bindValues(st.get(), 1, changedTo) : st.prepareResult();
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int64(st.get(), kValuesPerRow + 1, shown.id);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(st.get());
        if (rc != SQLITE_DONE) {
            result.status = failure(rc);
            return result;
        }
    }
    const RegisterResult<std::optional<ElevatorRecord>> stored = elevatorById(shown.id);
    if (!stored.ok()) {
        result.status = stored.status;
        return result;
    }
    const int rc = transaction.commit();
    if (rc != SQLITE_OK) {
        result.status = failure(rc);
        return result;
    }
    // When the row cannot be read back, the new values are returned with the shown id.
    ElevatorRecord fallback = changedTo;
    fallback.id = shown.id;
    result.value = stored.value.value_or(fallback);
    emit changed();
    return result;
}

RegisterStatus SqliteRegisterStore::remove(const ElevatorRecord& shown)
{
    RegisterStatus status = connection();
    if (!status.ok())
        return status;
    Transaction transaction(db_);
    if (!transaction.begun())
        return failure(transaction.beginResult());
    // Compared inside the transaction, as in modify, so nothing can change the row between the
    // check and the delete.
    if (!(status = checkShown(shown)).ok())
        return status;
    {
        Statement st(db_, kDeleteSql);
        int rc = st.prepared() ? sqlite3_bind_int64(st.get(), 1, shown.id) : st.prepareResult();
        if (rc == SQLITE_OK)
            rc = sqlite3_step(st.get());
        if (rc != SQLITE_DONE)
            return failure(rc);
    }
    const int rc = transaction.commit();
    if (rc != SQLITE_OK)
        return failure(rc);
    emit changed();
    return {};
}

// Example: one batch of 250 elevators goes in as INSERTs of 100, 100 and 50 rows; progress is told
// 0, 100, 200, 250, and 250 once more before the commit.
RegisterResult<qsizetype> SqliteRegisterStore::importMany(const ElevatorBatches& batches,
                                                          const ImportProgress& progress)
{
    RegisterResult<qsizetype> result;
    if (!(result.status = connection()).ok())
        return result;
    qsizetype stored = 0;
    auto goOn = [&]() { return !progress || progress(stored); };
    auto cancelled = [&result]() {
        result.status = RegisterStatus::failure(RegisterStatus::Outcome::Cancelled,
                                                QString::fromLatin1(kCancelledText));
        return result;
    };
    if (!goOn())
        return cancelled();
    Transaction transaction(db_);
    if (!transaction.begun()) {
        result.status = failure(transaction.beginResult());
        return result;
    }
    auto prepare = [this](qsizetype rows) {
        QByteArray sql(kInsertSql);
        for (qsizetype r = 1; r < rows; ++r)
            sql += kInsertMoreValues;
        return std::make_unique<Statement>(db_, sql);
    };
    // Reused for every full slice of every batch once prepared; sqlite3_reset makes it ready to
    // bind again.
    std::unique_ptr<Statement> full;   // kRowsPerInsert rows, prepared once
    for (QList<ElevatorRecord> batch = batches(); !batch.isEmpty(); batch = batches()) {
        // Each batch is checked whole before any of its rows is bound; on a refusal the
        // Transaction rolls back the rows of earlier batches.
        if (!std::all_of(batch.cbegin(), batch.cend(), isStorable)) {
            result.status = RegisterStatus::failure(RegisterStatus::Outcome::Failed,
                                                    QString::fromLatin1(kUnstorableText));
            return result;
        }
        const qsizetype total = batch.size();
        for (qsizetype first = 0; first < total; first += kRowsPerInsert) {
            const qsizetype rows = std::min(kRowsPerInsert, total - first);
            std::unique_ptr<Statement> rest;   // a shorter one at a batch's end
            // A shorter slice gets its own statement for its exact row count; a batch of 250
            // prepares one of 50 rows.
            if (rows == kRowsPerInsert && !full)
                full = prepare(rows);
            else if (rows < kRowsPerInsert)
                rest = prepare(rows);
            Statement& st = rows == kRowsPerInsert ? *full : *rest;
            // A failed prepare carries its code into rc, so the binding is skipped and the failure
            // is reported.
            int rc = st.prepareResult();
            for (qsizetype r = 0; r < rows && rc == SQLITE_OK; ++r)
                rc = bindValues(st.get(), int(r) * kValuesPerRow + 1, batch.at(first + r));
            if (rc == SQLITE_OK)
                rc = sqlite3_step(st.get());
            if (rc != SQLITE_DONE) {
                result.status = failure(rc);
                return result;
            }
            // Every parameter is bound again before the next step, so the old bindings need no
            // clearing.
            sqlite3_reset(st.get());
            stored += rows;
            if (!goOn())
                return cancelled();
        }
    }
    // The last word before the rows are kept.
    if (!goOn())
        return cancelled();
    const int rc = transaction.commit();
    if (rc != SQLITE_OK) {
        result.status = failure(rc);
        return result;
    }
    result.value = stored;
    if (stored > 0)
        emit changed();
    return result;
}

// dbPath is never overwritten: an existing path returns false at once. The register is built under
// dbPath + ".new" and renamed into place only after the schema ran and the listing query prepares
// on it, so dbPath either stays absent or holds a register the store can list.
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
        // The schema ran; it must also have made a register the store can list.
        ok = Statement(db, kListSql).prepared();
    }
    // The database is closed before the rename; on any failure the half-built file is removed.
    sqlite3_close_v2(db);
    ok = ok && QFile::rename(building, dbPath);
    if (!ok)
        QFile::remove(building);
    return ok;
}

std::unique_ptr<RegisterStore> openRegisterStore(const QString& dataFolder)
{
    // The file name is appended directly, so dataFolder must end with "/": "/data/" gives
    // "/data/kavrolin.db".
    return std::make_unique<SqliteRegisterStore>(dataFolder + QStringLiteral("kavrolin.db"));
}
