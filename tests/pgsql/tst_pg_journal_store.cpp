// The journal as a store on the server beside the one in journal.db: the same
// records give the same answers to every read either store serves; the
// server's store reads every station's records and adds none itself; two
// stations, two processes, send to one server and each record arrives once.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <functional>

#include "journal/journal.h"
#include "journal/journal_sender.h"
#include "journal/pg_journal.h"
#include "journal/pg_journal_store.h"
#include "journal/sqlite_journal_store.h"
#include "pgsql/pg_connection.h"
#include "registry/pg_register.h"
#include "tests/journal/journal_files.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/test_support.h"

namespace {

using Ids = QList<qint64>;

JournalRecord record(const QString& card, const QString& elevator, const QString& code, const QString& outcome)
{
    JournalRecord r;
    r.at = QStringLiteral("2024-05-01 09:00:00");
    r.station = QStringLiteral("前台");
    r.operation = QStringLiteral("乘梯卡");
    r.cardNumber = card;
    r.elevator = elevator;
    r.elevatorCode = code;
    r.outcome = outcome;
    r.slot = 1;
    return r;
}

// Ids 1 to 7, in this order, in both stores.
std::vector<JournalRecord> fixtureRecords()
{
    const QString ok = journalSuccess();
    return {
        record("1A2B3C4D", "1号楼 - 1单元 - East", "00000101", ok),
        record("00004D00", "3号楼 - 1单元 - 西梯", "00000111", ok),
        record("0F0F0F0F", "3号楼 - 2单元 - 西梯", "00000110", ok),
        // Without escaping, "50%" and "A_B" would find this one too.
        record("1A2B3C4D", "1号楼 - AxB - 500梯", "00000001", "制作卡片失败!错误码:202"),
        record("99999999", "50%楼 - EAST", "00001000", ok),
        record("88888888", "A_B", "00000110", ok),
        record("77777777", "5号楼 - \"东\"梯 \\", "00000001", ok),
    };
}

struct FilterCase {
    const char* name;
    const char* filter;
    Ids ids;
};

const std::vector<FilterCase>& filterCases()
{
    static const std::vector<FilterCase> cases = {
        {"none", "", {7, 6, 5, 4, 3, 2, 1}},
        {"blank", "  ", {7, 6, 5, 4, 3, 2, 1}},
        {"whole card number", "1A2B3C4D", {4, 1}},
        {"card number, lower case", "1a2b3c4d", {4, 1}},
        {"part of a card number", "B3C", {4, 1}},
        {"end of card numbers", "4D", {4, 2, 1}},
        {"elevator", "3号楼", {3, 2}},
        {"elevator name, any case", "east", {5, 1}},
        {"elevator code", "0110", {6, 3}},
        {"outcome code", "202", {4}},
        {"outcome", "成功", {7, 6, 5, 3, 2, 1}},
        {"percent is literal", "50%", {5}},
        {"underscore is literal", "A_B", {6}},
        {"backslash is literal", "\\", {7}},
        {"quotes are literal", "\"东\"", {7}},
        {"trimmed", " 3号楼 ", {3, 2}},
        {"nothing", "没有", {}},
    };
    return cases;
}

Ids pagedIds(JournalStore& store, const QString& filter, int pageSize, QString* error)
{
    Ids ids;
    JournalQuery query{filter, std::nullopt};
    for (;;) {
        const JournalPage page = store.search(query, JournalCancel(), pageSize);
        if (!page.status.ok() || int(page.records.size()) > pageSize) {
            *error = page.status.error.isEmpty() ? QStringLiteral("page too long") : page.status.error;
            return ids;
        }
        for (const JournalRecord& r : page.records)
            ids << r.id;
        if (!page.more)
            return ids;
        if (page.records.empty()) {
            *error = QStringLiteral("an empty page said more follow");
            return ids;
        }
        query.before = page.records.back().id;
    }
}

Ids exportedIds(JournalStore& store, const QString& filter, QString* error)
{
    Ids ids;
    const JournalStatus status = store.exportRecords({filter, std::nullopt}, [&ids](JournalRecord&& r) {
        ids << r.id;
        return true;
    }, JournalCancel());
    *error = status.error;
    return ids;
}

QString prepareServer(const QString& conninfo)
{
    pgsql::Connection admin;
    if (!admin.open(conninfo))
        return admin.error();
    return initServerDatabase(admin);
}

// The records on the server as a station's sender puts them there: their ids
// in journal.db are their local ids, and the server's ids follow their order.
QString sendToServer(const QString& conninfo, std::vector<JournalRecord> records, qint64 firstLocalId = 1)
{
    pgsql::Connection c;
    if (!c.open(conninfo))
        return c.error();
    for (JournalRecord& r : records)
        r.id = firstLocalId++;
    return sendJournalRecords(c, records).error;
}

QStringList serverRows(const QString& conninfo, const QString& sql)
{
    pgsql::Connection c;
    if (!c.open(conninfo))
        return {c.error()};
    const pgsql::Result r = c.exec(sql);
    if (!r.ok())
        return {r.error()};
    QStringList rows;
    for (int i = 0; i < r.rows(); ++i) {
        QStringList fields;
        for (int j = 0; j < r.columns(); ++j)
            fields << (r.isNull(i, j) ? QStringLiteral("NULL") : r.text(i, j));
        rows << fields.join(QLatin1Char('|'));
    }
    return rows;
}

// --- a station as a process of its own -----------------------------------

const char* const kStationArg = "--station";

// Stores the records in a journal.db of its own and sends them with the
// program's sender until none waits: what a station does. 0 when all went.
int runStation(const QString& station, const QString& conninfo, int records)
{
    QTemporaryDir desk;
    if (!desk.isValid())
        return 2;
    {
        Journal journal(desk.path());
        for (int i = 0; i < records; ++i) {
            JournalRecord r = JournalRecord::stamped(
                QStringLiteral("乘梯卡"), QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper());
            r.station = station;
            r.outcome = journalSuccess();
            if (!journal.append(r).ok())
                return 3;
        }
    }
    JournalSender sender(journalFileBacklog(QDir(desk.path()).filePath(Journal::fileName())), conninfo, station);
    sender.setBatchSize(7);   // many small batches, interleaved with the other station's
    sender.setRetryInterval(100);
    int result = 4;
    QObject::connect(&sender, &JournalSender::backlogChanged, [&result](qint64 waiting) {
        if (waiting == 0) {
            result = 0;
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(30000, [] { QCoreApplication::quit(); });
    QMetaObject::invokeMethod(&sender, &JournalSender::start, Qt::QueuedConnection);   // within the loop
    QCoreApplication::exec();
    return result;
}

} // namespace

class PgJournalStoreTest : public QObject {
    Q_OBJECT
private slots:
    void bothStoresAnswerAlike();
    void serverRecordsCarryEveryField();
    void copiedJournalCarriesTheHolder();
    void serverStoreAddsNothing();
    void filterBeyondTheWalkedValues();
    void unreachableServerSaysWhy();
    void longStatementEndsWhenCancelled();
    void schemaWithoutTrigramsStillSearches();
    void olderServerGainsHolderColumns();
    void twoStationProcessesSendEachRecordOnce();
};

// The table of filters against journal.db and the server, with each read:
// a page, every page of two records, the count, and the export.
void PgJournalStoreTest::bothStoresAnswerAlike()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(prepareServer(db.conninfo()), QString());
    const std::vector<JournalRecord> records = fixtureRecords();
    QCOMPARE(sendToServer(db.conninfo(), records), QString());
    PgJournalStore server(db.conninfo());

    ProgramDir dir;
    SqliteJournalStore local(dir.path());
    for (const JournalRecord& r : records)
        QVERIFY(local.append(r).ok());

    const std::pair<const char*, JournalStore*> stores[] = {{"journal.db", &local}, {"server", &server}};
    for (const auto& [storeName, store] : stores) {
        for (const FilterCase& c : filterCases()) {
            const QString where = QStringLiteral("%1, %2").arg(QLatin1String(storeName), QLatin1String(c.name));
            const QString filter = QString::fromUtf8(c.filter);
            const JournalPage page = store->search({filter, std::nullopt}, JournalCancel(), 100);
            QVERIFY2(page.status.ok(), qPrintable(where + QStringLiteral(": ") + page.status.error));
            Ids found;
            for (const JournalRecord& r : page.records)
                found << r.id;
            QVERIFY2(found == c.ids && !page.more, qPrintable(where));
            QString error;
            QVERIFY2(pagedIds(*store, filter, 2, &error) == c.ids && error.isEmpty(),
                     qPrintable(where + QStringLiteral(" paged ") + error));
            const JournalCount counted = store->count(filter, JournalCancel());
            QVERIFY2(counted.status.ok() && counted.count == c.ids.size(), qPrintable(where + QStringLiteral(" count")));
            QVERIFY2(exportedIds(*store, filter, &error) == c.ids && error.isEmpty(),
                     qPrintable(where + QStringLiteral(" export ") + error));
        }

        // A page after an id: only older records; an export from there, and one stopped by its sink.
        const JournalPage older = store->search({QStringLiteral("成功"), 5}, JournalCancel(), 2);
        QCOMPARE(older.records.size(), size_t(2));
        QCOMPARE(older.records[0].id, 3);
        QCOMPARE(older.records[1].id, 2);
        QVERIFY(older.more);
        Ids taken;
        QVERIFY(store->exportRecords({QString(), 6}, [&taken](JournalRecord&& r) {
            taken << r.id;
            return taken.size() < 3;
        }, JournalCancel()).ok());
        QCOMPARE(taken, (Ids{5, 4, 3}));

        // The records after an id, oldest first, until the sink has enough.
        taken.clear();
        QVERIFY(store->recordsAfter(4, [&taken](JournalRecord&& r) { taken << r.id; return true; }).ok());
        QCOMPARE(taken, (Ids{5, 6, 7}));
        taken.clear();
        QVERIFY(store->recordsAfter(0, [&taken](JournalRecord&& r) { taken << r.id; return taken.size() < 2; }).ok());
        QCOMPARE(taken, (Ids{1, 2}));

        // The newest success of a card, in any case; a failure after it does not count.
        const JournalLookup last = store->lastSuccess(QStringLiteral("1a2b3c4d"));
        QVERIFY2(last.error.isEmpty() && last.record, storeName);
        QCOMPARE(last.record->id, 1);
        QCOMPARE(last.record->elevator, std::optional<QString>(QStringLiteral("1号楼 - 1单元 - East")));
        const JournalLookup none = store->lastSuccess(QStringLiteral("DEADBEEF"));
        QVERIFY(none.error.isEmpty() && !none.record);

        // A read cancelled before it starts reads nothing.
        JournalCancel cancelled;
        cancelled.cancel();
        QVERIFY(store->search({}, cancelled, 10).status.cancelled);
        QVERIFY(store->count({}, cancelled).status.cancelled);
    }
}

// What a station sent comes back whole: every field, the holder included,
// NULL where the record had nothing; the id is the server's, the station kept.
void PgJournalStoreTest::serverRecordsCarryEveryField()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(prepareServer(db.conninfo()), QString());
    JournalRecord full = record("0A0B0C0D", "2号楼 - 1单元 - 东梯", "00000011", journalSuccess());
    full.station = QStringLiteral("物业办公室");
    full.sector = 5;
    full.slot = 3;
    full.ports = QStringLiteral("X1,X3");
    full.floors = QStringLiteral("-1,2");
    full.rideCount = 3000;
    full.expiry = QStringLiteral("2025-05-01 00:00");
    full.headerBlock = QStringLiteral("0102030405060708090A0B0C0D0E0F10");
    full.slotBlock = QStringLiteral("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    full.holderId = 42;
    full.holderName = QStringLiteral("张三\t'x'\\");
    JournalRecord bare = JournalRecord::stamped(QStringLiteral("清除卡片"), QStringLiteral("01020304"));
    bare.station = QStringLiteral("前台");
    bare.outcome = journalSuccess();
    // Local ids of two stations: the same numbers, two records.
    QCOMPARE(sendToServer(db.conninfo(), {full}, 9), QString());
    QCOMPARE(sendToServer(db.conninfo(), {bare}, 9), QString());

    PgJournalStore store(db.conninfo());
    const JournalPage page = store.search({}, JournalCancel(), 10);
    QVERIFY2(page.status.ok(), qPrintable(page.status.error));
    QCOMPARE(page.records.size(), size_t(2));
    const JournalRecord& b = page.records[0];
    const JournalRecord& f = page.records[1];
    QCOMPARE(f.id, 1);
    QCOMPARE(b.id, 2);
    QCOMPARE(b.station, QStringLiteral("前台"));
    QCOMPARE(b.operation, QStringLiteral("清除卡片"));
    QVERIFY(!b.sector && !b.slot && !b.elevator && !b.elevatorCode && !b.rideCount && !b.expiry && !b.headerBlock
            && !b.holderId && !b.holderName);
    QCOMPARE(f.at, full.at);
    QCOMPARE(f.station, full.station);
    QCOMPARE(f.cardNumber, full.cardNumber);
    QCOMPARE(f.sector, full.sector);
    QCOMPARE(f.slot, full.slot);
    QCOMPARE(f.elevatorCode, full.elevatorCode);
    QCOMPARE(f.elevator, full.elevator);
    QCOMPARE(f.ports, full.ports);
    QCOMPARE(f.floors, full.floors);
    QCOMPARE(f.rideCount, full.rideCount);
    QCOMPARE(f.expiry, full.expiry);
    QCOMPARE(f.outcome, full.outcome);
    QCOMPARE(f.headerBlock, full.headerBlock);
    QCOMPARE(f.slotBlock, full.slotBlock);
    QCOMPARE(f.holderId, full.holderId);
    QCOMPARE(f.holderName, full.holderName);
}

// A station's journal.db brought to the server keeps each record's holder; a
// journal.db of a version before holders has none to give.
void PgJournalStoreTest::copiedJournalCarriesTheHolder()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(prepareServer(db.conninfo()), QString());
    pgsql::Connection server;
    QVERIFY(server.open(db.conninfo()));

    ProgramDir dir;
    {
        Journal journal(dir.path());
        JournalRecord issued = record("0A0B0C0D", "1号楼", "00000001", journalSuccess());
        issued.station = QStringLiteral("前台");
        issued.holderId = 42;
        issued.holderName = QStringLiteral("李四");
        QVERIFY(journal.append(issued).ok());
        JournalRecord plain = record("01020304", "1号楼", "00000001", journalSuccess());
        plain.station = QStringLiteral("前台");
        QVERIFY(journal.append(plain).ok());
    }
    ProgramDir older;
    QVERIFY(older.writeFile(QStringLiteral("journal.db"), QByteArray()));   // an empty file SQLite takes as a new database
    QCOMPARE(execSql(older.file(QStringLiteral("journal.db")),
                     "CREATE TABLE issued_cards (id INTEGER PRIMARY KEY, at TEXT NOT NULL, station TEXT NOT NULL,"
                     " operation TEXT NOT NULL, card_number TEXT NOT NULL, sector INTEGER, slot INTEGER,"
                     " elevator_code TEXT, elevator TEXT, ports TEXT, floors TEXT, ride_count INTEGER, expiry TEXT,"
                     " outcome TEXT NOT NULL, header_block TEXT, slot_block TEXT);"
                     " INSERT INTO issued_cards (at, station, operation, card_number, outcome)"
                     " VALUES ('2020-01-01 08:00:00', '旧工作站', '乘梯卡', '0F0F0F0F', '成功');"),
             QString());

    ServerJournalCopy copied = copyJournalToServer(dir.file(QStringLiteral("journal.db")), server);
    QVERIFY2(copied.ok(), qPrintable(copied.error));
    QCOMPARE(copied.copied, 2);
    copied = copyJournalToServer(older.file(QStringLiteral("journal.db")), server);
    QVERIFY2(copied.ok(), qPrintable(copied.error));
    QCOMPARE(copied.copied, 1);
    QCOMPARE(serverRows(db.conninfo(), QStringLiteral(
                 "SELECT station, local_id, card_number, holder_id, holder_name FROM issued_cards ORDER BY id")),
             (QStringList{QStringLiteral("前台|1|0A0B0C0D|42|李四"), QStringLiteral("前台|2|01020304|NULL|NULL"),
                          QStringLiteral("旧工作站|1|0F0F0F0F|NULL|NULL")}));
}

// The server's journal is filled by the stations' senders only.
void PgJournalStoreTest::serverStoreAddsNothing()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(prepareServer(db.conninfo()), QString());
    PgJournalStore store(db.conninfo());
    const JournalAppended appended = store.append(record("01020304", "x", "00000001", journalSuccess()));
    QVERIFY(!appended.ok());
    QVERIFY(!store.complete(1, record("01020304", "x", "00000001", journalSuccess())).ok());
    const JournalCount unfinished = store.countUnfinished();
    QVERIFY(unfinished.status.ok());
    QCOMPARE(unfinished.count, 0);
    QCOMPARE(serverRows(db.conninfo(), QStringLiteral("SELECT count(*) FROM issued_cards")), QStringList{"0"});
    // An empty journal is empty, not an error, except for an export.
    const JournalPage page = store.search({}, JournalCancel(), 10);
    QVERIFY(page.status.ok() && page.records.empty() && !page.more);
}

// A short text is matched against the distinct elevators, codes and
// outcomes; where a column holds more distinct values than are walked, its
// records are read instead, with the same answer.
void PgJournalStoreTest::filterBeyondTheWalkedValues()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(prepareServer(db.conninfo()), QString());
    std::vector<JournalRecord> records;
    for (int i = 1; i <= 5200; ++i)
        records.push_back(record("11111111", QStringLiteral("楼%1").arg(i), "00000001", journalSuccess()));
    records[99].elevator = QStringLiteral("楼 - 雅");
    records[4999].outcome = QStringLiteral("雅");
    QCOMPARE(sendToServer(db.conninfo(), records), QString());
    PgJournalStore store(db.conninfo());
    const std::pair<const char*, Ids> cases[] = {{"雅", {5000, 100}}, {"没有", {}}, {"楼5", Ids()}};
    for (const auto& [filter, expected] : cases) {
        Ids ids = expected;
        if (QByteArray(filter) == "楼5") {
            for (int i = 5200; i >= 1; --i)
                if (QString::number(i).startsWith(QLatin1Char('5')) && i != 100)
                    ids << i;
        }
        QString error;
        QCOMPARE(pagedIds(store, QString::fromUtf8(filter), 300, &error), ids);
        QCOMPARE(error, QString());
        QCOMPARE(store.count(QString::fromUtf8(filter), JournalCancel()).count, ids.size());
    }
}

void PgJournalStoreTest::unreachableServerSaysWhy()
{
    PgJournalStore store(QStringLiteral("host=/no-such-folder-for-morvanta connect_timeout=2"));
    QElapsedTimer t;
    t.start();
    const JournalPage page = store.search({}, JournalCancel(), 10);
    QVERIFY(!page.status.ok());
    QVERIFY2(page.status.error.contains(QStringLiteral("/no-such-folder-for-morvanta")), qPrintable(page.status.error));
    const JournalLookup last = store.lastSuccess(QStringLiteral("01020304"));
    QVERIFY(!last.error.isEmpty() && !last.record);
    QVERIFY(!store.exportRecords({}, [](JournalRecord&&) { return true; }, JournalCancel()).ok());
    QVERIFY(t.elapsed() < 10000);
}

// A search or a count the window no longer wants stops on the server, so the
// storage thread is free for the next one.
void PgJournalStoreTest::longStatementEndsWhenCancelled()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    pgsql::Connection c;
    QVERIFY(c.open(db.conninfo()));
    QElapsedTimer t;
    t.start();
    const pgsql::Result r = c.exec(QStringLiteral("SELECT pg_sleep($1)"), {20}, [&t] { return t.elapsed() > 200; });
    QVERIFY(!r.ok());
    QVERIFY2(t.elapsed() < 5000, "the statement ran on");
    QCOMPARE(r.sqlState(), QByteArray("57014"));   // query_canceled
    // The connection serves the next statement.
    const pgsql::Result next = c.exec(QStringLiteral("SELECT $1::int + 1"), {1}, [] { return false; });
    QVERIFY2(next.ok(), qPrintable(next.error()));
    QCOMPARE(next.int64(0, 0), 2);
}

// A login that may make tables but not extensions installs the schema; the
// filter then works without the trigram indexes.
void PgJournalStoreTest::schemaWithoutTrigramsStillSearches()
{
    PgTestDatabase first;   // makes the station role, which belongs to the whole server
    QVERIFY2(first.isValid(), qPrintable(first.error()));
    QCOMPARE(prepareServer(first.conninfo()), QString());
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    const QString login = db.name() + QStringLiteral("_maker");
    pgsql::Connection admin;
    QVERIFY(admin.open(db.conninfo()));
    // It may make roles (the schema's station role), not extensions: those
    // need the right to create in the database, which the owner has.
    QVERIFY2(admin.execScript("CREATE ROLE " + login.toLatin1() + " LOGIN CREATEROLE; GRANT CREATE, USAGE ON SCHEMA"
                              " public TO " + login.toLatin1()), qPrintable(admin.error()));
    {
        pgsql::Connection maker;
        QVERIFY2(maker.open(db.conninfoAs(login)), qPrintable(maker.error()));
        QCOMPARE(initServerDatabase(maker), QString());
    }
    QCOMPARE(serverRows(db.conninfo(), QStringLiteral("SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'")),
             QStringList{"0"});
    QCOMPARE(sendToServer(db.conninfo(), fixtureRecords()), QString());
    PgJournalStore store(db.conninfo());
    const JournalPage page = store.search({QStringLiteral("3号楼")}, JournalCancel(), 10);
    QVERIFY2(page.status.ok(), qPrintable(page.status.error));
    QCOMPARE(page.records.size(), size_t(2));
    admin.execScript("DROP OWNED BY " + login.toLatin1() + "; DROP ROLE " + login.toLatin1());
}

// A server made before the holder columns gains them, its records kept.
void PgJournalStoreTest::olderServerGainsHolderColumns()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(prepareServer(db.conninfo()), QString());
    pgsql::Connection admin;
    QVERIFY(admin.open(db.conninfo()));
    QVERIFY(admin.execScript("ALTER TABLE issued_cards DROP COLUMN holder_id, DROP COLUMN holder_name;"
                             " DELETE FROM morvanta_schema WHERE version = 2;"
                             " INSERT INTO issued_cards (local_id, at, station, operation, card_number, outcome)"
                             " VALUES (1, '2024-01-01 08:00:00', 'A', '乘梯卡', '01020304', '成功')"));
    QCOMPARE(initServerDatabase(admin), QString());
    QCOMPARE(serverRows(db.conninfo(), QStringLiteral("SELECT version FROM morvanta_schema ORDER BY version")),
             (QStringList{"1", "2"}));
    QCOMPARE(serverRows(db.conninfo(), QStringLiteral("SELECT card_number, holder_id, holder_name FROM issued_cards")),
             QStringList{"01020304|NULL|NULL"});
}

void PgJournalStoreTest::twoStationProcessesSendEachRecordOnce()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(prepareServer(db.conninfo()), QString());
    const int records = 120;
    QProcess a, b;
    for (auto [process, station] : {std::pair{&a, "前台"}, std::pair{&b, "物业办公室"}}) {
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QCoreApplication::applicationFilePath(),
                       {QLatin1String(kStationArg), QString::fromUtf8(station), db.conninfo(), QString::number(records)});
    }
    for (QProcess* p : {&a, &b}) {
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
    QCOMPARE(serverRows(db.conninfo(), QStringLiteral(
                 "SELECT station, count(*), count(DISTINCT local_id), min(local_id), max(local_id)"
                 " FROM issued_cards GROUP BY station ORDER BY station")),
             (QStringList{QStringLiteral("前台|120|120|1|120"), QStringLiteral("物业办公室|120|120|1|120")}));
    // The window's store sees both stations' records, each once, under the server's ids.
    PgJournalStore store(db.conninfo());
    QHash<QString, int> perStation;
    QSet<qint64> ids;
    QVERIFY(store.exportRecords({}, [&](JournalRecord&& r) {
        ++perStation[r.station];
        ids.insert(r.id);
        return true;
    }, JournalCancel()).ok());
    QCOMPARE(perStation.value(QStringLiteral("前台")), records);
    QCOMPARE(perStation.value(QStringLiteral("物业办公室")), records);
    QCOMPARE(ids.size(), 2 * records);
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String(kStationArg))
        return runStation(args.at(2), args.at(3), args.at(4).toInt());
    PgJournalStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pg_journal_store.moc"
