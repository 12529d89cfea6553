#include "holders/pg_holder_copy.h"

#include <QHash>
#include <QStringList>
#include <QVariant>

#include "pgsql/pg_connection.h"

namespace {

// Stations copying or importing at the same time wait for each other here,
// and each adds only the holders not there by then.
const char kLockSql[] = "LOCK TABLE card_holders IN SHARE ROW EXCLUSIVE MODE";
// Room to sort and hash 100,000 rows in memory rather than on disk.
const char kMemorySql[] = "SET LOCAL work_mem = '64MB'";
// first_id: the local id of the first holder of the list with the same
// values; only that one may be added, and the others share its server id.
const char kHoldersTableSql[] = "CREATE TEMP TABLE copied_holders (local_id bigint, first_id bigint, name text,"
                                " building text, unit text, room text, phone text, note text, created_at text)"
                                " ON COMMIT DROP";
const char kHoldersCopySql[] = "COPY copied_holders FROM STDIN";
const char kCardsTableSql[] = "CREATE TEMP TABLE copied_cards (ord bigint, card_number text, local_holder bigint,"
                              " status text, status_at text, note text) ON COMMIT DROP";
const char kCardsCopySql[] = "COPY copied_cards FROM STDIN";
const char kAnalyzeSql[] = "ANALYZE copied_holders, copied_cards";
// Equalities of plain values, so the server matches the rows by hashing; a
// NULL counts as the empty text, as the import has it.
#define SAME_VALUES(k, c)                                                                                    \
    k ".name = " c ".name AND coalesce(" k ".building, '') = coalesce(" c ".building, '')"                 \
    " AND coalesce(" k ".unit, '') = coalesce(" c ".unit, '') AND coalesce(" k ".room, '') = coalesce(" c \
    ".room, '') AND coalesce(" k ".phone, '') = coalesce(" c ".phone, '')"                                 \
    " AND coalesce(" k ".note, '') = coalesce(" c ".note, '')"
const char kAddHoldersSql[] =
    "INSERT INTO card_holders (name, building, unit, room, phone, note, created_at)"
    " SELECT c.name, c.building, c.unit, c.room, c.phone, c.note, c.created_at FROM copied_holders c"
    " WHERE c.local_id = c.first_id AND NOT EXISTS (SELECT 1 FROM card_holders k WHERE " SAME_VALUES("k", "c") ")"
    " ORDER BY c.local_id";
// Each local holder's id on the server: the first holder there with its values.
const char kHolderIdsSql[] =
    "CREATE TEMP TABLE copied_holder_ids ON COMMIT DROP AS"
    " SELECT c.local_id, min(k.id) AS server_id FROM copied_holders c JOIN card_holders k ON " SAME_VALUES("k", "c")
    " GROUP BY c.local_id";
#undef SAME_VALUES
const char kReadHolderIdsSql[] = "SELECT local_id, server_id FROM copied_holder_ids";
// A card linked to a holder this register does not hold is held by nobody.
const char kAddCardsSql[] =
    "INSERT INTO cards (card_number, holder_id, status, status_at, note)"
    " SELECT c.card_number, m.server_id, c.status, c.status_at, c.note FROM copied_cards c"
    " LEFT JOIN copied_holder_ids m ON m.local_id = c.local_holder ORDER BY c.ord"
    " ON CONFLICT (card_number) DO NOTHING";

// SQLSTATE of a table that does not exist.
constexpr char kUndefinedTable[] = "42P01";

// An empty text is sent as NULL: the value is not known.
QVariant valueOf(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

void appendRow(QByteArray& rows, const QVariantList& values)
{
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i)
            rows.append('\t');
        pgsql::appendCopyField(rows, values.at(i));
    }
    rows.append('\n');
}

// Sends rows whole through the COPY statement; false when the server refused.
bool copyRows(pgsql::Connection& server, const char* sql, const QByteArray& rows)
{
    bool sent = false;
    return server.copyIn(QString::fromLatin1(sql), [&](QByteArray& chunk) {
               if (!sent)
                   chunk = rows;
               sent = true;
               return false;
           }) >= 0;
}

} // namespace

ServerHolderCopy copyHoldersToServer(const HolderRegisterContents& source, pgsql::Connection& server)
{
    ServerHolderCopy result;
    if (source.holders.isEmpty() && source.cards.isEmpty()) {
        result.holders = 0;
        result.cards = 0;
        return result;
    }

    QByteArray holderRows;
    QHash<QStringList, qint64> firstWith;
    firstWith.reserve(source.holders.size());
    for (const Holder& h : source.holders) {
        const QStringList key{h.name, h.building, h.unit, h.room, h.phone, h.note};
        const qint64 first = firstWith.value(key, h.id);
        firstWith.insert(key, first);
        appendRow(holderRows, {h.id, first, valueOf(h.name), valueOf(h.building), valueOf(h.unit), valueOf(h.room),
                               valueOf(h.phone), valueOf(h.note), valueOf(h.createdAt)});
    }
    QByteArray cardRows;
    qint64 ord = 0;
    for (const HolderCard& c : source.cards) {
        appendRow(cardRows, {++ord, c.cardNumber, c.holderId ? QVariant(*c.holderId) : QVariant(),
                             cardStatusText(c.status), valueOf(c.statusAt), valueOf(c.note)});
    }

    auto fail = [&](const QString& reason, const QByteArray& sqlState = {}) {
        result.error = reason;
        if (sqlState == kUndefinedTable)
            result.error += QStringLiteral(" (the server's database has no holder tables yet: "
                                           "run morvanta --init-database)");
        return result;
    };
    pgsql::Transaction tx(server);
    if (!tx.started())
        return fail(server.error());
    for (const char* sql : {kLockSql, kMemorySql, kHoldersTableSql, kCardsTableSql}) {
        const pgsql::Result r = server.exec(QString::fromLatin1(sql));
        if (!r.ok())
            return fail(r.error(), r.sqlState());
    }
    if (!copyRows(server, kHoldersCopySql, holderRows) || !copyRows(server, kCardsCopySql, cardRows))
        return fail(server.error());
    qint64 added[2] = {0, 0};
    for (const char* sql : {kAnalyzeSql, kAddHoldersSql, kHolderIdsSql, kAddCardsSql}) {
        const pgsql::Result r = server.exec(QString::fromLatin1(sql));
        if (!r.ok())
            return fail(r.error(), r.sqlState());
        if (sql == kAddHoldersSql)
            added[0] = r.affectedRows();
        else if (sql == kAddCardsSql)
            added[1] = r.affectedRows();
    }
    const pgsql::Result ids = server.exec(QString::fromLatin1(kReadHolderIdsSql));
    if (!ids.ok())
        return fail(ids.error(), ids.sqlState());
    QHash<qint64, qint64> serverIds;
    serverIds.reserve(ids.rows());
    for (int row = 0; row < ids.rows(); ++row)
        serverIds.insert(ids.int64(row, 0), ids.int64(row, 1));
    if (!tx.commit())
        return fail(server.error());
    result.serverIds = std::move(serverIds);
    result.holders = added[0];
    result.cards = added[1];
    result.cardsSkipped = source.cards.size() - added[1];
    return result;
}
