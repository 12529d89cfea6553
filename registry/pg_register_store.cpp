/*
 * Keeps the register in a PostgreSQL server's kavrolin table through one connection, which
 * connection() opens on first use and opens again when it is closed or failure() has marked the
 * session lost. Each call first asks connection(), runs its statement and passes any server error
 * to failure(), which probes the session and answers Unavailable when it is gone. modify and
 * remove match the row by its id and by all six values as the list shows them, so a row changed
 * elsewhere gives Stale. importList streams every row by COPY into a temporary table under a table
 * lock, then adds only rows the table lacks, in one transaction.
 */
#include "registry/pg_register_store.h"

#include <libpq-fe.h>

#include <algorithm>

#include "pgsql/pg_connection.h"

namespace {

// The seven columns in the order recordOf and the listing's split read them: the id first, then
// the six values that valuesOf gives.
#define REGISTER_COLUMNS "id, lh, dy, dtmc, dtm, \"by\", yxlc"
// The listing uses COPY ... TO STDOUT, so each row reaches the callback as one text line for
// CopyFields to split.
const char kListSql[] = "COPY (SELECT " REGISTER_COLUMNS " FROM kavrolin ORDER BY \"by\", id) TO STDOUT";
const char kFindByCodeSql[] = "SELECT " REGISTER_COLUMNS " FROM kavrolin WHERE dtm = $1 ORDER BY \"by\", id";
// RETURNING gives the row back as stored, with the id the server assigned, so add needs no second
// query.
const char kInsertSql[] = "INSERT INTO kavrolin (lh, dy, dtmc, dtm, \"by\", yxlc) VALUES ($1, $2, $3, $4, $5, $6)"
                          " RETURNING " REGISTER_COLUMNS;
// The row is changed or deleted only as it was shown: every value compared,
// as the list shows them (a NULL as an empty text or 0).
#define AS_SHOWN "id = $1 AND (coalesce(lh, ''), coalesce(dy, ''), coalesce(dtmc, ''), coalesce(dtm, ''),"  \
                 " coalesce(\"by\", 0), coalesce(yxlc, '')) = ($2, $3, $4, $5, $6::bigint, $7)"
// $1–$7 are the shown id and values (AS_SHOWN) and $8–$13 the new values, the order modify builds
// its list in. When AS_SHOWN matches no row, nothing is updated and no row comes back.
const char kUpdateSql[] = "UPDATE kavrolin SET lh = $8, dy = $9, dtmc = $10, dtm = $11, \"by\" = $12, yxlc = $13"
                          " WHERE " AS_SHOWN " RETURNING " REGISTER_COLUMNS;
// affectedRows tells remove whether the shown row still matched and was deleted.
const char kDeleteSql[] = "DELETE FROM kavrolin WHERE " AS_SHOWN;
#undef AS_SHOWN
// Stations importing at the same time wait for each other here, and each
// adds only what is not there by then.
const char kLockSql[] = "LOCK TABLE kavrolin IN SHARE ROW EXCLUSIVE MODE";
// ord holds each elevator's index in the imported list, so the insert can keep that order. ON
// COMMIT DROP removes the table at commit, so the next import in the same session can create it
// again.
const char kImportTableSql[] = "CREATE TEMP TABLE imported_kavrolin (ord bigint, lh text, dy text, dtmc text,"
                               " dtm text, \"by\" bigint, yxlc text) ON COMMIT DROP";
const char kImportCopySql[] = "COPY imported_kavrolin FROM STDIN";
// affectedRows of this statement is the number of elevators the import really added.
const char kImportInsertSql[] =
    "INSERT INTO kavrolin (lh, dy, dtmc, dtm, \"by\", yxlc)"
    " SELECT i.lh, i.dy, i.dtmc, i.dtm, i.\"by\", i.yxlc FROM imported_kavrolin i"
    // Equalities of plain values, so the server can match the rows by hashing
    // them; a NULL counts as the empty text or 0, as the list shows it.
    " WHERE NOT EXISTS (SELECT 1 FROM kavrolin k WHERE coalesce(k.dtm, '') = coalesce(i.dtm, '')"
    "   AND coalesce(k.lh, '') = coalesce(i.lh, '') AND coalesce(k.dy, '') = coalesce(i.dy, '')"
    "   AND coalesce(k.dtmc, '') = coalesce(i.dtmc, '') AND coalesce(k.\"by\", 0) = coalesce(i.\"by\", 0)"
    "   AND coalesce(k.yxlc, '') = coalesce(i.yxlc, ''))"
    " ORDER BY i.ord";
#undef REGISTER_COLUMNS

// Rows appended per call of copyIn's chunk callback, and so how often progress is told. For 12000
// elevators the chunks hold 5000, 5000 and 2000 rows, and progress is told 5000 and 10000 during
// the copy; 12000 is told after the insert.
constexpr qsizetype kRowsPerChunk = 5000;

const char kUnstorableText[] = "text holds a lone surrogate and cannot be stored as given";
const char kNulText[] = "text holds a NUL character, which the server cannot store";

// The server's texts end at a NUL: such a text would come back cut short.
bool holdsNul(const ElevatorRecord& e)
{
    // sequence is a number and id is not sent, so only these five texts can hold a NUL.
    for (const QString* t : {&e.building, &e.unit, &e.name, &e.code, &e.floors}) {
        if (t->contains(QChar(0)))
            return true;
    }
    return false;
}

// Why the elevator cannot be stored as given; empty when it can.
const char* unstorable(const ElevatorRecord& e)
{
    // isStorable is asked first, so an elevator that fails it gets the surrogate text even when it
    // also holds a NUL.
    if (!isStorable(e))
        return kUnstorableText;
    return holdsNul(e) ? kNulText : nullptr;
}
const char kStaleText[] = "the elevator is no longer as it was shown";
const char kCancelledText[] = "cancelled";

// Reads one result row by position: 0 the id, 1–4 the texts, 5 the sequence, 6 the floors.
ElevatorRecord recordOf(const pgsql::Result& r, int row)
{
    return ElevatorRecord{r.int64(row, 0), r.text(row, 1), r.text(row, 2), r.text(row, 3),
                          r.text(row, 4), r.int64(row, 5), r.text(row, 6)};
}

// A NULL field becomes a null QString; any other is handed to assignText with the caller's string,
// the one record the listing fills again for each row.
void assignField(QString& text, const pgsql::CopyFields& fields, qsizetype i)
{
    if (fields.isNull(i))
        text = QString();
    else
        pgsql::assignText(text, fields.at(i));
}

// The six values in the order of kInsertSql's $1–$6 and of AS_SHOWN's $2–$7.
QVariantList valuesOf(const ElevatorRecord& e)
{
    return {e.building, e.unit, e.name, e.code, e.sequence, e.floors};
}

RegisterStatus ok() { return RegisterStatus{}; }

} // namespace

// libpq's own parser reads the string, and only host, dbname and service are taken from it, so the
// password never reaches the result. Example: "host=db1 dbname=reg password=x" gives "reg on db1";
// a string that does not parse gives "PostgreSQL".
QString serverLocation(const QString& conninfo)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &error);
    // A parse error's message is freed unread; the plain name is returned in its place.
    if (error)
        PQfreemem(error);
    if (!options)
        return QStringLiteral("PostgreSQL");
    QString host, db;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        if (qstrcmp(o->keyword, "host") == 0)
            host = QString::fromUtf8(o->val);
        else if (qstrcmp(o->keyword, "dbname") == 0)
            db = QString::fromUtf8(o->val);
        else if (qstrcmp(o->keyword, "service") == 0 && db.isEmpty())
            db = QStringLiteral("service ") + QString::fromUtf8(o->val);
    }
    PQconninfoFree(options);
    if (db.isEmpty())
        db = QStringLiteral("PostgreSQL");
    return host.isEmpty() ? db : QStringLiteral("%1 on %2").arg(db, host);
}

PgRegisterStore::PgRegisterStore(QString conninfo, QObject* parent)
    : RegisterStore(parent), conninfo_(std::move(conninfo)), location_(serverLocation(conninfo_))
{
}

PgRegisterStore::~PgRegisterStore() = default;

// The session is kept while it is open and not marked lost; otherwise a new connection replaces
// the old one, and the new session's server process id is stored for sessionProcessId. On a failed
// open sessionPid_ stays 0, and the next call tries again.
RegisterStatus PgRegisterStore::connection()
{
    if (conn_ && conn_->isOpen() && !sessionLost_)
        return ok();
    sessionLost_ = false;
    sessionPid_ = 0;
    conn_ = std::make_unique<pgsql::Connection>();
    if (!conn_->open(conninfo_))
        return RegisterStatus::failure(RegisterStatus::Outcome::Unavailable, conn_->error());
    sessionPid_ = PQbackendPID(conn_->handle());
    return ok();
}

// No connection, a closed one or an unknown transaction status count as gone without asking the
// server.
bool PgRegisterStore::sessionGone() const
{
    if (!conn_ || !conn_->isOpen())
        return true;
    switch (PQtransactionStatus(conn_->handle())) {
    case PQTRANS_UNKNOWN:
        return true;
    case PQTRANS_IDLE:
        break;
    default:
        return false;   // in a transaction: the statement itself failed
    }
    // A server that stopped or restarted may have ended the session without
    // libpq having read so yet: ask, so that the failure is told for what it is.
    PGresult* probe = PQexec(conn_->handle(), "SELECT 1");
    // Any status other than returned rows, a null result included, counts as no answer.
    const bool answered = PQresultStatus(probe) == PGRES_TUPLES_OK;
    PQclear(probe);
    return !answered;
}

RegisterStatus PgRegisterStore::failure(const QString& reason)
{
    const bool gone = sessionGone();
    // Made anew at the next call; a transaction may still hold this one.
    sessionLost_ = sessionLost_ || gone;
    // Example: after a server restart the failed statement is reported Unavailable, and the next
    // call's connection() opens a new session.
    return RegisterStatus::failure(gone ? RegisterStatus::Outcome::Unavailable : RegisterStatus::Outcome::Failed,
                                   reason);
}

// sequenceOrder is never cleared here, so listings from this store always report sequence order.
ElevatorListing PgRegisterStore::listElevators(const ElevatorSink& sink)
{
    ElevatorListing listing;
    // A session the server ended since the last call (a restart) is made
    // anew and the listing asked once more, as long as nothing was handed out.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!(listing.status = connection()).ok())
            return listing;
        // One record and one split, filled anew for each row: a sink that
        // keeps nothing costs no allocation per row.
        ElevatorRecord e;
        pgsql::CopyFields f;
        bool handedOut = false;
        // Two fixed keys are tried for an Unavailable failure: a second pass only when the first
        // handed out nothing, so the sink never gets an elevator twice.
        const qint64 rows = conn_->copyOut(QString::fromLatin1(kListSql), [&](QByteArrayView row) {
            f.split(row);
            // A row that does not split into seven fields stops the copy, as a sink's false does.
            if (f.size() != 7)
                return false;
            // The id and the sequence are read as numbers, without the NULL check the texts get.
            e.id = f.at(0).toLongLong();
            assignField(e.building, f, 1);
            assignField(e.unit, f, 2);
            assignField(e.name, f, 3);
            assignField(e.code, f, 4);
            e.sequence = f.at(5).toLongLong();
            assignField(e.floors, f, 6);
            // Set before the sink is called: from then on a retry would repeat rows the sink has
            // already seen.
            handedOut = true;
            return sink(e);
        });
        // A non-negative count also covers a listing the sink stopped early.
        if (rows >= 0)
            return listing;
        listing.status = failure(conn_->error());
        // Only a lost session with nothing handed out loops again; on the second pass every
        // failure is returned.
        if (listing.status.outcome != RegisterStatus::Outcome::Unavailable || handedOut)
            return listing;
    }
    return listing;
}

RegisterResult<QList<ElevatorRecord>> PgRegisterStore::findByCode(const QString& code)
{
    RegisterResult<QList<ElevatorRecord>> result;
    if (!(result.status = connection()).ok())
        return result;
    // One attempt only; an error still goes through failure, so a lost session is reopened at the
    // next call.
    const pgsql::Result r = conn_->exec(QString::fromLatin1(kFindByCodeSql), {code});
    if (!r.ok()) {
        result.status = failure(r.error());
        return result;
    }
    for (int i = 0; i < r.rows(); ++i)
        result.value.append(recordOf(r, i));
    return result;
}

RegisterResult<ElevatorRecord> PgRegisterStore::add(const ElevatorRecord& elevator)
{
    RegisterResult<ElevatorRecord> result;
    // Unstorable text is refused as Failed before any connection is made.
    if (const char* why = unstorable(elevator)) {
        result.status = RegisterStatus::failure(RegisterStatus::Outcome::Failed, QString::fromLatin1(why));
        return result;
    }
    if (!(result.status = connection()).ok())
        return result;
    const pgsql::Result r = conn_->exec(QString::fromLatin1(kInsertSql), valuesOf(elevator));
    // A successful statement that does not give back exactly one row is reported as a failure too.
    if (!r.ok() || r.rows() != 1) {
        result.status = failure(r.error());
        return result;
    }
    result.value = recordOf(r, 0);
    emit changed();
    return result;
}

RegisterResult<ElevatorRecord> PgRegisterStore::modify(const ElevatorRecord& shown, const ElevatorRecord& changed)
{
    RegisterResult<ElevatorRecord> result;
    if (const char* why = unstorable(changed)) {
        result.status = RegisterStatus::failure(RegisterStatus::Outcome::Failed, QString::fromLatin1(why));
        return result;
    }
    if (!(result.status = connection()).ok())
        return result;
    const pgsql::Result r =
        conn_->exec(QString::fromLatin1(kUpdateSql), QVariantList{shown.id} + valuesOf(shown) + valuesOf(changed));
    if (!r.ok()) {
        result.status = failure(r.error());
        return result;
    }
    // No row back means AS_SHOWN matched nothing. Example: the list showed code "A1", but another
    // station has since stored "A2"; the WHERE fails and the answer is Stale.
    if (r.rows() != 1) {
        result.status = RegisterStatus::failure(RegisterStatus::Outcome::Stale, QString::fromLatin1(kStaleText));
        return result;
    }
    result.value = recordOf(r, 0);
    // this-> is needed because the parameter named changed hides the signal.
    emit this->changed();
    return result;
}

RegisterStatus PgRegisterStore::remove(const ElevatorRecord& shown)
{
    RegisterStatus status = connection();
    if (!status.ok())
        return status;
    // The shown id and its six values fill $1–$7 of AS_SHOWN.
    const pgsql::Result r = conn_->exec(QString::fromLatin1(kDeleteSql), QVariantList{shown.id} + valuesOf(shown));
    if (!r.ok())
        return failure(r.error());
    if (r.affectedRows() != 1)
        return RegisterStatus::failure(RegisterStatus::Outcome::Stale, QString::fromLatin1(kStaleText));
    emit changed();
    return ok();
}

// progress is not told while the batches are gathered; its first call comes from importList.
RegisterResult<qsizetype> PgRegisterStore::importMany(const ElevatorBatches& batches,
                                                      const ImportProgress& progress)
{
    QList<ElevatorRecord> all;
    for (QList<ElevatorRecord> batch = batches(); !batch.isEmpty(); batch = batches())
        all += batch;
    return importList(all, progress);
}

RegisterResult<qsizetype> PgRegisterStore::importList(const QList<ElevatorRecord>& elevators,
                                                      const ImportProgress& progress)
{
    RegisterResult<qsizetype> result;
    // Every elevator is checked before connecting, so one bad text refuses the whole import with
    // nothing sent.
    for (const ElevatorRecord& e : elevators) {
        if (const char* why = unstorable(e)) {
            result.status = RegisterStatus::failure(RegisterStatus::Outcome::Failed, QString::fromLatin1(why));
            return result;
        }
    }
    if (!(result.status = connection()).ok())
        return result;
    const qsizetype total = elevators.size();
    bool stopped = false;
    // A stop is remembered in stopped, so that after copyIn returns a cancel can be told apart
    // from a copy error.
    auto goOn = [&](qsizetype stored) {
        if (progress && !progress(stored))
            stopped = true;
        return !stopped;
    };
    auto cancelled = [&result]() {
        result.status = RegisterStatus::failure(RegisterStatus::Outcome::Cancelled, QString::fromLatin1(kCancelledText));
        return result;
    };
    if (!goOn(0))
        return cancelled();

    // LOCK TABLE is taken inside this transaction, and PostgreSQL holds it until the transaction
    // ends.
    pgsql::Transaction transaction(*conn_);
    if (!transaction.started() || !conn_->exec(QString::fromLatin1(kLockSql)).ok()
        || !conn_->exec(QString::fromLatin1(kImportTableSql)).ok()) {
        // Whichever of the three steps failed, the connection's last error reports it.
        result.status = failure(conn_->error());
        return result;
    }
    qsizetype next = 0;
    // The callback appends up to kRowsPerChunk rows to the chunk; its false, at the end of the
    // list or on a cancel, makes this chunk the last.
    const qint64 sent = conn_->copyIn(QString::fromLatin1(kImportCopySql), [&](QByteArray& chunk) {
        const qsizetype end = std::min(total, next + kRowsPerChunk);
        for (; next < end; ++next) {
            const ElevatorRecord& e = elevators.at(next);
            // The index sent as ord keeps the list's order for the insert's ORDER BY.
            pgsql::appendCopyField(chunk, next);
            for (const QVariant& v : valuesOf(e)) {
                chunk.append('\t');
                pgsql::appendCopyField(chunk, v);
            }
            chunk.append('\n');
        }
        // A cancel ends the rows early; the transaction is rolled back below.
        return next < total && goOn(next);
    });
    // stopped is checked before sent, so a cancel during the copy gives Cancelled rather than the
    // copy's own result.
    if (stopped)
        return cancelled();
    if (sent < 0) {
        result.status = failure(conn_->error());
        return result;
    }
    // The planner learns the rows' number, to match them by hashing.
    conn_->exec(QStringLiteral("ANALYZE imported_kavrolin"));
    const pgsql::Result added = conn_->exec(QString::fromLatin1(kImportInsertSql));
    if (!added.ok()) {
        result.status = failure(added.error());
        return result;
    }
    // The last word before the rows are kept.
    if (!goOn(total))
        return cancelled();
    if (!transaction.commit()) {
        result.status = failure(conn_->error());
        return result;
    }
    // Only rows that were really added count. Example: importing 10 elevators of which 4 are
    // already held with the same six values gives 6.
    result.value = qsizetype(added.affectedRows());
    if (result.value > 0)
        emit changed();
    return result;
}

// A blank or whitespace-only string opens the register in the data folder; any other string,
// trimmed, becomes the connection string that connection() uses at the first call.
std::unique_ptr<RegisterStore> openRegisterStore(const QString& dataFolder, const QString& conninfo)
{
    if (conninfo.trimmed().isEmpty())
        return openRegisterStore(dataFolder);
    return std::make_unique<PgRegisterStore>(conninfo.trimmed());
}
