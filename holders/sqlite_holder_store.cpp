#include "holders/sqlite_holder_store.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <sqlite3.h>
#include <utility>

namespace {

// The holder tables as registry/schema.sql makes them for a new register; an
// older register gains them at its first use here.
const char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS card_holders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    building TEXT,
    unit TEXT,
    room TEXT,
    phone TEXT,
    note TEXT,
    created_at TEXT
);
CREATE INDEX IF NOT EXISTS card_holders_room ON card_holders (building, unit, room);
CREATE INDEX IF NOT EXISTS card_holders_name ON card_holders (name);
CREATE INDEX IF NOT EXISTS card_holders_phone ON card_holders (phone);
CREATE TABLE IF NOT EXISTS cards (
    card_number TEXT NOT NULL UNIQUE CHECK (length(card_number) = 8 AND card_number NOT GLOB '*[^0-9A-F]*'),
    holder_id INTEGER,
    status TEXT NOT NULL CHECK (status IN ('在用', '挂失', '已补卡', '已回收')),
    status_at TEXT,
    note TEXT
);
CREATE INDEX IF NOT EXISTS cards_holder ON cards (holder_id);
)sql";

// holderOfRow reads these columns by position, id at 0 through created_at at 7, so a change in
// this order must move its indexes too.
const char kHolderColumns[] = "id, name, building, unit, room, phone, note, created_at";

// How long a call waits for another program's lock on the file.
constexpr int kBusyTimeoutMs = 3000;

}  // namespace

// One connection to the register file with the statements used on it.
class SqliteHolderStore::Connection {
public:
    // Takes the handle even when sqlite3_open_v2 returned it with a failure, so the destructor
    // closes it in every case; sqlite3_close_v2 on a null handle does nothing.
    explicit Connection(sqlite3* db) : db_(db) {}
    ~Connection() { sqlite3_close_v2(db_); }

    sqlite3* db() const { return db_; }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }
    // Runs every statement of the text in turn and drops any rows; the reason for a failure is
    // read afterwards through error().
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // The file was renamed or deleted under the connection: writes would go nowhere.
    bool fileMoved()
    {
        int moved = 0;
        // True only when the file control itself succeeded and reported the file as moved; a
        // failed query counts as not moved, so the connection is kept.
        return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved;
    }

private:
    sqlite3* db_;
};

namespace {

// A prepared statement, finalized with the object; an empty text prepares nothing.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql)
    {
        // With no text st_ stays null and ok() is false; flush in importHolders relies on this so
        // it prepares nothing when the full-batch statement is used.
        if (sql.isEmpty())
            return;
        const QByteArray utf8 = sql.toUtf8();
        // On failure SQLite leaves the handle null, so ok() reports false and the caller takes the
        // reason from the connection's error().
        if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &st_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st_);
            st_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return st_ != nullptr; }
    // An empty text is stored as NULL: the value is not known.
    void bindText(int index, const QString& text)
    {
        if (text.isEmpty()) {
            sqlite3_bind_null(st_, index);
            return;
        }
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed
        // when this method returns.
        sqlite3_bind_text(st_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    // UTF-8 that outlives the statement's next step; empty is NULL.
    void bindUtf8(int index, const QByteArray& utf8)
    {
        // SQLITE_STATIC keeps a pointer instead of a copy, so the caller must keep the QByteArray
        // unchanged until the step; importHolders keeps the batch's values alive until after
        // run().
        if (utf8.isEmpty())
            sqlite3_bind_null(st_, index);
        else
            sqlite3_bind_text(st_, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
    }
    void bindInt(int index, qint64 value) { sqlite3_bind_int64(st_, index, value); }
    void bindNull(int index) { sqlite3_bind_null(st_, index); }

    // SQLITE_ROW, SQLITE_DONE or the failure.
    int step() { return sqlite3_step(st_); }
    // Runs to the end; true when it got there.
    bool run()
    {
        int rc;
        // Rows are stepped past and dropped; a failure partway ends the loop with the failing
        // code, and run then returns false.
        while ((rc = step()) == SQLITE_ROW) {
        }
        return rc == SQLITE_DONE;
    }
    void reset()
    {
        sqlite3_reset(st_);
        // Clearing the bindings means any parameter not bound again before the next step reads as
        // NULL, not as the previous call's value.
        sqlite3_clear_bindings(st_);
    }

    qint64 integer(int column) const { return sqlite3_column_int64(st_, column); }
    bool isNull(int column) const { return sqlite3_column_type(st_, column) == SQLITE_NULL; }
    // The column's UTF-8 bytes, valid until the next step.
    QByteArrayView utf8(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
        // A NULL column gives a null pointer and so an empty view, the same as an empty text; this
        // is how NULL and empty values hash alike in valuesHash.
        return bytes ? QByteArrayView(bytes, sqlite3_column_bytes(st_, column)) : QByteArrayView();
    }
    QString text(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
        // NULL reads as an empty QString, so a holder read back has empty text wherever bindText
        // stored NULL.
        return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(st_, column)) : QString();
    }

private:
    sqlite3_stmt* st_ = nullptr;
};

// A transaction that rolls back unless committed. Writers take the write lock
// at the start, so a lock held elsewhere is waited for before anything is read.
class Transaction {
public:
    enum Kind { Read, Write };
    Transaction(sqlite3* db, Kind kind) : db_(db)
    {
        // BEGIN IMMEDIATE takes the write lock at once and waits up to the busy timeout for it; a
        // plain BEGIN takes its lock only at the first read.
        active_ = sqlite3_exec(db, kind == Write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr,
                               nullptr) == SQLITE_OK;
    }
    ~Transaction()
    {
        // A transaction that was never committed is rolled back here, so an early return leaves
        // none of its writes behind.
        if (active_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool active() const { return active_; }
    bool commit()
    {
        // active_ is cleared first so the destructor does not roll back a second time; a failed
        // COMMIT is rolled back right here instead.
        active_ = false;
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

private:
    sqlite3* db_;
    bool active_ = false;
};

// A hash of a holder's six values (FNV-1a); each value ends with its length,
// so values cannot run into each other.
size_t valuesHash(std::initializer_list<QByteArrayView> values)
{
    // Starts from the 64-bit FNV offset basis, and each byte is XORed in and then multiplied by
    // the FNV prime.
    quint64 hash = 14695981039346656037ull;
    auto mix = [&hash](uchar byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (QByteArrayView v : values) {
        for (char c : v)
            mix(uchar(c));
        // The length is mixed in one byte at a time from the lowest, with no bytes for length
        // zero, and 0xFF closes the value. For example "ab","" mixes a,b,2,FF,FF, while "a","b"
        // mixes a,1,FF,b,1,FF.
        for (quint64 length = quint64(v.size()); length; length >>= 8)
            mix(uchar(length));
        mix(0xFF);
    }
    // Where size_t is narrower, only the low bits are kept; in importHolders every equal hash is
    // confirmed by the values before a line counts as repeated.
    return size_t(hash);
}

// Compares only the six values a user enters; id and createdAt are left out, so an import treats a
// line as equal to a holder that differs only in those.
bool sameValues(const Holder& a, const Holder& b)
{
    return a.name == b.name && a.building == b.building && a.unit == b.unit && a.room == b.room &&
           a.phone == b.phone && a.note == b.note;
}

// Reads the columns by their position in the kHolderColumns order, so the statement must select
// exactly those columns in that order.
Holder holderOfRow(const Statement& st)
{
    Holder h;
    h.id = st.integer(0);
    h.name = st.text(1);
    h.building = st.text(2);
    h.unit = st.text(3);
    h.room = st.text(4);
    h.phone = st.text(5);
    h.note = st.text(6);
    h.createdAt = st.text(7);
    return h;
}

// Binds parameters 1 to 6 in the order that the INSERT and UPDATE texts name them; an empty value
// goes in as NULL through bindText.
void bindHolderValues(Statement& st, const Holder& h)
{
    st.bindText(1, h.name);
    st.bindText(2, h.building);
    st.bindText(3, h.unit);
    st.bindText(4, h.room);
    st.bindText(5, h.phone);
    st.bindText(6, h.note);
}

// The holders of the ids with their cards, in the order of the ids; ids no
// longer on record are passed over. False when a read failed.
bool readEntries(sqlite3* db, const std::vector<qint64>& ids, size_t first, size_t count,
                 QList<HolderEntry>& out)
{
    // Both statements are prepared once per call and then reset for each id, rather than prepared
    // again for every id.
    Statement holder(db, QStringLiteral("SELECT %1 FROM card_holders WHERE id = ?1")
                             .arg(QLatin1String(kHolderColumns)));
    Statement cards(db, QStringLiteral("SELECT card_number, status, status_at, note FROM cards "
                                       "WHERE holder_id = ?1 ORDER BY status_at DESC, card_number"));
    if (!holder.ok() || !cards.ok())
        return false;
    // The end is clipped to the ids present: with 30 ids, first 0 and count 50, entries are read
    // for ids 0 to 29.
    const size_t end = std::min(ids.size(), first + count);
    out.reserve(out.size() + qsizetype(end - first));
    for (size_t i = first; i < end; ++i) {
        holder.reset();
        holder.bindInt(1, ids[i]);
        const int rc = holder.step();
        // An id with no row is no longer on record and is skipped, so the result can hold fewer
        // entries than the ids asked for.
        if (rc == SQLITE_DONE)
            continue;
        if (rc != SQLITE_ROW)
            return false;
        HolderEntry entry;
        entry.holder = holderOfRow(holder);
        cards.reset();
        cards.bindInt(1, ids[i]);
        int crc;
        while ((crc = cards.step()) == SQLITE_ROW) {
            HolderCard card;
            card.cardNumber = cards.text(0);
            card.holderId = ids[i];
            // The table admits no other status; one written there by other
            // means is taken as in use, so its holder is not deleted on a guess.
            card.status = cardStatusFromText(cards.text(1)).value_or(CardStatus::InUse);
            card.statusAt = cards.text(2);
            card.note = cards.text(3);
            entry.cards.append(card);
        }
        // A failed card read makes the whole call return false, and every caller then clears what
        // was read, so no holder comes back with only part of its cards.
        if (crc != SQLITE_DONE)
            return false;
        out.append(entry);
    }
    return true;
}

}  // namespace

// Only stores the path; the file is first opened by open() on the first call.
SqliteHolderStore::SqliteHolderStore(QString dbPath) : path_(std::move(dbPath)) {}

SqliteHolderStore::~SqliteHolderStore() = default;

HolderStatus SqliteHolderStore::open()
{
    // A connection whose file was renamed or deleted would write nowhere, so it is dropped and the
    // index is marked stale; the lines below then open the path again.
    if (db_ && db_->fileMoved()) {
        db_.reset();
        indexStale_ = true;
    }
    if (db_)
        return {};
    sqlite3* db = nullptr;
    // Never created here: a missing register stays missing. Only the storage
    // thread uses the connection, so SQLite need not lock it.
    const int rc = sqlite3_open_v2(path_.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Wrapped at once, before rc is checked, so a handle that came back with a failure is still
    // closed on every return below.
    auto connection = std::make_unique<Connection>(db);
    const QString where = QDir::toNativeSeparators(path_) + QStringLiteral(": ");
    if (rc != SQLITE_OK)
        return HolderStatus::failed(where + (db ? connection->error() : QString::fromUtf8(sqlite3_errstr(rc))));
    // A statement waits up to 3000 ms for another program's lock before it fails as busy.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // A deleted holder's phone and note must not linger in the file's free pages.
    if (!connection->exec("PRAGMA secure_delete = ON"))
        return HolderStatus::failed(where + connection->error());
    {
        // Only a register that lacks a table is written to.
        Statement probe(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'index') AND name IN "
                                           "('card_holders', 'cards', 'card_holders_room', 'card_holders_name', "
                                           "'card_holders_phone', 'cards_holder')"));
        if (!probe.ok() || probe.step() != SQLITE_ROW)
            return HolderStatus::failed(where + connection->error());
        // A count other than six means a table or index is missing; kSchema's IF NOT EXISTS then
        // creates only what is missing and keeps all existing rows.
        if (probe.integer(0) != 6 && !connection->exec(kSchema))
            return HolderStatus::failed(where + connection->error());
    }
    // db_ is stored only after every step has succeeded, so a failed open leaves db_ null and the
    // next call tries again.
    db_ = std::move(connection);
    return {};
}

HolderStatus SqliteHolderStore::refreshIndex()
{
    // Must run inside a read transaction, so that the count and the rows come from one snapshot
    // and the size given to begin matches the rows that are added.
    sqlite3* db = db_->db();
    // Another connection's commit changes data_version; this one's does not.
    Statement version(db, QStringLiteral("PRAGMA data_version"));
    if (!version.ok() || version.step() != SQLITE_ROW)
        return HolderStatus::failed(db_->error());
    const qint64 now = version.integer(0);
    // The reload is skipped when no other connection has committed since the last read and the
    // index has not been marked stale.
    if (!indexStale_ && now == indexVersion_)
        return {};
    Statement count(db, QStringLiteral("SELECT count(*) FROM card_holders"));
    Statement all(db, QStringLiteral("SELECT id, name, building, unit, room, phone FROM card_holders"));
    if (!count.ok() || !all.ok() || count.step() != SQLITE_ROW)
        return HolderStatus::failed(db_->error());
    // begin gets the row count first, add then takes each row's id and five values, and finish
    // ends the read.
    index_.begin(size_t(count.integer(0)));
    int rc;
    while ((rc = all.step()) == SQLITE_ROW)
        index_.add(all.integer(0), all.utf8(1), all.utf8(2), all.utf8(3), all.utf8(4), all.utf8(5));
    // When a read fails partway, the half-filled index is cleared and marked stale, so the next
    // call reads every holder again.
    if (rc != SQLITE_DONE) {
        index_.clear();
        indexStale_ = true;
        return HolderStatus::failed(db_->error());
    }
    index_.finish();
    indexStale_ = false;
    // Only a complete read records the version, so a failed read is tried again next time.
    indexVersion_ = now;
    return {};
}

HolderSearch SqliteHolderStore::search(const HolderQuery& query, int firstPageSize)
{
    HolderSearch result;
    result.status = open();
    if (!result.status.ok())
        return result;
    sqlite3* db = db_->db();
    // One read of the file for the index and the first page.
    Transaction read(db, Transaction::Read);
    if (!read.active()) {
        result.status = HolderStatus::failed(db_->error());
        return result;
    }
    // The refresh and the first page run in the same transaction, so the page's rows match the ids
    // that the index gave.
    result.status = refreshIndex();
    if (!result.status.ok())
        return result;
    result.ids = index_.match(query);
    // A negative page size is raised to zero and reads no entries; ids past the first page are
    // returned without entries.
    if (!readEntries(db, result.ids, 0, size_t(std::max(0, firstPageSize)), result.firstPage)) {
        result.status = HolderStatus::failed(db_->error());
        // On a failure the ids and the first page are both cleared, so a failed search carries no
        // partial result.
        result.ids.clear();
        result.firstPage.clear();
    }
    return result;
}

HolderPage SqliteHolderStore::holders(const std::vector<qint64>& ids)
{
    HolderPage page;
    page.status = open();
    if (!page.status.ok())
        return page;
    Transaction read(db_->db(), Transaction::Read);
    // All the ids asked for are read in one transaction, so the holders and their cards in the
    // page come from one moment.
    if (!read.active() || !readEntries(db_->db(), ids, 0, ids.size(), page.entries)) {
        page.status = HolderStatus::failed(db_->error());
        page.entries.clear();
    }
    return page;
}

HolderAdded SqliteHolderStore::add(const Holder& holder)
{
    HolderAdded result;
    // The holder is checked before the file is opened, so bad input fails with its own code even
    // when the register cannot be opened.
    if (const HolderCode problem = checkHolder(holder); problem != HolderCode::Ok) {
        result.status = {problem, {}};
        return result;
    }
    result.status = open();
    if (!result.status.ok())
        return result;
    writeDone();
    Statement st(db_->db(), QStringLiteral("INSERT INTO card_holders (name, building, unit, room, phone, note, "
                                           "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    if (st.ok()) {
        bindHolderValues(st, holder);
        // Parameter 7 is the creation time; modify never binds it, so created_at keeps the value
        // set here.
        st.bindText(7, holderTimeNow());
    }
    if (!st.ok() || !st.run()) {
        result.status = HolderStatus::failed(db_->error());
        return result;
    }
    // This is the row id of this connection's last insert, which is the INSERT just run, since no
    // other statement runs between the two.
    result.id = sqlite3_last_insert_rowid(db_->db());
    return result;
}

HolderStatus SqliteHolderStore::modify(const Holder& holder)
{
    if (const HolderCode problem = checkHolder(holder); problem != HolderCode::Ok)
        return {problem, {}};
    HolderStatus status = open();
    if (!status.ok())
        return status;
    writeDone();
    Statement st(db_->db(), QStringLiteral("UPDATE card_holders SET name = ?1, building = ?2, unit = ?3, "
                                           "room = ?4, phone = ?5, note = ?6 WHERE id = ?7"));
    if (st.ok()) {
        bindHolderValues(st, holder);
        st.bindInt(7, holder.id);
    }
    if (!st.ok() || !st.run())
        return HolderStatus::failed(db_->error());
    // SQLite counts a matched row even when none of its values changed, so zero here means that no
    // holder has this id.
    if (sqlite3_changes(db_->db()) == 0)
        return {HolderCode::NotFound, {}};
    return {};
}

HolderStatus SqliteHolderStore::remove(qint64 id)
{
    HolderStatus status = open();
    if (!status.ok())
        return status;
    writeDone();
    sqlite3* db = db_->db();
    // The check and the delete in one transaction: no card is put in use between them.
    Transaction write(db, Transaction::Write);
    if (!write.active())
        return HolderStatus::failed(db_->error());
    Statement inUse(db, QStringLiteral("SELECT card_number FROM cards WHERE holder_id = ?1 AND status = ?2 "
                                       "ORDER BY card_number"));
    if (!inUse.ok())
        return HolderStatus::failed(db_->error());
    inUse.bindInt(1, id);
    inUse.bindText(2, cardStatusText(CardStatus::InUse));
    // In-use cards are collected in card-number order and joined with commas into the status text,
    // for example "0000001A,0000002B".
    QStringList cards;
    int rc;
    while ((rc = inUse.step()) == SQLITE_ROW)
        cards.append(inUse.text(0));
    if (rc != SQLITE_DONE)
        return HolderStatus::failed(db_->error());
    // Any card in use blocks the removal, and this return rolls the transaction back through its
    // destructor.
    if (!cards.isEmpty())
        return {HolderCode::CardsInUse, cards.join(QLatin1Char(','))};

    Statement erase(db, QStringLiteral("DELETE FROM card_holders WHERE id = ?1"));
    if (!erase.ok())
        return HolderStatus::failed(db_->error());
    erase.bindInt(1, id);
    if (!erase.run())
        return HolderStatus::failed(db_->error());
    // Nothing deleted means there is no such holder, and the early return rolls back.
    if (sqlite3_changes(db) == 0)
        return {HolderCode::NotFound, {}};
    // The holder's remaining cards stay in the table with no holder; they are released only after
    // the delete found the holder, and the commit applies both changes together.
    Statement release(db, QStringLiteral("UPDATE cards SET holder_id = NULL WHERE holder_id = ?1"));
    if (!release.ok())
        return HolderStatus::failed(db_->error());
    release.bindInt(1, id);
    if (!release.run() || !write.commit())
        return HolderStatus::failed(db_->error());
    return {};
}

HolderImport SqliteHolderStore::importHolders(const QList<Holder>& holders)
{
    HolderImport result;
    // Every line is checked before the file is touched, and the first bad line fails the whole
    // import, named by its 1-based position: the third line gives "#3".
    for (qsizetype i = 0; i < holders.size(); ++i) {
        if (const HolderCode problem = checkHolder(holders.at(i)); problem != HolderCode::Ok) {
            result.status = {problem, QStringLiteral("#%1").arg(i + 1)};
            return result;
        }
    }
    result.status = open();
    if (!result.status.ok())
        return result;
    writeDone();
    sqlite3* db = db_->db();
    // Both counts return to zero, because the rollback keeps none of the rows that were inserted.
    auto fail = [&]() {
        result.status = HolderStatus::failed(db_->error());
        result.added = 0;
        result.alreadyThere = 0;
        return result;
    };
    Transaction write(db, Transaction::Write);
    if (!write.active())
        return fail();

    // Holders already on record are found by a hash of their values, and a
    // hash met again is confirmed by the values themselves: a statement per
    // line that looked for each would take most of the import's time.
    QSet<size_t> onRecord;
    {
        Statement all(db, QStringLiteral("SELECT name, building, unit, room, phone, note FROM card_holders"));
        if (!all.ok())
            return fail();
        int rc;
        while ((rc = all.step()) == SQLITE_ROW)
            onRecord.insert(valuesHash({all.utf8(0), all.utf8(1), all.utf8(2), all.utf8(3), all.utf8(4), all.utf8(5)}));
        if (rc != SQLITE_DONE)
            return fail();
    }
    // Empty values are NULL on both sides, so IS compares them as equal.
    Statement onRecordExactly(db, QStringLiteral("SELECT 1 FROM card_holders WHERE name = ?1 AND building IS ?2 "
                                                 "AND unit IS ?3 AND room IS ?4 AND phone IS ?5 AND note IS ?6"));
    if (!onRecordExactly.ok())
        return fail();

    // Many rows to a statement: one statement per row spends half its time
    // starting and ending the statement.
    constexpr int kRowsPerStatement = 100;
    // Seven parameters per row, the six values and the creation time, so the full statement has
    // 700 of them.
    constexpr int kValuesPerRow = 7;
    // Builds an INSERT with the given number of seven-parameter row groups, separated by commas.
    auto insertText = [](int rows) {
        QString sql = QStringLiteral("INSERT INTO card_holders (name, building, unit, room, phone, note, created_at) VALUES ");
        for (int r = 0; r < rows; ++r)
            sql += QStringLiteral("%1(?, ?, ?, ?, ?, ?, ?)").arg(r == 0 ? QString() : QStringLiteral(", "));
        return sql;
    };
    Statement full(db, insertText(kRowsPerStatement));
    if (!full.ok())
        return fail();
    // Every holder of one import gets the same creation time.
    const QByteArray now = holderTimeNow().toUtf8();

    struct Values {
        QByteArray v[6];
    };
    std::vector<Values> batch;
    batch.reserve(kRowsPerStatement);
    auto flush = [&]() {
        if (batch.empty())
            return true;
        // A full batch reuses the prepared 100-row statement, and a shorter last batch prepares
        // one of its exact size. With 250 new holders, two full flushes run and then one of 50
        // rows.
        Statement rest(db, batch.size() == size_t(kRowsPerStatement) ? QString() : insertText(int(batch.size())));
        Statement& st = batch.size() == size_t(kRowsPerStatement) ? full : rest;
        if (!st.ok())
            return false;
        st.reset();
        for (size_t r = 0; r < batch.size(); ++r) {
            // Row r takes parameters r*7+1 to r*7+7, so row 2 binds its values to 15 through 20
            // and its time to 21.
            const int p = int(r) * kValuesPerRow;
            for (int c = 0; c < 6; ++c)
                st.bindUtf8(p + 1 + c, batch[r].v[c]);
            st.bindUtf8(p + 7, now);
        }
        const bool ok = st.run();
        // The batch is cleared only after run, because bindUtf8 bound its bytes without copying
        // them.
        batch.clear();
        return ok;
    };

    // Lines of this import by the hash of their values, to find a line equal to an earlier one.
    QMultiHash<size_t, qsizetype> earlier;
    earlier.reserve(holders.size());
    for (qsizetype i = 0; i < holders.size(); ++i) {
        const Holder& h = holders.at(i);
        Values values{{h.name.toUtf8(), h.building.toUtf8(), h.unit.toUtf8(), h.room.toUtf8(), h.phone.toUtf8(),
                       h.note.toUtf8()}};
        const size_t hash = valuesHash({values.v[0], values.v[1], values.v[2], values.v[3], values.v[4], values.v[5]});
        bool repeated = false;
        // Several earlier lines can share a hash, so each one under it is compared by value, and
        // the loop stops at the first equal one.
        for (auto it = earlier.constFind(hash); it != earlier.cend() && it.key() == hash && !repeated; ++it)
            repeated = sameValues(holders.at(it.value()), h);
        // Only a hash already on record needs the exact query, so most new lines cost no statement
        // at all.
        if (!repeated && onRecord.contains(hash)) {
            onRecordExactly.reset();
            for (int c = 0; c < 6; ++c)
                onRecordExactly.bindUtf8(1 + c, values.v[c]);
            const int rc = onRecordExactly.step();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                return fail();
            // SQLITE_DONE means the hash matched by chance and the line is new.
            repeated = rc == SQLITE_ROW;
        }
        if (repeated) {
            ++result.alreadyThere;
            continue;
        }
        // A line is recorded only when it is added, so each later duplicate is compared with the
        // first copy.
        earlier.insert(hash, i);
        batch.push_back(std::move(values));
        ++result.added;
        if (batch.size() == size_t(kRowsPerStatement) && !flush())
            return fail();
    }
    // The last partial batch is written, and then every insert commits together; a failed commit
    // keeps none of them.
    if (!flush() || !write.commit())
        return fail();
    return result;
}

HolderStatus SqliteHolderStore::forEachHolder(const std::function<bool(const Holder&)>& visit)
{
    HolderStatus status = open();
    if (!status.ok())
        return status;
    sqlite3* db = db_->db();
    Transaction read(db, Transaction::Read);
    if (!read.active())
        return HolderStatus::failed(db_->error());
    status = refreshIndex();
    if (!status.ok())
        return status;
    // In list order, which is the index's.
    const std::vector<qint64> ids = index_.match(HolderQuery());
    Statement st(db, QStringLiteral("SELECT %1 FROM card_holders WHERE id = ?1").arg(QLatin1String(kHolderColumns)));
    if (!st.ok())
        return HolderStatus::failed(db_->error());
    for (qint64 id : ids) {
        st.reset();
        st.bindInt(1, id);
        // SQLITE_DONE, with no row for the id, skips that id and goes on to the next.
        const int rc = st.step();
        if (rc == SQLITE_ROW) {
            // A visitor that returns false ends the walk early, and the call still reports
            // success.
            if (!visit(holderOfRow(st)))
                return {};
        } else if (rc != SQLITE_DONE) {
            return HolderStatus::failed(db_->error());
        }
    }
    return {};
}

HolderStatus SqliteHolderStore::putCards(const QList<HolderCard>& cards)
{
    for (const HolderCard& card : cards) {
        // Every card is checked before the file is opened, so one bad card number or note rejects
        // the whole list, named by that card's number.
        if (!isCardNumberText(card.cardNumber))
            return {HolderCode::BadCardNumber, card.cardNumber};
        if (!card.note.isValidUtf16())
            return {HolderCode::BadText, card.cardNumber};
    }
    HolderStatus status = open();
    if (!status.ok())
        return status;
    sqlite3* db = db_->db();
    // One write transaction covers the list: a card that names a missing holder ends the call and
    // rolls back the cards written before it.
    Transaction write(db, Transaction::Write);
    Statement holderExists(db, QStringLiteral("SELECT 1 FROM card_holders WHERE id = ?1"));
    // A card number already in the table is updated in place and keeps its row, so
    // readHolderRegister's rowid order stays the order in which cards first appeared.
    Statement put(db, QStringLiteral(
        "INSERT INTO cards (card_number, holder_id, status, status_at, note) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT (card_number) DO UPDATE SET holder_id = excluded.holder_id, status = excluded.status, "
        "status_at = excluded.status_at, note = excluded.note"));
    if (!write.active() || !holderExists.ok() || !put.ok())
        return HolderStatus::failed(db_->error());
    const QString now = holderTimeNow();
    for (const HolderCard& card : cards) {
        if (card.holderId) {
            holderExists.reset();
            holderExists.bindInt(1, *card.holderId);
            const int rc = holderExists.step();
            if (rc == SQLITE_DONE)
                return {HolderCode::NotFound, card.cardNumber};
            if (rc != SQLITE_ROW)
                return HolderStatus::failed(db_->error());
        }
        put.reset();
        put.bindText(1, card.cardNumber);
        if (card.holderId)
            put.bindInt(2, *card.holderId);
        else
            put.bindNull(2);
        put.bindText(3, cardStatusText(card.status));
        // A card with no status time gets the call's time, and all such cards in one call share
        // it.
        put.bindText(4, card.statusAt.isEmpty() ? now : card.statusAt);
        put.bindText(5, card.note);
        if (!put.run())
            return HolderStatus::failed(db_->error());
    }
    if (!write.commit())
        return HolderStatus::failed(db_->error());
    return {};
}

HolderCardFound SqliteHolderStore::findCard(const QString& cardNumber)
{
    HolderCardFound found;
    // Upper-cased before the check, so "1a2b3c4d" finds the card stored as "1A2B3C4D"; the table's
    // CHECK admits only upper-case hex digits.
    const QString number = cardNumber.toUpper();
    if (!isCardNumberText(number)) {
        found.status = {HolderCode::BadCardNumber, cardNumber};
        return found;
    }
    found.status = open();
    if (!found.status.ok())
        return found;
    sqlite3* db = db_->db();
    Transaction read(db, Transaction::Read);
    Statement card(db, QStringLiteral("SELECT holder_id, status, status_at, note FROM cards WHERE card_number = ?1"));
    Statement holder(db, QStringLiteral("SELECT %1 FROM card_holders WHERE id = ?1").arg(QLatin1String(kHolderColumns)));
    if (!read.active() || !card.ok() || !holder.ok()) {
        found.status = HolderStatus::failed(db_->error());
        return found;
    }
    card.bindText(1, number);
    int rc = card.step();
    // No card has this number: the result is a success with no card set.
    if (rc == SQLITE_DONE)
        return found;
    if (rc != SQLITE_ROW) {
        found.status = HolderStatus::failed(db_->error());
        return found;
    }
    HolderCard c;
    c.cardNumber = number;
    if (!card.isNull(0))
        c.holderId = card.integer(0);
    c.status = cardStatusFromText(card.text(1)).value_or(CardStatus::InUse);
    c.statusAt = card.text(2);
    c.note = card.text(3);
    found.card = c;
    if (c.holderId) {
        holder.bindInt(1, *c.holderId);
        rc = holder.step();
        // A holder id that has no holder row leaves found.holder empty but keeps the card.
        if (rc == SQLITE_ROW) {
            found.holder = holderOfRow(holder);
        } else if (rc != SQLITE_DONE) {
            found.status = HolderStatus::failed(db_->error());
            // A failed holder read drops the card as well, so a failure never comes with half a
            // result.
            found.card.reset();
        }
    }
    return found;
}

HolderStatus readHolderRegister(const QString& dbPath, HolderRegisterContents& out)
{
    // Cleared first and again on each failure, so out never holds part of a register.
    out = {};
    const QString where = QDir::toNativeSeparators(dbPath) + QStringLiteral(": ");
    sqlite3* raw = nullptr;
    // Opened read-only and never created, so a missing file fails here.
    const int rc = sqlite3_open_v2(dbPath.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    // Closes the handle on every return, a failed open included; it is declared before the
    // transaction and the statements, so they are destroyed before the connection closes.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    auto fail = [&]() {
        out = {};
        return HolderStatus::failed(where + (raw ? QString::fromUtf8(sqlite3_errmsg(raw))
                                                 : QString::fromUtf8(sqlite3_errstr(rc))));
    };
    if (rc != SQLITE_OK)
        return fail();
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // Holders and cards as one moment saw them, so every link holds.
    Transaction read(raw, Transaction::Read);
    // Only the tables that exist are read, so a register lacking one gives an empty list for it
    // rather than a failure.
    Statement tables(raw, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"
                                         " AND name IN ('card_holders', 'cards')"));
    if (!read.active() || !tables.ok())
        return fail();
    QSet<QString> present;
    int step;
    while ((step = tables.step()) == SQLITE_ROW)
        present.insert(tables.text(0));
    if (step != SQLITE_DONE)
        return fail();

    if (present.contains(QStringLiteral("card_holders"))) {
        Statement all(raw, QStringLiteral("SELECT %1 FROM card_holders ORDER BY id").arg(QLatin1String(kHolderColumns)));
        if (!all.ok())
            return fail();
        while ((step = all.step()) == SQLITE_ROW)
            out.holders.append(holderOfRow(all));
        if (step != SQLITE_DONE)
            return fail();
    }
    if (present.contains(QStringLiteral("cards"))) {
        Statement all(raw, QStringLiteral("SELECT card_number, holder_id, status, status_at, note FROM cards"
                                          " ORDER BY rowid"));
        if (!all.ok())
            return fail();
        while ((step = all.step()) == SQLITE_ROW) {
            HolderCard card;
            card.cardNumber = all.text(0);
            if (!all.isNull(1))
                card.holderId = all.integer(1);
            // The table admits no other status.
            card.status = cardStatusFromText(all.text(2)).value_or(CardStatus::InUse);
            card.statusAt = all.text(3);
            card.note = all.text(4);
            out.cards.append(card);
        }
        if (step != SQLITE_DONE)
            return fail();
    }
    return {};
}
