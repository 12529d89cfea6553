#include "journal/sqlite_journal_store.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <limits>
#include <sqlite3.h>
#include <vector>

#include "common/hex_text.h"
#include "journal/journal_db.h"

// The schema is compiled in (journal.qrc), so the program can create the file
// anywhere; the resource lives in a static library and is registered by hand.
static void initJournalResources() { Q_INIT_RESOURCE(journal); }

using journal_db::Connection;
using journal_db::Statement;

namespace {

constexpr qint64 kNoBound = std::numeric_limits<qint64>::max();
// Records added to the search index per upkeep step: a short write, so a
// card's record or a search waits little behind it.
constexpr int kIndexStep = 4000;
// A filter the index cannot serve first scans this many of the newest ids. A
// page is usually found there; otherwise the share of matches tells whether
// scanning on or asking the small indexes is quicker.
constexpr qint64 kScanWindow = 20000;
constexpr qint64 kDenseMatchesPerWindow = kScanWindow / 100;
constexpr size_t kIdsPerRead = 500;

QByteArray resource(const QString& name)
{
    initJournalResources();
    QFile file(QStringLiteral(":/journal/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A filter in the forms the statements bind.
struct Filter {
    QString text;      // trimmed
    QString upper;     // card numbers are stored in upper case
    QString pattern;   // LIKE pattern finding the text anywhere, its own % _ \ literal
    QString phrase;    // the index's phrase: the text quoted, its quotes doubled
    bool indexable = false;   // the trigram index finds texts of three characters or more
};

Filter filterOf(const QString& raw)
{
    Filter f;
    f.text = raw.trimmed();
    f.upper = f.text.toUpper();
    f.pattern = QStringLiteral("%");
    for (QChar c : f.text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            f.pattern += QLatin1Char('\\');
        f.pattern += c;
    }
    f.pattern += QLatin1Char('%');
    f.phrase = QLatin1Char('"') + QString(f.text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
               QLatin1Char('"');
    f.indexable = f.text.toUcs4().size() >= 3;
    return f;
}

// The filter's meaning without the index; binds ?1 (upper) and ?2 (pattern).
#define JOURNAL_MATCH                                                                          \
    "(instr(card_number, ?1) > 0 OR elevator LIKE ?2 ESCAPE '\\' OR elevator_code LIKE ?2" \
    " ESCAPE '\\' OR outcome LIKE ?2 ESCAPE '\\')"

int cancelHandler(void* cancel) { return static_cast<const JournalCancel*>(cancel)->isCancelled(); }

// Lets a raised JournalCancel interrupt the statements run meanwhile.
class CancelScope {
public:
    CancelScope(Connection& db, const JournalCancel& cancel) : db_(db)
    {
        sqlite3_progress_handler(db_.handle(), 1000, cancelHandler,
                                 const_cast<JournalCancel*>(&cancel));
    }
    ~CancelScope() { sqlite3_progress_handler(db_.handle(), 0, nullptr, nullptr); }

private:
    Connection& db_;
};

} // namespace

struct SqliteJournalStore::Impl {
    QString path;
    std::unique_ptr<Connection> db;   // the one connection, opened when first needed
    bool hasIndex = false;            // the search index can be read
    bool hasHolderColumns = false;    // holder_id and holder_name are there

    // The ids the last filter answered from the small indexes matched, newest
    // first, so that its next pages need not look again. Any write drops it.
    struct Matches {
        bool valid = false;
        QString text;
        qint64 bound = 0;
        std::vector<qint64> ids;
    } matches;

    enum class Open { Ready, Missing, Failed };

    Open open(bool create, QString& error);
    // After a failure: the next call opens the file afresh and reports it as it is then.
    void drop() { db.reset(); matches.valid = false; }
    // The status of a statement that failed: cancelled, or the file's error.
    JournalStatus failure(const JournalCancel& cancel);

    bool tableExists(const char* name);
    // Whether the table has the holder columns; a journal of an older version
    // gains them here when it can be written.
    bool addHolderColumns();
    const char* columns() const { return journal_db::columnList(hasHolderColumns); }
    bool addSearchIndex();
    // The id below which records are not indexed yet; 0 when all are.
    std::optional<qint64> backlogBelow();

    // Streams the records of the query, newest first; false when it failed.
    bool read(const JournalQuery& query, const JournalSink& sink, bool& stopped);
    bool readWithoutIndex(const Filter& f, qint64 hi, const JournalSink& sink, bool& stopped);
    bool matchingIds(const Filter& f, qint64 bound, std::vector<qint64>& ids);
    bool readIds(const std::vector<qint64>& ids, const JournalSink& sink, bool& stopped);
    bool countWithoutIndex(const Filter& f, qint64 hi, qint64& total);
};

SqliteJournalStore::Impl::Open SqliteJournalStore::Impl::open(bool create, QString& error)
{
    // A file renamed or deleted under the connection: records go to the file
    // of that name, not to the one that left.
    if (db && db->hasMoved())
        drop();
    if (db)
        return Open::Ready;

    auto c = std::make_unique<Connection>(path, create);
    if (c->missing())
        return Open::Missing;
    if (!c->ok()) {
        error = c->error();
        return Open::Failed;
    }
    if (c->writable()) {
        // Write-ahead log: a reader (the window, a nightly export) never holds
        // up the record of a card, and a commit needs no sync of the file; a
        // power cut may lose the last records, never the file.
        const QByteArray schema = resource(QStringLiteral("schema.sql"));
        if (schema.isEmpty()) {
            error = QStringLiteral("the journal schema is missing from the program");
            return Open::Failed;
        }
        if (!c->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") ||
            !c->exec(schema.constData())) {
            error = c->error();
            return Open::Failed;
        }
    } else {
        // Surfaces "file is not a database" or a missing table now, not at the first row.
        Statement probe(*c, "SELECT id FROM issued_cards LIMIT 0");
        if (probe.ok())
            probe.next();
        if (!c->ok()) {
            error = c->error();
            return Open::Failed;
        }
    }
    db = std::move(c);
    matches.valid = false;
    hasHolderColumns = addHolderColumns();
    hasIndex = tableExists("issued_cards_search");
    if (!hasIndex && db->writable())
        hasIndex = addSearchIndex();
    if (hasIndex) {
        // A SQLite without the full-text module reads the records but not the index.
        Statement probe(*db, "SELECT rowid FROM issued_cards_search LIMIT 0");
        hasIndex = probe.ok();
        db->clearError();
    }
    return Open::Ready;
}

JournalStatus SqliteJournalStore::Impl::failure(const JournalCancel& cancel)
{
    if (cancel.isCancelled()) {
        if (db)
            db->clearError();
        JournalStatus s;
        s.cancelled = true;
        return s;
    }
    JournalStatus s;
    s.error = db ? db->error() : QString();
    drop();
    return s;
}

bool SqliteJournalStore::Impl::tableExists(const char* name)
{
    Statement st(*db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    st.bind(1, QString::fromLatin1(name));
    const bool found = st.next();
    db->clearError();
    return found;
}

bool SqliteJournalStore::Impl::addHolderColumns()
{
    auto present = [this]() {
        Statement probe(*db, "SELECT holder_id, holder_name FROM issued_cards LIMIT 0");
        const bool ok = probe.ok();
        db->clearError();
        return ok;
    };
    if (present())
        return true;
    if (!db->writable())
        return false;
    // Nullable columns added at the end: an older version names its columns
    // and never sees them, and its records here read as holding no holder.
    // Looked at again under the write lock: another station may have added them.
    if (!db->exec("BEGIN IMMEDIATE")) {
        db->clearError();
        return false;
    }
    if (!present() && !(db->exec("ALTER TABLE issued_cards ADD COLUMN holder_id INTEGER") &&
                        db->exec("ALTER TABLE issued_cards ADD COLUMN holder_name TEXT"))) {
        db->clearError();
        db->exec("ROLLBACK");
        db->clearError();
        return false;
    }
    if (!db->exec("COMMIT")) {
        db->clearError();
        db->exec("ROLLBACK");
        db->clearError();
        return false;
    }
    return true;
}

// Made in one transaction with its triggers and its backlog, so no record
// added meanwhile is missed or indexed twice. Without it (a SQLite without the
// full-text module, a lock held too long) searches still work, more slowly.
bool SqliteJournalStore::Impl::addSearchIndex()
{
    const QByteArray sql = resource(QStringLiteral("search_index.sql"));
    if (sql.isEmpty() || !db->exec("BEGIN IMMEDIATE")) {
        db->clearError();
        return false;
    }
    if (db->exec(sql.constData()) && db->exec("COMMIT"))
        return true;
    db->clearError();
    db->exec("ROLLBACK");
    db->clearError();
    return false;
}

std::optional<qint64> SqliteJournalStore::Impl::backlogBelow()
{
    Statement st(*db, "SELECT coalesce(max(below), 0) FROM issued_cards_search_backlog");
    if (!st.ok()) {
        // Someone removed the table by hand: nothing says which records wait.
        db->clearError();
        return 0;
    }
    if (!st.next())
        return std::nullopt;
    return st.integer(0);
}

bool SqliteJournalStore::Impl::read(const JournalQuery& query, const JournalSink& sink, bool& stopped)
{
    auto feed = [&sink, &stopped](Statement& st) {
        while (!stopped && st.next())
            stopped = !sink(journal_db::readRecord(st));
        return !st.failed();
    };
    const Filter f = filterOf(query.filter);
    qint64 hi = query.before.value_or(kNoBound);
    if (f.text.isEmpty()) {
        Statement st(*db, QByteArray("SELECT ") + columns() +
                              " FROM issued_cards WHERE id < ?1 ORDER BY id DESC");
        st.bind(1, hi);
        return st.ok() && feed(st);
    }
    if (hasIndex && f.indexable) {
        const std::optional<qint64> floor = backlogBelow();
        if (!floor)
            return false;
        if (hi > *floor) {
            Statement st(*db, "SELECT " + journal_db::qualifiedColumnList(hasHolderColumns) +
                                  " FROM issued_cards_search AS s JOIN issued_cards ON issued_cards.id = s.rowid"
                                  " WHERE issued_cards_search MATCH ?1 AND s.rowid < ?2 AND s.rowid >= ?3"
                                  " ORDER BY s.rowid DESC");
            st.bind(1, f.phrase);
            st.bind(2, hi);
            st.bind(3, *floor);
            if (!st.ok() || !feed(st))
                return false;
        }
        if (stopped || *floor == 0)
            return true;
        hi = std::min(hi, *floor);
    }
    return readWithoutIndex(f, hi, sink, stopped);
}

bool SqliteJournalStore::Impl::readWithoutIndex(const Filter& f, qint64 hi, const JournalSink& sink,
                                                bool& stopped)
{
    if (hi == kNoBound) {
        Statement top(*db, "SELECT max(id) FROM issued_cards");
        if (!top.next())
            return !top.failed();
        if (top.isNull(0))
            return true;
        hi = top.integer(0) + 1;
    }
    const qint64 lo = hi - kScanWindow;
    qint64 found = 0;
    {
        Statement st(*db, QByteArray("SELECT ") + columns() +
                              " FROM issued_cards WHERE id < ?3 AND id >= ?4 AND " JOURNAL_MATCH
                              " ORDER BY id DESC");
        st.bind(1, f.upper);
        st.bind(2, f.pattern);
        st.bind(3, hi);
        st.bind(4, lo);
        while (!stopped && st.next()) {
            ++found;
            stopped = !sink(journal_db::readRecord(st));
        }
        if (st.failed() || !st.ok())
            return false;
    }
    if (stopped)
        return true;
    {
        Statement older(*db, "SELECT 1 FROM issued_cards WHERE id < ?1 LIMIT 1");
        older.bind(1, lo);
        if (!older.next())
            return !older.failed();
    }
    if (found >= kDenseMatchesPerWindow) {
        // Matches are common: the next ones are near, scanning on finds them soonest.
        Statement st(*db, QByteArray("SELECT ") + columns() +
                              " FROM issued_cards WHERE id < ?3 AND " JOURNAL_MATCH " ORDER BY id DESC");
        st.bind(1, f.upper);
        st.bind(2, f.pattern);
        st.bind(3, lo);
        while (!stopped && st.next())
            stopped = !sink(journal_db::readRecord(st));
        return st.ok() && !st.failed();
    }
    // Matches are rare: the small indexes name them without reading the records.
    std::vector<qint64> ids;
    return matchingIds(f, lo, ids) && readIds(ids, sink, stopped);
}

bool SqliteJournalStore::Impl::matchingIds(const Filter& f, qint64 bound, std::vector<qint64>& ids)
{
    ids.clear();
    if (matches.valid && matches.text == f.text && bound <= matches.bound) {
        const auto first = std::find_if(matches.ids.begin(), matches.ids.end(),
                                        [bound](qint64 id) { return id < bound; });
        ids.assign(first, matches.ids.end());
        return true;
    }
    auto collect = [&ids](Statement& st) {
        while (st.next())
            ids.push_back(st.integer(0));
        return st.ok() && !st.failed();
    };
    // Card numbers are stored as upper-case hex: any other text cannot be in
    // one. A whole number is an index look-up; a part of one is found by
    // scanning the small index of card numbers, not the table.
    if (f.upper.size() <= 8 && isHexText(f.upper)) {
        Statement st(*db, f.upper.size() == 8
                              ? "SELECT id FROM issued_cards WHERE card_number = ?1 AND id < ?2"
                              : "SELECT id FROM issued_cards WHERE instr(card_number, ?1) > 0 AND id < ?2");
        st.bind(1, f.upper);
        st.bind(2, bound);
        if (!collect(st))
            return false;
    }
    // Elevators, codes and outcomes repeat: walk their distinct values through
    // their indexes, match those, then take the records of the values matched.
    static const char* const walks[] = {
#define JOURNAL_WALK(column)                                                                       \
    "WITH RECURSIVE v(x) AS (SELECT (SELECT min(" column ") FROM issued_cards) UNION ALL"         \
    " SELECT (SELECT min(" column ") FROM issued_cards WHERE " column " > v.x) FROM v"             \
    " WHERE v.x IS NOT NULL)"                                                                      \
    " SELECT id FROM issued_cards WHERE " column " IN (SELECT x FROM v WHERE x LIKE ?1 ESCAPE '\\')" \
    " AND id < ?2"
        JOURNAL_WALK("elevator"), JOURNAL_WALK("elevator_code"), JOURNAL_WALK("outcome")
#undef JOURNAL_WALK
    };
    for (const char* sql : walks) {
        Statement st(*db, sql);
        st.bind(1, f.pattern);
        st.bind(2, bound);
        if (!collect(st))
            return false;
    }
    std::sort(ids.begin(), ids.end(), std::greater<qint64>());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    matches = {true, f.text, bound, ids};
    return true;
}

bool SqliteJournalStore::Impl::readIds(const std::vector<qint64>& ids, const JournalSink& sink,
                                       bool& stopped)
{
    for (size_t start = 0; start < ids.size() && !stopped; start += kIdsPerRead) {
        const size_t n = std::min(kIdsPerRead, ids.size() - start);
        QByteArray sql = QByteArray("SELECT ") + columns() +
                         " FROM issued_cards WHERE id IN (";
        for (size_t i = 0; i < n; ++i)
            sql += i ? ",?" : "?";
        sql += ") ORDER BY id DESC";
        Statement st(*db, sql);
        for (size_t i = 0; i < n; ++i)
            st.bind(int(i) + 1, ids[start + i]);
        while (!stopped && st.next())
            stopped = !sink(journal_db::readRecord(st));
        if (!st.ok() || st.failed())
            return false;
    }
    return true;
}

bool SqliteJournalStore::Impl::countWithoutIndex(const Filter& f, qint64 hi, qint64& total)
{
    Statement st(*db, "SELECT count(*) FROM issued_cards WHERE id < ?3 AND " JOURNAL_MATCH);
    st.bind(1, f.upper);
    st.bind(2, f.pattern);
    st.bind(3, hi);
    if (!st.next())
        return false;
    total += st.integer(0);
    return true;
}

SqliteJournalStore::SqliteJournalStore(const QString& folder) : d(std::make_unique<Impl>())
{
    d->path = QDir(folder).filePath(fileName());
}

SqliteJournalStore::~SqliteJournalStore() = default;

std::unique_ptr<SqliteJournalStore> SqliteJournalStore::atPath(const QString& path)
{
    auto store = std::make_unique<SqliteJournalStore>(QString());
    store->d->path = path;
    return store;
}

QString SqliteJournalStore::path() const { return d->path; }

QString SqliteJournalStore::location() const { return QDir::toNativeSeparators(d->path); }

namespace {

// Binds the fields of a record to ?1..?17, in the order of the columns after id.
void bindFields(Statement& st, const JournalRecord& record)
{
    auto number = [](const std::optional<int>& v) { return v ? std::optional<qint64>(*v) : std::nullopt; };
    st.bind(1, record.at);
    st.bind(2, record.station);
    st.bind(3, record.operation);
    st.bind(4, record.cardNumber);
    st.bind(5, number(record.sector));
    st.bind(6, number(record.slot));
    st.bind(7, record.elevatorCode);
    st.bind(8, record.elevator);
    st.bind(9, record.ports);
    st.bind(10, record.floors);
    st.bind(11, record.rideCount);
    st.bind(12, record.expiry);
    st.bind(13, record.outcome);
    st.bind(14, record.headerBlock);
    st.bind(15, record.slotBlock);
    st.bind(16, record.holderId);
    st.bind(17, record.holderName);
}

} // namespace

JournalAppended SqliteJournalStore::append(const JournalRecord& record)
{
    JournalAppended result;
    if (d->open(true, result.error) != Impl::Open::Ready)
        return result;
    d->matches.valid = false;
    // Without the holder columns (they could not be added) the record is kept all the same.
    Statement st(*d->db, d->hasHolderColumns
                             ? "INSERT INTO issued_cards (at, station, operation, card_number, sector, slot,"
                               " elevator_code, elevator, ports, floors, ride_count, expiry, outcome, header_block,"
                               " slot_block, holder_id, holder_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9,"
                               " ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"
                             : "INSERT INTO issued_cards (at, station, operation, card_number, sector, slot,"
                               " elevator_code, elevator, ports, floors, ride_count, expiry, outcome, header_block,"
                               " slot_block) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14,"
                               " ?15)");
    if (st.ok()) {
        bindFields(st, record);
        st.next();
        if (!st.failed()) {
            result.id = sqlite3_last_insert_rowid(d->db->handle());
            return result;
        }
    }
    result.error = d->db->error();
    d->drop();
    return result;
}

JournalStatus SqliteJournalStore::complete(qint64 id, const JournalRecord& record)
{
    JournalStatus status;
    if (d->open(true, status.error) != Impl::Open::Ready)
        return status;
    d->matches.valid = false;
    Statement st(*d->db, d->hasHolderColumns
                             ? "UPDATE issued_cards SET at = ?1, station = ?2, operation = ?3, card_number = ?4,"
                               " sector = ?5, slot = ?6, elevator_code = ?7, elevator = ?8, ports = ?9, floors = ?10,"
                               " ride_count = ?11, expiry = ?12, outcome = ?13, header_block = ?14, slot_block = ?15,"
                               " holder_id = ?16, holder_name = ?17 WHERE id = ?18"
                             : "UPDATE issued_cards SET at = ?1, station = ?2, operation = ?3, card_number = ?4,"
                               " sector = ?5, slot = ?6, elevator_code = ?7, elevator = ?8, ports = ?9, floors = ?10,"
                               " ride_count = ?11, expiry = ?12, outcome = ?13, header_block = ?14, slot_block = ?15"
                               " WHERE id = ?18");
    if (st.ok()) {
        bindFields(st, record);
        st.bind(18, id);
        st.next();
        if (!st.failed()) {
            if (sqlite3_changes(d->db->handle()) != 1)
                status.error = QStringLiteral("%1: record %2 is no longer there").arg(location()).arg(id);
            return status;
        }
    }
    status.error = d->db->error();
    d->drop();
    return status;
}

JournalCount SqliteJournalStore::countUnfinished()
{
    JournalCount result;
    if (d->open(false, result.status.error) != Impl::Open::Ready)
        return result;
    Statement st(*d->db, "SELECT count(*) FROM issued_cards WHERE outcome = ?1");
    st.bind(1, journalUnfinished());
    if (st.next())
        result.count = st.integer(0);
    else
        result.status = d->failure(JournalCancel());
    return result;
}

JournalLookup SqliteJournalStore::lastSuccess(const QString& cardNumber)
{
    JournalLookup result;
    if (d->open(false, result.error) != Impl::Open::Ready)
        return result;
    Statement st(*d->db, QByteArray("SELECT ") + d->columns() +
                             " FROM issued_cards WHERE card_number = ?1 AND outcome = ?2"
                             " ORDER BY id DESC LIMIT 1");
    st.bind(1, cardNumber.toUpper());
    st.bind(2, journalSuccess());
    if (st.next())
        result.record = journal_db::readRecord(st);
    else if (!st.ok() || st.failed())
        result.error = d->failure(JournalCancel()).error;
    return result;
}

JournalStatus SqliteJournalStore::successesOf(const QString& cardNumber, const JournalSink& sink)
{
    JournalStatus status;
    if (d->open(false, status.error) != Impl::Open::Ready)
        return status;
    Statement st(*d->db, QByteArray("SELECT ") + d->columns() +
                             " FROM issued_cards WHERE card_number = ?1 AND outcome = ?2 ORDER BY id DESC");
    st.bind(1, cardNumber.toUpper());
    st.bind(2, journalSuccess());
    bool more = true;
    while (more && st.next())
        more = sink(journal_db::readRecord(st));
    if (!st.ok() || st.failed())
        return d->failure(JournalCancel());
    return status;
}

JournalPage SqliteJournalStore::search(const JournalQuery& query, const JournalCancel& cancel, int limit)
{
    JournalPage page;
    if (cancel.isCancelled()) {
        page.status.cancelled = true;
        return page;
    }
    if (d->open(false, page.status.error) != Impl::Open::Ready)
        return page;
    const size_t wanted = size_t(std::max(limit, 0));
    page.records.reserve(wanted + 1);
    // One more than asked tells whether more follow.
    auto sink = [&page, wanted](JournalRecord&& r) {
        page.records.push_back(std::move(r));
        return page.records.size() <= wanted;
    };
    bool stopped = false;
    bool ok;
    {
        CancelScope scope(*d->db, cancel);
        ok = d->read(query, sink, stopped);
    }
    if (!ok) {
        page.records.clear();
        page.status = d->failure(cancel);
        return page;
    }
    if (page.records.size() > wanted) {
        page.records.pop_back();
        page.more = true;
    }
    return page;
}

JournalCount SqliteJournalStore::count(const QString& filter, const JournalCancel& cancel)
{
    JournalCount result;
    if (cancel.isCancelled()) {
        result.status.cancelled = true;
        return result;
    }
    if (d->open(false, result.status.error) != Impl::Open::Ready)
        return result;
    const Filter f = filterOf(filter);
    CancelScope scope(*d->db, cancel);
    bool ok = true;
    qint64 total = 0;
    if (f.text.isEmpty()) {
        Statement st(*d->db, "SELECT count(*) FROM issued_cards");
        ok = st.next();
        total = ok ? st.integer(0) : 0;
    } else {
        qint64 hi = kNoBound;
        if (d->hasIndex && f.indexable) {
            const std::optional<qint64> floor = d->backlogBelow();
            Statement st(*d->db, "SELECT count(*) FROM issued_cards_search"
                                 " WHERE issued_cards_search MATCH ?1 AND rowid >= ?2");
            st.bind(1, f.phrase);
            st.bind(2, floor.value_or(0));
            ok = floor && st.next();
            total = ok ? st.integer(0) : 0;
            hi = floor.value_or(0);
        }
        if (ok && hi > 0)
            ok = d->countWithoutIndex(f, hi, total);
    }
    if (!ok) {
        result.status = d->failure(cancel);
        return result;
    }
    result.count = total;
    return result;
}

JournalStatus SqliteJournalStore::exportRecords(const JournalQuery& query, const JournalSink& sink,
                                                const JournalCancel& cancel)
{
    JournalStatus status;
    if (cancel.isCancelled()) {
        status.cancelled = true;
        return status;
    }
    switch (d->open(false, status.error)) {
    case Impl::Open::Failed:
        return status;
    case Impl::Open::Missing:
        status.error = QStringLiteral("%1: no journal (no card has been recorded yet)").arg(location());
        return status;
    case Impl::Open::Ready:
        break;
    }
    bool stopped = false;
    bool ok;
    {
        CancelScope scope(*d->db, cancel);
        ok = d->read(query, sink, stopped);
    }
    return ok ? status : d->failure(cancel);
}

JournalStatus SqliteJournalStore::recordsAfter(qint64 afterId, const JournalSink& sink)
{
    JournalStatus status;
    if (d->open(false, status.error) != Impl::Open::Ready)
        return status;
    Statement st(*d->db, QByteArray("SELECT ") + d->columns() +
                             " FROM issued_cards WHERE id > ?1 ORDER BY id");
    st.bind(1, afterId);
    bool more = true;
    while (more && st.next())
        more = sink(journal_db::readRecord(st));
    if (!st.ok() || st.failed())
        return d->failure(JournalCancel());
    return status;
}

JournalStore::Upkeep SqliteJournalStore::maintain()
{
    QString error;
    if (d->open(false, error) != Impl::Open::Ready || !d->hasIndex || !d->db->writable())
        return Upkeep::Done;
    Connection& db = *d->db;
    // Most calls find nothing to do: they look without taking the write lock.
    const std::optional<qint64> waiting = d->backlogBelow();
    if (!waiting || *waiting == 0) {
        db.clearError();
        return Upkeep::Done;
    }
    // Another program's write goes first: this work can wait, a card cannot.
    db.setBusyTimeout(0);
    auto finish = [&db](Upkeep upkeep) {
        db.clearError();
        db.setBusyTimeout(journal_db::kBusyTimeoutMs);
        return upkeep;
    };
    if (!db.exec("BEGIN IMMEDIATE"))
        return finish(Upkeep::Later);
    auto rollback = [&db, &finish]() {
        db.clearError();
        db.exec("ROLLBACK");
        return finish(Upkeep::Later);
    };
    const std::optional<qint64> below = d->backlogBelow();
    if (!below)
        return rollback();
    if (*below == 0)
        return db.exec("COMMIT") ? finish(Upkeep::Done) : rollback();

    std::optional<qint64> lo;
    {
        Statement step(db, "SELECT min(id) FROM (SELECT id FROM issued_cards WHERE id < ?1"
                           " ORDER BY id DESC LIMIT ?2)");
        step.bind(1, *below);
        step.bind(2, qint64(kIndexStep));
        if (!step.next())
            return rollback();
        if (!step.isNull(0))
            lo = step.integer(0);
    }
    if (!lo) {
        const bool done = db.exec("DELETE FROM issued_cards_search_backlog") && db.exec("COMMIT");
        return done ? finish(Upkeep::Done) : rollback();
    }
    bool added;
    {
        Statement add(db, "INSERT INTO issued_cards_search (rowid, card_number, elevator, elevator_code,"
                          " outcome) SELECT id, card_number, elevator, elevator_code, outcome"
                          " FROM issued_cards WHERE id >= ?1 AND id < ?2");
        add.bind(1, *lo);
        add.bind(2, *below);
        add.next();
        Statement mark(db, "UPDATE issued_cards_search_backlog SET below = ?1");
        mark.bind(1, *lo);
        mark.next();
        added = add.ok() && !add.failed() && mark.ok() && !mark.failed();
    }
    if (!added || !db.exec("COMMIT"))
        return rollback();
    return finish(Upkeep::More);
}
