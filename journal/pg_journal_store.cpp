#include "journal/pg_journal_store.h"

#include <QStringList>
#include <QVariantList>
#include <algorithm>

#include "common/hex_text.h"
#include "pgsql/pg_connection.h"
#include "registry/pg_register_store.h"

namespace {

// Every column a record is read from, in the order readRecord takes them.
const char* const kColumns =
    "id, at, station, operation, card_number, sector, slot, elevator_code, elevator, ports, floors,"
    " ride_count, expiry, outcome, header_block, slot_block, holder_id, holder_name";

// Rows fetched at a time by an export or a read of records after an id: a
// few hundred kilobytes held, never the journal.
constexpr int kRowsPerFetch = 2000;

std::optional<QString> optionalText(const pgsql::Result& r, int row, int column)
{
    return r.isNull(row, column) ? std::nullopt : std::optional<QString>(r.text(row, column));
}

std::optional<qint64> optionalInt(const pgsql::Result& r, int row, int column)
{
    return r.isNull(row, column) ? std::nullopt : std::optional<qint64>(r.int64(row, column));
}

std::optional<int> optionalSmall(const pgsql::Result& r, int row, int column)
{
    return r.isNull(row, column) ? std::nullopt : std::optional<int>(int(r.int64(row, column)));
}

JournalRecord readRecord(const pgsql::Result& r, int row)
{
    JournalRecord j;
    j.id = r.int64(row, 0);
    j.at = r.text(row, 1);
    j.station = r.text(row, 2);
    j.operation = r.text(row, 3);
    j.cardNumber = r.text(row, 4);
    j.sector = optionalSmall(r, row, 5);
    j.slot = optionalSmall(r, row, 6);
    j.elevatorCode = optionalText(r, row, 7);
    j.elevator = optionalText(r, row, 8);
    j.ports = optionalText(r, row, 9);
    j.floors = optionalText(r, row, 10);
    j.rideCount = optionalInt(r, row, 11);
    j.expiry = optionalText(r, row, 12);
    j.outcome = r.text(row, 13);
    j.headerBlock = optionalText(r, row, 14);
    j.slotBlock = optionalText(r, row, 15);
    j.holderId = optionalInt(r, row, 16);
    j.holderName = optionalText(r, row, 17);
    return j;
}

} // namespace

// The conditions of a statement and the values they bind, numbered as added.
struct PgJournalStore::Where {
    QStringList conditions;
    QVariantList params;

    QString bind(const QVariant& value)
    {
        params << value;
        return QStringLiteral("$%1").arg(params.size());
    }
    QString sql() const
    {
        return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    }
};

namespace {

using Where = PgJournalStore::Where;

// A text as LIKE finds it anywhere: its own % _ \ literal.
QString containsPattern(const QString& text)
{
    QString pattern = QStringLiteral("%");
    for (QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern + QLatin1Char('%');
}

// Texts as a PostgreSQL array value, to bind as text[].
QString arrayValue(const QStringList& texts)
{
    QString out = QStringLiteral("{");
    for (int i = 0; i < texts.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        out += QLatin1Char('"');
        for (QChar c : texts[i]) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            out += c;
        }
        out += QLatin1Char('"');
    }
    return out + QLatin1Char('}');
}

// Distinct values of a column read before the filter gives up on the walk:
// beyond it, reading the records is quicker.
constexpr int kMostValuesWalked = 5000;

QString selectSql(const Where& where, const QString& tail)
{
    return QStringLiteral("SELECT %1 FROM issued_cards").arg(QLatin1String(kColumns)) + where.sql() + tail;
}

} // namespace

PgJournalStore::PgJournalStore(QString conninfo)
    : conninfo_(std::move(conninfo)), location_(serverLocation(conninfo_))
{
}

PgJournalStore::~PgJournalStore() = default;

bool PgJournalStore::trigramsFind(const QString& text) const
{
    if (!trigrams_)
        return false;
    // pg_trgm reads words of letters and digits (in a C locale, ASCII ones);
    // a text finds a trigram only where three of them follow each other.
    int run = 0;
    for (QChar c : text) {
        const bool word = cLocale_ ? (c.unicode() < 128 && c.isLetterOrNumber()) : c.isLetterOrNumber();
        run = word ? run + 1 : 0;
        if (run >= 3)
            return true;
    }
    return false;
}

QString PgJournalStore::addFilter(Where& where, const QString& filter, const JournalCancel& cancel)
{
    const QString text = filter.trimmed();
    if (text.isEmpty())
        return QString();
    const QString pattern = containsPattern(text);
    // A text without a letter that has a case (digits, Chinese) needs no case
    // folding: LIKE reads a row several times faster than ILIKE, and the
    // trigram indexes serve both.
    const bool caseless = text.toLower() == text && text.toUpper() == text;
    const QString op = caseless ? QStringLiteral(" LIKE ") : QStringLiteral(" ILIKE ");
    QStringList any;
    // Card numbers are kept as upper-case hex: other text cannot be in one.
    const QString upper = text.toUpper();
    const bool inCards = upper.size() <= 8 && isHexText(upper);
    if (inCards)
        any << QStringLiteral("card_number LIKE ") + where.bind(QLatin1Char('%') + upper + QLatin1Char('%'));
    const char* const columns[] = {"elevator", "elevator_code", "outcome"};
    if (trigramsFind(text)) {
        const QString p = where.bind(pattern);
        for (const char* column : columns)
            any << QLatin1String(column) + op + p;
        where.conditions << QLatin1Char('(') + any.join(QStringLiteral(" OR ")) + QLatin1Char(')');
        return QString();
    }
    // No trigram to look up: the trigram indexes would be read whole and every
    // record read again. Elevators, codes and outcomes repeat, so their distinct
    // values are walked through their own indexes and matched, and the records
    // of the values matched are looked up. Where a column holds too many
    // distinct values, its records are read and matched instead.
    QVariantList walkParams{pattern};
    for (const char* column : columns) {
        const QString c = QLatin1String(column);
        const pgsql::Result values = conn_->exec(
            QStringLiteral("WITH RECURSIVE v(x) AS (SELECT min(%1) FROM issued_cards UNION ALL"
                           " SELECT (SELECT min(%1) FROM issued_cards WHERE %1 > v.x) FROM v WHERE v.x IS NOT NULL)"
                           " SELECT x, x%2$1 FROM (SELECT x FROM v WHERE x IS NOT NULL LIMIT %3) d")
                .arg(c, op).arg(kMostValuesWalked + 1),
            walkParams, [&cancel] { return cancel.isCancelled(); });
        if (!values.ok())
            return values.error();
        if (values.rows() > kMostValuesWalked) {
            // Coalesced into an expression, so the planner keeps off the trigram index.
            any << QStringLiteral("(%1 || '')").arg(c) + op + where.bind(pattern);
            continue;
        }
        QStringList matched;
        for (int i = 0; i < values.rows(); ++i) {
            if (values.bytes(i, 1) == "t")
                matched << values.text(i, 0);
        }
        if (!matched.isEmpty())
            any << c + QStringLiteral(" = ANY(") + where.bind(arrayValue(matched)) + QStringLiteral("::text[])");
    }
    // Nothing can match: a condition that says so, without reading a record.
    where.conditions << (any.isEmpty() ? QStringLiteral("false")
                                       : QLatin1Char('(') + any.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
    return QString();
}

QString PgJournalStore::queryWhere(Where& where, const JournalQuery& query, const JournalCancel& cancel)
{
    if (query.before)
        where.conditions << QStringLiteral("id < ") + where.bind(*query.before);
    return addFilter(where, query.filter, cancel);
}

QString PgJournalStore::connect()
{
    if (conn_ && conn_->isOpen())
        return QString();
    conn_ = std::make_unique<pgsql::Connection>();
    if (!conn_->open(conninfo_)) {
        const QString reason = conn_->error();
        conn_.reset();
        return reason;
    }
    // What the filter can ask of this server: its trigram indexes, and which
    // characters pg_trgm takes for letters there.
    const pgsql::Result traits = conn_->exec(QStringLiteral(
        "SELECT current_setting('lc_ctype') IN ('C', 'POSIX'),"
        " EXISTS (SELECT 1 FROM pg_indexes WHERE tablename = 'issued_cards'"
        " AND indexname = 'issued_cards_elevator_trgm')"));
    if (!traits.ok()) {
        const QString reason = traits.error();
        conn_.reset();
        return reason;
    }
    cLocale_ = traits.bytes(0, 0) == "t";
    trigrams_ = traits.bytes(0, 1) == "t";
    return QString();
}

JournalStatus PgJournalStore::failure(const QString& reason, const JournalCancel& cancel)
{
    JournalStatus status;
    if (cancel.isCancelled()) {
        status.cancelled = true;
    } else {
        status.error = QStringLiteral("%1: %2").arg(location_, reason);
    }
    if (conn_ && !conn_->isOpen())
        conn_.reset();
    return status;
}

JournalAppended PgJournalStore::append(const JournalRecord&)
{
    JournalAppended result;
    result.error = QStringLiteral("%1: the shared journal takes a station's records only from its sender")
                       .arg(location_);
    return result;
}

JournalStatus PgJournalStore::complete(qint64, const JournalRecord&)
{
    JournalStatus status;
    status.error = QStringLiteral("%1: records of the shared journal are never changed").arg(location_);
    return status;
}

JournalCount PgJournalStore::countUnfinished() { return JournalCount{}; }

JournalLookup PgJournalStore::lastSuccess(const QString& cardNumber)
{
    JournalLookup lookup;
    if (const QString away = connect(); !away.isEmpty()) {
        lookup.error = failure(away, JournalCancel()).error;
        return lookup;
    }
    Where where;
    where.conditions << QStringLiteral("card_number = ") + where.bind(cardNumber.toUpper())
                     << QStringLiteral("outcome = ") + where.bind(journalSuccess());
    const pgsql::Result r = conn_->exec(selectSql(where, QStringLiteral(" ORDER BY id DESC LIMIT 1")), where.params);
    if (!r.ok())
        lookup.error = failure(r.error(), JournalCancel()).error;
    else if (r.rows() > 0)
        lookup.record = readRecord(r, 0);
    return lookup;
}

JournalPage PgJournalStore::search(const JournalQuery& query, const JournalCancel& cancel, int limit)
{
    JournalPage page;
    if (cancel.isCancelled()) {
        page.status.cancelled = true;
        return page;
    }
    if (const QString away = connect(); !away.isEmpty()) {
        page.status = failure(away, cancel);
        return page;
    }
    Where where;
    if (const QString failed = queryWhere(where, query, cancel); !failed.isEmpty()) {
        page.status = failure(failed, cancel);
        return page;
    }
    const int wanted = std::max(limit, 0);
    // One more than asked tells whether more follow.
    const QString tail = QStringLiteral(" ORDER BY id DESC LIMIT ") + where.bind(wanted + 1);
    const pgsql::Result r = conn_->exec(selectSql(where, tail), where.params,
                                        [&cancel] { return cancel.isCancelled(); });
    if (!r.ok()) {
        page.status = failure(r.error(), cancel);
        return page;
    }
    const int rows = std::min(r.rows(), wanted);
    page.records.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i)
        page.records.push_back(readRecord(r, i));
    page.more = r.rows() > wanted;
    return page;
}

JournalCount PgJournalStore::count(const QString& filter, const JournalCancel& cancel)
{
    JournalCount result;
    if (cancel.isCancelled()) {
        result.status.cancelled = true;
        return result;
    }
    if (const QString away = connect(); !away.isEmpty()) {
        result.status = failure(away, cancel);
        return result;
    }
    Where where;
    if (const QString failed = addFilter(where, filter, cancel); !failed.isEmpty()) {
        result.status = failure(failed, cancel);
        return result;
    }
    const pgsql::Result r = conn_->exec(QStringLiteral("SELECT count(*) FROM issued_cards") + where.sql(),
                                        where.params, [&cancel] { return cancel.isCancelled(); });
    if (!r.ok())
        result.status = failure(r.error(), cancel);
    else
        result.count = r.int64(0, 0);
    return result;
}

JournalStatus PgJournalStore::exportRecords(const JournalQuery& query, const JournalSink& sink,
                                            const JournalCancel& cancel)
{
    if (cancel.isCancelled()) {
        JournalStatus status;
        status.cancelled = true;
        return status;
    }
    if (const QString away = connect(); !away.isEmpty())
        return failure(away, cancel);
    // A cursor: the server keeps the query's place, and the records come a
    // few thousand at a time, whatever the journal holds.
    pgsql::Transaction tx(*conn_);
    if (!tx.started())
        return failure(conn_->error(), cancel);
    Where where;
    if (const QString failed = queryWhere(where, query, cancel); !failed.isEmpty())
        return failure(failed, cancel);
    const pgsql::Result declared = conn_->exec(
        QStringLiteral("DECLARE journal_export NO SCROLL CURSOR FOR ") +
            selectSql(where, QStringLiteral(" ORDER BY id DESC")),
        where.params, [&cancel] { return cancel.isCancelled(); });
    if (!declared.ok())
        return failure(declared.error(), cancel);
    const QString fetch = QStringLiteral("FETCH %1 FROM journal_export").arg(kRowsPerFetch);
    for (;;) {
        const pgsql::Result r = conn_->exec(fetch, {}, [&cancel] { return cancel.isCancelled(); });
        if (!r.ok())
            return failure(r.error(), cancel);
        for (int i = 0; i < r.rows(); ++i) {
            if (!sink(readRecord(r, i)))
                return JournalStatus{};   // the transaction's end closes the cursor
        }
        if (r.rows() < kRowsPerFetch)
            break;
        if (cancel.isCancelled()) {
            JournalStatus status;
            status.cancelled = true;
            return status;
        }
    }
    if (!tx.commit())
        return failure(conn_->error(), cancel);
    return JournalStatus{};
}

JournalStatus PgJournalStore::recordsAfter(qint64 afterId, const JournalSink& sink)
{
    if (const QString away = connect(); !away.isEmpty())
        return failure(away, JournalCancel());
    for (;;) {
        Where where;
        where.conditions << QStringLiteral("id > ") + where.bind(afterId);
        const QString tail = QStringLiteral(" ORDER BY id LIMIT ") + where.bind(kRowsPerFetch);
        const pgsql::Result r = conn_->exec(selectSql(where, tail), where.params);
        if (!r.ok())
            return failure(r.error(), JournalCancel());
        for (int i = 0; i < r.rows(); ++i) {
            JournalRecord record = readRecord(r, i);
            afterId = record.id;
            if (!sink(std::move(record)))
                return JournalStatus{};
        }
        if (r.rows() < kRowsPerFetch)
            return JournalStatus{};
    }
}
