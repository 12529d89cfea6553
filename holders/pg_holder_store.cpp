#include "holders/pg_holder_store.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <map>
#include <utility>

#include "pgsql/pg_connection.h"

namespace {

#define HOLDER_COLUMNS "id, name, building, unit, room, phone, note, created_at"
const char kVersionSql[] = "SELECT version FROM card_holders_version";
const char kIndexSql[] = "SELECT id, name, building, unit, room, phone FROM card_holders";
// A page of holders, and their cards, looked up by key one holder at a time
// (OFFSET 0 keeps the planner from turning that into a scan of the whole
// table, which it does when it lacks the tables' statistics).
const char kHoldersSql[] = "SELECT h.* FROM unnest($1::bigint[]) AS wanted (id) CROSS JOIN LATERAL"
                           " (SELECT " HOLDER_COLUMNS " FROM card_holders WHERE id = wanted.id OFFSET 0) h";
// Newest status first, as kavrolin.db orders them: a card without a time last.
const char kCardsOfSql[] = "SELECT c.* FROM unnest($1::bigint[]) AS wanted (id) CROSS JOIN LATERAL"
                           " (SELECT holder_id, card_number, status, status_at, note FROM cards"
                           "  WHERE holder_id = wanted.id"
                           "  ORDER BY status_at COLLATE \"C\" DESC NULLS LAST, card_number COLLATE \"C\" OFFSET 0) c";
const char kAllHoldersSql[] = "SELECT " HOLDER_COLUMNS " FROM card_holders";
const char kInsertSql[] = "INSERT INTO card_holders (name, building, unit, room, phone, note, created_at)"
                          " VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id";
const char kUpdateSql[] = "UPDATE card_holders SET name = $1, building = $2, unit = $3, room = $4, phone = $5,"
                          " note = $6 WHERE id = $7";
// The holder's row locked first: a station issuing them a card meanwhile
// waits, and the cards in use are counted after it.
const char kLockHolderSql[] = "SELECT 1 FROM card_holders WHERE id = $1 FOR UPDATE";
const char kCardsInUseSql[] = "SELECT card_number FROM cards WHERE holder_id = $1 AND status = $2"
                              " ORDER BY card_number COLLATE \"C\"";
// The holder's cards are kept, held by nobody (the key's ON DELETE SET NULL).
const char kDeleteSql[] = "DELETE FROM card_holders WHERE id = $1";
// Stations importing at the same time wait for each other here, and each
// adds only what is not there by then.
const char kImportLockSql[] = "LOCK TABLE card_holders IN SHARE ROW EXCLUSIVE MODE";
// Room to sort 100,000 rows in memory rather than on disk.
const char kImportMemorySql[] = "SET LOCAL work_mem = '64MB'";
const char kImportTableSql[] = "CREATE TEMP TABLE imported_holders (ord bigint, name text, building text,"
                               " unit text, room text, phone text, note text) ON COMMIT DROP";
const char kImportCopySql[] = "COPY imported_holders FROM STDIN";
const char kImportAnalyzeSql[] = "ANALYZE imported_holders";
// Equalities of plain values, so the server matches the rows by hashing.
const char kImportInsertSql[] =
    "INSERT INTO card_holders (name, building, unit, room, phone, note, created_at)"
    " SELECT i.name, i.building, i.unit, i.room, i.phone, i.note, $1 FROM imported_holders i"
    " WHERE NOT EXISTS (SELECT 1 FROM card_holders k WHERE k.name = i.name"
    "   AND coalesce(k.building, '') = coalesce(i.building, '') AND coalesce(k.unit, '') = coalesce(i.unit, '')"
    "   AND coalesce(k.room, '') = coalesce(i.room, '') AND coalesce(k.phone, '') = coalesce(i.phone, '')"
    "   AND coalesce(k.note, '') = coalesce(i.note, ''))"
    " ORDER BY i.ord";
// Holders of the cards, held until the cards are in: a holder deleted
// meanwhile at another station waits, or is found gone here.
const char kLockHoldersSql[] = "SELECT id FROM card_holders WHERE id = ANY ($1::bigint[]) ORDER BY id FOR KEY SHARE";
const char kPutCardsSql[] =
    "INSERT INTO cards (card_number, holder_id, status, status_at, note)"
    " SELECT * FROM unnest($1::text[], $2::bigint[], $3::text[], $4::text[], $5::text[])"
    " ON CONFLICT (card_number) DO UPDATE SET holder_id = excluded.holder_id, status = excluded.status,"
    " status_at = excluded.status_at, note = excluded.note";
const char kFindCardSql[] = "SELECT c.holder_id, c.status, c.status_at, c.note, h.id, h.name, h.building, h.unit,"
                            " h.room, h.phone, h.note, h.created_at"
                            " FROM cards c LEFT JOIN card_holders h ON h.id = c.holder_id WHERE c.card_number = $1";
// Several statements that all see the server as it was at the first.
const char kSnapshotSql[] = "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY";
#undef HOLDER_COLUMNS

constexpr qsizetype kRowsPerChunk = 5000;

// SQLSTATE of a table that does not exist.
constexpr char kUndefinedTable[] = "42P01";

// An empty text is stored as NULL: the value is not known.
QVariant valueOf(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

QVariantList valuesOf(const Holder& h)
{
    return {valueOf(h.name), valueOf(h.building), valueOf(h.unit), valueOf(h.room), valueOf(h.phone),
            valueOf(h.note)};
}

Holder holderOfRow(const pgsql::Result& r, int row, int first = 0)
{
    Holder h;
    h.id = r.int64(row, first);
    h.name = r.text(row, first + 1);
    h.building = r.text(row, first + 2);
    h.unit = r.text(row, first + 3);
    h.room = r.text(row, first + 4);
    h.phone = r.text(row, first + 5);
    h.note = r.text(row, first + 6);
    h.createdAt = r.text(row, first + 7);
    return h;
}

// The status as stored; one written there by other means is taken as in use,
// so its holder is not deleted on a guess.
CardStatus statusOf(const QString& text)
{
    return cardStatusFromText(text).value_or(CardStatus::InUse);
}

// A bigint[] literal.
QString idArray(const std::vector<qint64>& ids)
{
    QString out = QStringLiteral("{");
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        out += QString::number(ids[i]);
    }
    return out + QLatin1Char('}');
}

// A text[] literal: every element quoted, an empty text NULL.
QString textArray(const QStringList& texts)
{
    QString out = QStringLiteral("{");
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        const QString& t = texts.at(i);
        if (t.isEmpty()) {
            out += QStringLiteral("NULL");
            continue;
        }
        out += QLatin1Char('"');
        for (const QChar c : t) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            out += c;
        }
        out += QLatin1Char('"');
    }
    return out + QLatin1Char('}');
}

// The six values a holder is compared by.
QStringList valuesKey(const Holder& h)
{
    return {h.name, h.building, h.unit, h.room, h.phone, h.note};
}

} // namespace

PgHolderStore::PgHolderStore(QString conninfo) : conninfo_(std::move(conninfo)) {}

PgHolderStore::~PgHolderStore() = default;

HolderStatus PgHolderStore::connection()
{
    reusedConnection_ = conn_ && conn_->isOpen() && !connectionSuspect_;
    connectionSuspect_ = false;
    if (reusedConnection_)
        return {};
    // A new connection may meet another server or a database made again.
    index_.clear();
    indexVersion_ = -1;
    conn_ = std::make_unique<pgsql::Connection>();
    if (!conn_->open(conninfo_))
        return HolderStatus::failed(conn_->error());
    // Compiling a plan costs more than any statement here saves by it; a
    // server too old to know the setting does without.
    conn_->execScript("SET jit = off");
    return {};
}

HolderStatus PgHolderStore::failed(const QString& reason, const QByteArray& sqlState)
{
    // Without a SQLSTATE the server did not refuse: the connection failed, and
    // libpq does not always notice one that a server restart ended.
    if (sqlState.isEmpty())
        connectionSuspect_ = true;
    if (sqlState == kUndefinedTable)
        return HolderStatus::failed(reason + QStringLiteral(" (the server's database has no holder tables yet: "
                                                            "run morvanta --init-database)"));
    return HolderStatus::failed(reason);
}

HolderStatus PgHolderStore::refreshIndex()
{
    const pgsql::Result version = conn_->exec(QString::fromLatin1(kVersionSql));
    if (!version.ok())
        return failed(version.error(), version.sqlState());
    // No version row: nothing tells a change, so every search reads the holders.
    const qint64 now = version.rows() == 1 ? version.int64(0, 0) : -1;
    if (now >= 0 && now == indexVersion_)
        return {};
    indexVersion_ = -1;
    const pgsql::Result all = conn_->exec(QString::fromLatin1(kIndexSql));
    if (!all.ok()) {
        index_.clear();
        return failed(all.error(), all.sqlState());
    }
    const int rows = all.rows();
    index_.begin(size_t(rows));
    for (int i = 0; i < rows; ++i)
        index_.add(all.int64(i, 0), all.bytes(i, 1), all.bytes(i, 2), all.bytes(i, 3), all.bytes(i, 4),
                   all.bytes(i, 5));
    index_.finish();
    indexVersion_ = now;
    return {};
}

HolderStatus PgHolderStore::readEntries(const std::vector<qint64>& ids, size_t count, QList<HolderEntry>& out)
{
    const std::vector<qint64> wanted(ids.begin(), ids.begin() + qsizetype(std::min(ids.size(), count)));
    if (wanted.empty())
        return {};
    const QString array = idArray(wanted);
    const pgsql::Result holders = conn_->exec(QString::fromLatin1(kHoldersSql), {array});
    if (!holders.ok())
        return failed(holders.error(), holders.sqlState());
    const pgsql::Result cards = conn_->exec(QString::fromLatin1(kCardsOfSql), {array});
    if (!cards.ok())
        return failed(cards.error(), cards.sqlState());
    QHash<qint64, HolderEntry> byId;
    byId.reserve(holders.rows());
    for (int i = 0; i < holders.rows(); ++i) {
        HolderEntry entry;
        entry.holder = holderOfRow(holders, i);
        byId.insert(entry.holder.id, entry);
    }
    for (int i = 0; i < cards.rows(); ++i) {
        const auto it = byId.find(cards.int64(i, 0));
        if (it == byId.end())
            continue;
        HolderCard card;
        card.holderId = it.key();
        card.cardNumber = cards.text(i, 1);
        card.status = statusOf(cards.text(i, 2));
        card.statusAt = cards.text(i, 3);
        card.note = cards.text(i, 4);
        it->cards.append(card);
    }
    out.reserve(out.size() + qsizetype(wanted.size()));
    for (qint64 id : wanted) {
        const auto it = byId.constFind(id);
        if (it != byId.cend())
            out.append(*it);
    }
    return {};
}

HolderSearch PgHolderStore::search(const HolderQuery& query, int firstPageSize)
{
    HolderSearch result = searchOnce(query, firstPageSize);
    if (brokeSinceEarlier(result.status))
        result = searchOnce(query, firstPageSize);
    return result;
}

HolderSearch PgHolderStore::searchOnce(const HolderQuery& query, int firstPageSize)
{
    HolderSearch result;
    if (!(result.status = connection()).ok())
        return result;
    // The version, the holders and the first page as of one moment.
    pgsql::Transaction read(*conn_);
    if (!read.started() || !conn_->exec(QString::fromLatin1(kSnapshotSql)).ok()) {
        result.status = failed(conn_->error());
        return result;
    }
    if (!(result.status = refreshIndex()).ok())
        return result;
    result.ids = index_.match(query);
    result.status = readEntries(result.ids, size_t(std::max(0, firstPageSize)), result.firstPage);
    if (!result.status.ok() || !read.commit()) {
        if (result.status.ok())
            result.status = failed(conn_->error());
        result.ids.clear();
        result.firstPage.clear();
    }
    return result;
}

HolderPage PgHolderStore::holders(const std::vector<qint64>& ids)
{
    HolderPage page = holdersOnce(ids);
    if (brokeSinceEarlier(page.status))
        page = holdersOnce(ids);
    return page;
}

HolderPage PgHolderStore::holdersOnce(const std::vector<qint64>& ids)
{
    HolderPage page;
    if (!(page.status = connection()).ok())
        return page;
    pgsql::Transaction read(*conn_);
    if (!read.started() || !conn_->exec(QString::fromLatin1(kSnapshotSql)).ok()) {
        page.status = failed(conn_->error());
        return page;
    }
    page.status = readEntries(ids, ids.size(), page.entries);
    if (!page.status.ok())
        page.entries.clear();
    return page;
}

HolderAdded PgHolderStore::add(const Holder& holder)
{
    HolderAdded result;
    if (const HolderCode problem = checkHolder(holder); problem != HolderCode::Ok) {
        result.status = {problem, {}};
        return result;
    }
    if (!(result.status = connection()).ok())
        return result;
    const pgsql::Result r = conn_->exec(QString::fromLatin1(kInsertSql), valuesOf(holder) << holderTimeNow());
    if (!r.ok() || r.rows() != 1) {
        result.status = failed(r.error(), r.sqlState());
        return result;
    }
    result.id = r.int64(0, 0);
    return result;
}

HolderStatus PgHolderStore::modify(const Holder& holder)
{
    if (const HolderCode problem = checkHolder(holder); problem != HolderCode::Ok)
        return {problem, {}};
    HolderStatus status = connection();
    if (!status.ok())
        return status;
    const pgsql::Result r = conn_->exec(QString::fromLatin1(kUpdateSql), valuesOf(holder) << holder.id);
    if (!r.ok())
        return failed(r.error(), r.sqlState());
    if (r.affectedRows() == 0)
        return {HolderCode::NotFound, {}};
    return {};
}

HolderStatus PgHolderStore::remove(qint64 id)
{
    HolderStatus status = connection();
    if (!status.ok())
        return status;
    pgsql::Transaction write(*conn_);
    if (!write.started())
        return failed(conn_->error());
    const pgsql::Result locked = conn_->exec(QString::fromLatin1(kLockHolderSql), {id});
    if (!locked.ok())
        return failed(locked.error(), locked.sqlState());
    if (locked.rows() == 0)
        return {HolderCode::NotFound, {}};
    const pgsql::Result inUse =
        conn_->exec(QString::fromLatin1(kCardsInUseSql), {id, cardStatusText(CardStatus::InUse)});
    if (!inUse.ok())
        return failed(inUse.error(), inUse.sqlState());
    if (inUse.rows() > 0) {
        QStringList cards;
        for (int i = 0; i < inUse.rows(); ++i)
            cards << inUse.text(i, 0);
        return {HolderCode::CardsInUse, cards.join(QLatin1Char(','))};
    }
    const pgsql::Result erased = conn_->exec(QString::fromLatin1(kDeleteSql), {id});
    if (!erased.ok())
        return failed(erased.error(), erased.sqlState());
    if (!write.commit())
        return failed(conn_->error());
    return {};
}

HolderImport PgHolderStore::importHolders(const QList<Holder>& holders)
{
    HolderImport result;
    for (qsizetype i = 0; i < holders.size(); ++i) {
        if (const HolderCode problem = checkHolder(holders.at(i)); problem != HolderCode::Ok) {
            result.status = {problem, QStringLiteral("#%1").arg(i + 1)};
            return result;
        }
    }
    if (!(result.status = connection()).ok())
        return result;

    // A line equal to an earlier one of the list goes no further.
    std::vector<qsizetype> sent;
    sent.reserve(size_t(holders.size()));
    {
        QSet<QStringList> seen;
        seen.reserve(holders.size());
        for (qsizetype i = 0; i < holders.size(); ++i) {
            const QStringList key = valuesKey(holders.at(i));
            if (seen.contains(key))
                continue;
            seen.insert(key);
            sent.push_back(i);
        }
    }

    auto fail = [&](const QString& reason, const QByteArray& state = {}) {
        result.status = failed(reason, state);
        result.added = 0;
        result.alreadyThere = 0;
        return result;
    };
    pgsql::Transaction write(*conn_);
    if (!write.started() || !conn_->exec(QString::fromLatin1(kImportLockSql)).ok()
        || !conn_->exec(QString::fromLatin1(kImportMemorySql)).ok()
        || !conn_->exec(QString::fromLatin1(kImportTableSql)).ok())
        return fail(conn_->error());
    size_t next = 0;
    const qint64 copied = conn_->copyIn(QString::fromLatin1(kImportCopySql), [&](QByteArray& chunk) {
        const size_t end = std::min(sent.size(), next + size_t(kRowsPerChunk));
        for (; next < end; ++next) {
            const qsizetype i = sent[next];
            pgsql::appendCopyField(chunk, qint64(next));
            for (const QVariant& v : valuesOf(holders.at(i))) {
                chunk.append('\t');
                pgsql::appendCopyField(chunk, v);
            }
            chunk.append('\n');
        }
        return next < sent.size();
    });
    if (copied < 0)
        return fail(conn_->error());
    // The planner learns the rows' number, to match them by hashing.
    const pgsql::Result analyzed = conn_->exec(QString::fromLatin1(kImportAnalyzeSql));
    if (!analyzed.ok())
        return fail(analyzed.error(), analyzed.sqlState());
    const pgsql::Result added = conn_->exec(QString::fromLatin1(kImportInsertSql), {holderTimeNow()});
    if (!added.ok())
        return fail(added.error(), added.sqlState());
    if (!write.commit())
        return fail(conn_->error());
    result.added = int(added.affectedRows());
    result.alreadyThere = int(holders.size()) - result.added;
    return result;
}

HolderStatus PgHolderStore::forEachHolder(const std::function<bool(const Holder&)>& visit)
{
    HolderStatus status = connection();
    if (!status.ok())
        return status;
    pgsql::Transaction read(*conn_);
    if (!read.started() || !conn_->exec(QString::fromLatin1(kSnapshotSql)).ok())
        return failed(conn_->error());
    if (!(status = refreshIndex()).ok())
        return status;
    const pgsql::Result all = conn_->exec(QString::fromLatin1(kAllHoldersSql));
    if (!all.ok())
        return failed(all.error(), all.sqlState());
    QHash<qint64, int> rowOf;
    rowOf.reserve(all.rows());
    for (int i = 0; i < all.rows(); ++i)
        rowOf.insert(all.int64(i, 0), i);
    // In list order, which is the index's.
    for (qint64 id : index_.match(HolderQuery())) {
        const auto it = rowOf.constFind(id);
        if (it != rowOf.cend() && !visit(holderOfRow(all, *it)))
            break;
    }
    return {};
}

HolderStatus PgHolderStore::putCards(const QList<HolderCard>& cards)
{
    for (const HolderCard& card : cards) {
        if (!isCardNumberText(card.cardNumber))
            return {HolderCode::BadCardNumber, card.cardNumber};
        if (!card.note.isValidUtf16())
            return {HolderCode::BadText, card.cardNumber};
    }
    HolderStatus status = connection();
    if (!status.ok())
        return status;
    if (cards.isEmpty())
        return {};

    // One row a card number, the last given: as if each were put in turn. In
    // the order of the numbers, so that stations putting the same cards at
    // once lock them in the same order and never wait for each other in a ring.
    std::map<QString, qsizetype> lastOf;
    std::vector<qint64> holders;
    for (qsizetype i = 0; i < cards.size(); ++i) {
        lastOf[cards.at(i).cardNumber] = i;
        if (cards.at(i).holderId)
            holders.push_back(*cards.at(i).holderId);
    }
    QStringList numbers, holderIds, statuses, times, notes;
    const QString now = holderTimeNow();
    for (const auto& [number, i] : lastOf) {
        const HolderCard& card = cards.at(i);
        numbers << number;
        holderIds << (card.holderId ? QString::number(*card.holderId) : QString());
        statuses << cardStatusText(card.status);
        times << (card.statusAt.isEmpty() ? now : card.statusAt);
        notes << card.note;
    }
    std::sort(holders.begin(), holders.end());
    holders.erase(std::unique(holders.begin(), holders.end()), holders.end());

    pgsql::Transaction write(*conn_);
    if (!write.started())
        return failed(conn_->error());
    if (!holders.empty()) {
        const pgsql::Result locked = conn_->exec(QString::fromLatin1(kLockHoldersSql), {idArray(holders)});
        if (!locked.ok())
            return failed(locked.error(), locked.sqlState());
        if (size_t(locked.rows()) != holders.size()) {
            QSet<qint64> found;
            for (int i = 0; i < locked.rows(); ++i)
                found.insert(locked.int64(i, 0));
            for (const HolderCard& card : cards) {
                if (card.holderId && !found.contains(*card.holderId))
                    return {HolderCode::NotFound, card.cardNumber};
            }
        }
    }
    const pgsql::Result put = conn_->exec(QString::fromLatin1(kPutCardsSql),
                                          {textArray(numbers), textArray(holderIds), textArray(statuses),
                                           textArray(times), textArray(notes)});
    if (!put.ok())
        return failed(put.error(), put.sqlState());
    if (!write.commit())
        return failed(conn_->error());
    return {};
}

HolderCardFound PgHolderStore::findCard(const QString& cardNumber)
{
    HolderCardFound found;
    const QString number = cardNumber.toUpper();
    if (!isCardNumberText(number)) {
        found.status = {HolderCode::BadCardNumber, cardNumber};
        return found;
    }
    found = findCardOnce(number);
    if (brokeSinceEarlier(found.status))
        found = findCardOnce(number);
    return found;
}

HolderCardFound PgHolderStore::findCardOnce(const QString& number)
{
    HolderCardFound found;
    if (!(found.status = connection()).ok())
        return found;
    const pgsql::Result r = conn_->exec(QString::fromLatin1(kFindCardSql), {number});
    if (!r.ok()) {
        found.status = failed(r.error(), r.sqlState());
        return found;
    }
    if (r.rows() == 0)
        return found;
    HolderCard c;
    c.cardNumber = number;
    if (!r.isNull(0, 0))
        c.holderId = r.int64(0, 0);
    c.status = statusOf(r.text(0, 1));
    c.statusAt = r.text(0, 2);
    c.note = r.text(0, 3);
    found.card = c;
    if (!r.isNull(0, 4))
        found.holder = holderOfRow(r, 0, 4);
    return found;
}
