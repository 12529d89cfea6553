// The holder register through the HolderStore interface: the rules of add,
// modify and delete, the search, CSV import and export, and the storage
// thread, on real register files in a temporary folder and, built a second
// time with HOLDER_STORE_ON_SERVER, on the test run's PostgreSQL server.
// Cases about the file alone (tables an older register gains, locks, a moved
// file) run on the file; cases about the server (two stations, the station
// role, a server away) on the server.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <sqlite3.h>

#include "common/verified_file.h"
#include "holders/holder_csv.h"
#include "holders/holder_storage.h"
#include "holders/sqlite_holder_store.h"
#include "tests/registry/registry_test_util.h"
#ifdef HOLDER_STORE_ON_SERVER
#include <atomic>
#include <thread>

#include "holders/holder_list_model.h"
#include "holders/pg_holder_store.h"
#include "pgsql/pg_connection.h"
#include "registry/pg_register.h"
#include "tests/support/pg_test_server.h"
#endif
#ifdef Q_OS_UNIX
#include "tests/support/full_disk.h"
#endif
#include "tests/support/test_support.h"

namespace {

// This file name is used by every file-backend case and is looked for in error reasons.
const QString kRegister = QStringLiteral("kavrolin.db");

Holder holder(const QString& name, const QString& building = {}, const QString& unit = {},
              const QString& room = {}, const QString& phone = {}, const QString& note = {})
{
    // Only the given fields are set. The id keeps its default, so the store assigns one on add.
    Holder h;
    h.name = name;
    h.building = building;
    h.unit = unit;
    h.room = room;
    h.phone = phone;
    h.note = note;
    return h;
}

HolderCard card(const QString& number, qint64 holderId, CardStatus status)
{
    HolderCard c;
    c.cardNumber = number;
    c.holderId = holderId;
    c.status = status;
    return c;
}

// The names a search finds, in list order.
QStringList namesFound(HolderStore& store, const QString& text)
{
    // A limit of 1000 is more than any list here, so the first page holds every match.
    const HolderSearch found = store.search(parseHolderQuery(text), 1000);
    QStringList names;
    if (!found.status.ok())
        return {QStringLiteral("<failed: %1>").arg(found.status.reason)};
    for (const HolderEntry& e : found.firstPage)
        names << e.holder.name;
    return names;
}

// Name, building, unit, room, phone and note of every holder, in list order.
QStringList holderValues(HolderStore& store)
{
    QStringList rows;
    // The callback returns true to go on to the next holder.
    store.forEachHolder([&rows](const Holder& h) {
        // Empty fields leave bars side by side: a holder with only a name and the address 3, 1,
        // 502 gives "name|3|1|502||".
        rows << QStringList{h.name, h.building, h.unit, h.room, h.phone, h.note}.join(QLatin1Char('|'));
        return true;
    });
    return rows;
}

// A register of the backend under test, empty at first, with what the cases
// need to see or do behind the store's back.
class Backend {
public:
    virtual ~Backend() = default;
    // Empty when the register is ready, else why not.
    virtual QString problem() const = 0;
    virtual std::unique_ptr<HolderStore> store() const = 0;
    // "card_number|holder_id|status" of every card, by number; NULL for no holder.
    virtual QStringList cardRows() const = 0;
    // Makes the storage refuse to add a holder of this name, with "refused by
    // trigger"; an empty name ends that.
    virtual bool refuseHolderNamed(const QString& name) const = 0;
};

#ifdef HOLDER_STORE_ON_SERVER
// Every row of a query's first column.
QStringList queryColumn(const QString& conninfo, const QString& sql)
{
    pgsql::Connection c;
    if (!c.open(conninfo))
        return {QStringLiteral("<%1>").arg(c.error())};
    const pgsql::Result r = c.exec(sql);
    if (!r.ok())
        return {QStringLiteral("<%1>").arg(r.error())};
    QStringList rows;
    for (int i = 0; i < r.rows(); ++i)
        rows << r.text(i, 0);
    return rows;
}

bool execOnServer(const QString& conninfo, const QByteArray& sql)
{
    pgsql::Connection c;
    // This is true only if both the connection and the whole script succeed.
    return c.open(conninfo) && c.execScript(sql);
}

class ServerBackend : public Backend {
public:
    ServerBackend()
    {
        // problem_ stays empty only when the test database is valid, the admin connection opens
        // and initServerDatabase returns empty text.
        if (!db_.isValid()) {
            problem_ = db_.error();
            return;
        }
        pgsql::Connection admin;
        if (!admin.open(db_.conninfo()))
            problem_ = admin.error();
        else
            problem_ = initServerDatabase(admin);
    }
    QString problem() const override { return problem_; }
    std::unique_ptr<HolderStore> store() const override { return std::make_unique<PgHolderStore>(conninfo()); }
    QStringList cardRows() const override
    {
        // coalesce writes a missing holder as NULL, matching what quote() gives on the file
        // backend.
        return queryColumn(conninfo(), QStringLiteral("SELECT card_number || '|' || coalesce(holder_id::text, 'NULL')"
                                                      " || '|' || status FROM cards ORDER BY card_number"));
    }
    bool refuseHolderNamed(const QString& name) const override
    {
        // An empty name drops the trigger. CREATE TRIGGER here has no OR REPLACE, so refusing a
        // second name needs this call first.
        if (name.isEmpty())
            return execOnServer(conninfo(), "DROP TRIGGER refuse ON card_holders");
        // The trigger raises before inserting a row with exactly this name, so the store's insert
        // fails with the text "refused by trigger".
        return execOnServer(conninfo(), QStringLiteral(
            "CREATE OR REPLACE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF NEW.name = '%1' THEN RAISE EXCEPTION 'refused by trigger'; END IF; RETURN NEW; END $$;"
            "CREATE TRIGGER refuse BEFORE INSERT ON card_holders FOR EACH ROW EXECUTE FUNCTION refuse();")
            .arg(name).toUtf8());
    }
    QString conninfo() const { return db_.conninfo(); }
    const PgTestDatabase& database() const { return db_; }

private:
    PgTestDatabase db_;
    QString problem_;
};
using TestedBackend = ServerBackend;
#else
// The CREATE texts of the holder tables and their indexes, by name.
QStringList holderSchema(const QString& dbPath)
{
    QStringList rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    // The file is opened read-only, so a missing file is not created; any failure gives an empty
    // list.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT name || ': ' || sql FROM sqlite_master WHERE tbl_name IN "
                               "('card_holders', 'cards') AND sql IS NOT NULL ORDER BY name",
                           -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    // Finalize and close accept null handles, so they run even when open or prepare failed.
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rows;
}

// "card_number|holder_id|status" of every card, by number.
QStringList cardRows(const QString& dbPath)
{
    QStringList rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT card_number || '|' || quote(holder_id) || '|' || status FROM cards "
                               "ORDER BY card_number", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rows;
}


class FileBackend : public Backend {
public:
    // createRegister makes an empty register in a new temporary folder, and ready_ records whether
    // it worked.
    FileBackend() { ready_ = dir_.createRegister(); }
    QString problem() const override { return ready_ ? QString() : QStringLiteral("no register file"); }
    std::unique_ptr<HolderStore> store() const override { return std::make_unique<SqliteHolderStore>(path()); }
    QStringList cardRows() const override { return ::cardRows(path()); }
    bool refuseHolderNamed(const QString& name) const override
    {
        if (name.isEmpty())
            return execOnFile(path(), QStringLiteral("DROP TRIGGER refuse"));
        // The WHEN clause limits the trigger to that one name, and RAISE(ABORT) fails the
        // statement with the given message.
        return execOnFile(path(), QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON card_holders WHEN NEW.name = "
                                                 "'%1' BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;").arg(name));
    }
    QString path() const { return dir_.file(kRegister); }

private:
    ProgramDir dir_;
    bool ready_ = false;
};

using TestedBackend = FileBackend;
#endif

// A new empty register of the backend under test, or the test fails.
#define NEW_BACKEND(name)                                              \
    TestedBackend name;                                                \
    QVERIFY2(name.problem().isEmpty(), qPrintable(name.problem()))

} // namespace

// searched_ is built once in initTestCase, so every search row reads the same six holders.
class HolderStoreTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestedBackend> searched_;   // the holders every search case looks through
private slots:
    void initTestCase();
    // Either backend.
    void addModifyDeleteRules();
    void search_data();
    void search();
    void importIsAllOrNone();
    void exportGoesRoundUnchanged();
    void storageAnswersOnTheCallersThreadInOrder();
    void closingFinishesQueuedWrites();
#ifndef HOLDER_STORE_ON_SERVER
    // The register file.
    void olderRegisterGainsTheTablesAndKeepsItsElevators();
    void missingRegisterIsNeverCreated();
    void deletedAndChangedValuesLeaveNoTraceInTheFile();
    void csvRecords_data();
    void csvRecords();
    void exportFailureLeavesTheOldFile();
    void lockedRegisterIsWaitedForOffTheCallersThread();
    void movedRegisterIsNoticed();
#else
    // The server, shared by stations.
    void aChangeAtOneStationIsSeenAtAnother();
    void theStationRoleMayChangeHoldersAndCards();
    void stationsImportingTheSameFileAddEachHolderOnce();
    void anotherStationsChangeRefreshesTheList();
    void aServerAwayIsSaidWithItsReason();
#endif
};

void HolderStoreTest::initTestCase()
{
    searched_ = std::make_unique<TestedBackend>();
    QVERIFY2(searched_->problem().isEmpty(), qPrintable(searched_->problem()));
    // The six holders are imported in one call. Several share 3-1-502, one has no address, and one
    // has an underscore in the name, for the search rows.
    QVERIFY(searched_->store()->importHolders({holder(QStringLiteral("张三"), "12", "1", "1502", "010-6666"),
                                 holder(QStringLiteral("李四"), "3", "1", "502", "13800001234", "VIP"),
                                 holder(QStringLiteral("王五"), "3", "2", "502"),
                                 holder(QStringLiteral("Anna Wu"), "B", "1", "1"),
                                 holder(QStringLiteral("李小龙"), "3", "1", "502", "13900005678"),
                                 holder(QStringLiteral("赵_六"))})
                .status.ok());
}

#ifndef HOLDER_STORE_ON_SERVER
void HolderStoreTest::olderRegisterGainsTheTablesAndKeepsItsElevators()
{
    ProgramDir dir;
    // The register as a version without holders made it.
    const QString older = dir.file(QStringLiteral("older.db"));
    {
        // The older register is built by hand with the elevator table only.
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(older.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "CREATE TABLE kavrolin (id INTEGER PRIMARY KEY AUTOINCREMENT, lh TEXT, dy TEXT, "
                              "dtmc TEXT, dtm TEXT, `by` INTEGER, yxlc TEXT);"
                              "INSERT INTO kavrolin (lh, dy, dtmc, dtm, `by`, yxlc) VALUES "
                              "('1', '1', '东梯', '10000000', 1, '-1,1,2'), ('2', '1', '西梯', '01000000', 2, '1,2,3');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close_v2(db);
    }
    const QStringList elevators = dumpRegister(older);
    QCOMPARE(elevators.size(), 2);
    // Before the store opens, there are no holder tables.
    QVERIFY(holderSchema(older).isEmpty());

    SqliteHolderStore store(older);
    // Opening adds the holder tables and leaves the elevator rows as they were.
    const HolderStatus opened = store.open();
    QVERIFY2(opened.ok(), qPrintable(opened.reason));
    QCOMPARE(dumpRegister(older), elevators);

    // The same tables as a new register gets from the set-up's schema.
    QVERIFY(dir.createRegister());
    const QStringList fresh = holderSchema(dir.file(kRegister));
    // Six entries means the two tables and their indexes, by the query over both tables.
    QCOMPARE(fresh.size(), 6);
    // The CREATE texts are identical, so an upgraded register matches a new one exactly.
    QCOMPARE(holderSchema(older), fresh);

    // And they work: a holder goes in and comes back.
    QVERIFY(store.add(holder(QStringLiteral("李四"), "3", "1", "502")).status.ok());
    QCOMPARE(namesFound(store, QString()), QStringList{QStringLiteral("李四")});
    QCOMPARE(dumpRegister(older), elevators);
}
#endif

#ifndef HOLDER_STORE_ON_SERVER
void HolderStoreTest::missingRegisterIsNeverCreated()
{
    ProgramDir dir;
    const QString path = dir.file(kRegister);
    SqliteHolderStore store(path);
    // With no register file, add fails with a reason naming the file and creates nothing.
    const HolderAdded added = store.add(holder(QStringLiteral("李四")));
    QCOMPARE(added.status.code, HolderCode::Failed);
    QVERIFY2(added.status.reason.contains(QStringLiteral("kavrolin.db")), qPrintable(added.status.reason));
    QVERIFY(!QFile::exists(path));
    // A search fails the same way and also leaves no file behind.
    QCOMPARE(store.search(parseHolderQuery(QString()), 10).status.code, HolderCode::Failed);
    QVERIFY(!QFile::exists(path));
}
#endif

void HolderStoreTest::addModifyDeleteRules()
{
    NEW_BACKEND(backend);
    const std::unique_ptr<HolderStore> owned = backend.store();
    HolderStore& store = *owned;

    // A name of spaces alone counts as no name.
    QCOMPARE(store.add(holder(QStringLiteral("  "), "3")).status.code, HolderCode::NoName);
    // A lone high surrogate, 0xD800, is not valid text and is refused as BadText.
    QCOMPARE(store.add(holder(QStringLiteral("李") + QChar(0xD800))).status.code, HolderCode::BadText);

    const HolderAdded li = store.add(holder(QStringLiteral("李四"), "3", "1", "502", "13800001234", "业主"));
    QVERIFY2(li.status.ok(), qPrintable(li.status.reason));
    const HolderAdded wang = store.add(holder(QStringLiteral("王五"), "3", "1", "502"));
    // Ids rise with each add.
    QVERIFY(wang.id > li.id);
    // The list is ordered by address and then by name; equal addresses leave the earlier-added
    // holder first here.
    QCOMPARE(holderValues(store), (QStringList{"李四|3|1|502|13800001234|业主", "王五|3|1|502||"}));
    const HolderSearch all = store.search(parseHolderQuery(QString()), 10);
    // createdAt is filled by the store, not by the caller.
    QVERIFY(!all.firstPage.first().holder.createdAt.isEmpty());

    // Modify: every value; a blank name or a holder gone is refused.
    Holder changed = holder(QStringLiteral("李四"), "3", "2", "601", "13900005678", QString());
    changed.id = li.id;
    QVERIFY(store.modify(changed).ok());
    // After the change, 3-2-601 sorts after 3-1-502, so the two holders swap places.
    QCOMPARE(holderValues(store), (QStringList{"王五|3|1|502||", "李四|3|2|601|13900005678|"}));
    changed.name = QString();
    QCOMPARE(store.modify(changed).code, HolderCode::NoName);
    Holder ghost = holder(QStringLiteral("赵六"));
    ghost.id = 9999;
    QCOMPARE(store.modify(ghost).code, HolderCode::NotFound);

    // Cards: numbers as the journal writes them, for holders on record.
    QCOMPARE(store.putCards({card(QStringLiteral("1a2b3c4d"), li.id, CardStatus::InUse)}).code,
             HolderCode::BadCardNumber);
    // Holder id 9999 is not on record, so the card is refused as NotFound.
    QCOMPARE(store.putCards({card(QStringLiteral("1A2B3C4D"), 9999, CardStatus::InUse)}).code,
             HolderCode::NotFound);
    // A number given twice in one call: the later stands.
    QVERIFY(store.putCards({card(QStringLiteral("1A2B3C4D"), li.id, CardStatus::Lost),
                            card(QStringLiteral("0A0B0C0D"), li.id, CardStatus::Replaced),
                            card(QStringLiteral("1A2B3C4D"), li.id, CardStatus::InUse)})
                .ok());
    // Two cards remain: the third entry replaced the first for the same number, leaving 1A2B3C4D
    // in use.
    const HolderPage page = store.holders({li.id});
    QCOMPARE(page.entries.size(), 1);
    QCOMPARE(page.entries.first().cards.size(), 2);
    // A card looked up by its number, in any case, names its holder.
    const HolderCardFound found = store.findCard(QStringLiteral("1a2b3c4d"));
    QVERIFY(found.status.ok() && found.card && found.holder);
    QCOMPARE(found.card->status, CardStatus::InUse);
    QCOMPARE(found.holder->name, QStringLiteral("李四"));
    const HolderCardFound unknown = store.findCard(QStringLiteral("FFFFFFFF"));
    // An unknown number is not an error: the status is ok and both parts are empty.
    QVERIFY(unknown.status.ok() && !unknown.card && !unknown.holder);
    // Two characters are not a card number.
    QCOMPARE(store.findCard(QStringLiteral("12")).status.code, HolderCode::BadCardNumber);

    // A card in use keeps its holder; once it is lost, the holder may go.
    const HolderStatus refused = store.remove(li.id);
    QCOMPARE(refused.code, HolderCode::CardsInUse);
    QCOMPARE(refused.reason, QStringLiteral("1A2B3C4D"));
    QCOMPARE(holderValues(store).size(), 2);
    QVERIFY(store.putCards({card(QStringLiteral("1A2B3C4D"), li.id, CardStatus::Lost)}).ok());
    QVERIFY(store.remove(li.id).ok());
    QCOMPARE(holderValues(store), QStringList{"王五|3|1|502||"});
    // The cards stay on record with their status, held by nobody.
    QCOMPARE(backend.cardRows(), (QStringList{"0A0B0C0D|NULL|已补卡", "1A2B3C4D|NULL|挂失"}));
    const HolderCardFound orphan = store.findCard(QStringLiteral("1A2B3C4D"));
    QVERIFY(orphan.card && !orphan.card->holderId && !orphan.holder);
    // Removing a second time finds nobody.
    QCOMPARE(store.remove(li.id).code, HolderCode::NotFound);

    // An id is never given again: old records naming it keep naming the holder who had it.
    const HolderAdded next = store.add(holder(QStringLiteral("孙七")));
    // The new id is above wang's, which was already above li's removed id, so no id is reused.
    QVERIFY(next.id > wang.id);
}

#ifndef HOLDER_STORE_ON_SERVER
void HolderStoreTest::deletedAndChangedValuesLeaveNoTraceInTheFile()
{
    ProgramDir dir;
    QVERIFY(dir.createRegister());
    const QString path = dir.file(kRegister);
    SqliteHolderStore store(path);
    // Enough holders that the deleted one shares its page with others.
    QList<Holder> others;
    // Twenty other holders make the deleted one share storage with live rows, so its bytes must be
    // overwritten, not merely unlinked.
    for (int i = 0; i < 20; ++i)
        others << holder(QStringLiteral("住户%1").arg(i), "1", "1", QString::number(100 + i));
    QVERIFY(store.importHolders(others).status.ok());
    const HolderAdded gone = store.add(holder(QStringLiteral("钱八"), "2", "1", "301", "13712345678",
                                              QStringLiteral("备用钥匙在门卫QX9")));
    const HolderAdded moved = store.add(holder(QStringLiteral("周九"), "2", "1", "302", "13687654321"));
    QVERIFY(gone.status.ok() && moved.status.ok());
    // This reads the raw bytes of the database file, not the store.
    auto fileHas = [&path](const QString& text) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8());
    };
    QVERIFY(fileHas(QStringLiteral("13712345678")));
    QVERIFY(fileHas(QStringLiteral("13687654321")));

    QVERIFY(store.remove(gone.id).ok());
    Holder changed = holder(QStringLiteral("周九"), "2", "1", "302", "13500000000");
    changed.id = moved.id;
    QVERIFY(store.modify(changed).ok());

    // After the remove and the modify, neither the old phones nor the note appear anywhere in the
    // file.
    QVERIFY(!fileHas(QStringLiteral("13712345678")));
    QVERIFY(!fileHas(QStringLiteral("备用钥匙在门卫QX9")));
    QVERIFY(!fileHas(QStringLiteral("13687654321")));
    QVERIFY(fileHas(QStringLiteral("13500000000")));
}
#endif

void HolderStoreTest::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    // List order: building, unit and room, numbers by value ("3" before "12"),
    // then the name; a holder without an address first.
    QTest::newRow("everyone") << QString() << QStringList{"赵_六", "李四", "李小龙", "王五", "张三", "Anna Wu"};
    QTest::newRow("part of a name") << QStringLiteral("李") << QStringList{"李四", "李小龙"};
    QTest::newRow("latin letters in any case") << QStringLiteral("aNNa") << QStringList{"Anna Wu"};
    // "3-1-502" is read as building, unit and room.
    QTest::newRow("room") << QStringLiteral("3-1-502") << QStringList{"李四", "李小龙"};
    QTest::newRow("room, other separators") << QStringLiteral(" 3/1 502 ") << QStringList{"李四", "李小龙"};
    QTest::newRow("building and unit") << QStringLiteral("3-2") << QStringList{"王五"};
    // A room number alone must match exactly: "1502" does not match "502".
    QTest::newRow("room number alone, exactly") << QStringLiteral("502") << QStringList{"李四", "李小龙", "王五"};
    // The last digits of a phone find its holder.
    QTest::newRow("end of a phone") << QStringLiteral("5678") << QStringList{"李小龙"};
    QTest::newRow("phone with a dash") << QStringLiteral("010-6666") << QStringList{"张三"};
    // An underscore matches only itself, not any single character.
    QTest::newRow("wildcards are plain characters") << QStringLiteral("_") << QStringList{"赵_六"};
    QTest::newRow("notes are not searched") << QStringLiteral("VIP") << QStringList{};
    QTest::newRow("nobody") << QStringLiteral("孙") << QStringList{};
}

void HolderStoreTest::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QCOMPARE(namesFound(*searched_->store(), text), names);
}

#ifndef HOLDER_STORE_ON_SERVER
void HolderStoreTest::csvRecords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("records");   // "line: field|field|…"; "!line" for an unclosed quote

    // The trailing comma gives a final empty field, six fields in all.
    QTest::newRow("empty fields keep their place")
        << QStringLiteral("李四,,1,,138,\r\n") << QStringList{"1: 李四||1||138|"};
    QTest::newRow("blanks trimmed, blank lines passed over")
        << QStringLiteral(" 李四 , 3 \n\n   \r\n王五,4") << QStringList{"1: 李四|3", "4: 王五|4"};
    QTest::newRow("quoted comma, quote and line break")
        << QStringLiteral("\"李,四\",\"说\"\"好\"\"\",\"一\r\n二\"\n王五") << QStringList{"1: 李,四|说\"好\"|一\r\n二", "3: 王五"};
    QTest::newRow("quoted blanks kept") << QStringLiteral("\" 李四 \",\"\"") << QStringList{"1:  李四 |"};
    // Each expected field shows which leading apostrophes go. One is removed before =, + and @,
    // and one of the three before "=1". Before "-1", "'x" and "a" the apostrophe stays.
    QTest::newRow("spreadsheet guard taken off, where the export puts it")
        << QStringLiteral("'=SUM(A1),'+86 138,'@x,'''=1,'-1,''x,'a")
        << QStringList{"1: =SUM(A1)|+86 138|@x|''=1|'-1|''x|'a"};
    // The unclosed quote is reported with the line its record started on, 2.
    QTest::newRow("unclosed quote named by its line")
        << QStringLiteral("李四\n王五,\"3\n4") << QStringList{"1: 李四", "!2"};
    // A CR without an LF still ends a record.
    QTest::newRow("lone CR ends a line") << QStringLiteral("a\rb") << QStringList{"1: a", "2: b"};
}
#endif

#ifndef HOLDER_STORE_ON_SERVER
void HolderStoreTest::csvRecords()
{
    QFETCH(QString, text);
    QFETCH(QStringList, records);
    QStringList got;
    // The cursor and line number carry over from call to call, and each read sets line to the
    // record's first line.
    CsvCursor at;
    QStringList fields;
    int line = 0;
    while (true) {
        // fields is overwritten on every call.
        const CsvRecordRead read = readCsvRecord(text, at, fields, line);
        if (read == CsvRecordRead::End)
            break;
        if (read == CsvRecordRead::UnclosedQuote) {
            got << QStringLiteral("!%1").arg(line);
            break;
        }
        got << QStringLiteral("%1: %2").arg(line).arg(fields.join(QLatin1Char('|')));
    }
    QCOMPARE(got, records);
}
#endif

void HolderStoreTest::importIsAllOrNone()
{
    // This folder holds the CSV files, and the backend keeps its own register elsewhere.
    ProgramDir dir;   // the files read
    NEW_BACKEND(backend);
    const std::unique_ptr<HolderStore> owned = backend.store();
    HolderStore& store = *owned;
    QVERIFY(store.add(holder(QStringLiteral("原有"), "1", "1", "101")).status.ok());
    const QStringList before = holderValues(store);

    struct Case {
        const char* tag;
        QByteArray bytes;
        HolderCsvProblem problem;
        int line;
    };
    const Case refused[] = {
        {"no name on line 4", "姓名,楼号,单元,房号,电话,备注\r\n李四,3,1,502,,\r\n王五,3,1,503\r\n,3,1,504,138,\r\n", HolderCsvProblem::NoName, 4},
        {"seven columns", "李四,3,1,502,138,备注,多余\n", HolderCsvProblem::TooManyFields, 1},
        {"quote left open", "李四,3,1,502\n王五,\"3,1\n", HolderCsvProblem::UnclosedQuote, 2},
        {"header only", "姓名,楼号,单元,房号,电话,备注\r\n,,,,,\r\n", HolderCsvProblem::NoHolders, 0},
    };
    for (const Case& c : refused) {
        QVERIFY(dir.writeFile(QStringLiteral("in.csv"), c.bytes));
        const HolderCsvImport result = importHolderCsv(store, dir.file(QStringLiteral("in.csv")));
        QVERIFY2(result.problem == c.problem, c.tag);
        QVERIFY2(result.line == c.line, c.tag);
        // Each refused file leaves the register exactly as before, with no partial rows.
        QVERIFY2(holderValues(store) == before, c.tag);
    }

    // The store refuses a row half-way: what went in before it goes too.
    QVERIFY(backend.refuseHolderNamed(QStringLiteral("坏")));
    // The third row is refused after two rows were accepted.
    QVERIFY(dir.writeFile(QStringLiteral("in.csv"), "李四,3\n王五,3\n坏,3\n"));
    const HolderCsvImport failed = importHolderCsv(store, dir.file(QStringLiteral("in.csv")));
    QCOMPARE(failed.problem, HolderCsvProblem::StoreFailed);
    QVERIFY2(failed.reason.contains(QStringLiteral("refused by trigger")), qPrintable(failed.reason));
    // The two rows accepted before the refusal are undone too.
    QCOMPARE(holderValues(store), before);
    // The trigger is dropped so that later imports go through.
    QVERIFY(backend.refuseHolderNamed(QString()));

    const HolderCsvImport missing = importHolderCsv(store, dir.file(QStringLiteral("none.csv")));
    QCOMPARE(missing.problem, HolderCsvProblem::FileUnreadable);
    QVERIFY(!missing.reason.isEmpty());

    // A good file, saved as UTF-16 by a spreadsheet: every line; a second
    // import, and a line equal to a holder on record, add nobody.
    const QString good = QStringLiteral("姓名,楼号,单元,房号,电话,备注\r\n李四,3,1,502,13800001234,\"业主,车位12\"\r\n"
                                        "王五,3,1,,,\r\n原有,1,1,101,,\r\n王五,3,1,,,\r\n");
    // FF FE is the UTF-16 little-endian byte order mark. Each character then goes low byte first;
    // every character here fits in one unit.
    QByteArray utf16("\xFF\xFE");
    for (QChar c : good)
        utf16 += char(c.unicode() & 0xFF), utf16 += char(c.unicode() >> 8);
    QVERIFY(dir.writeFile(QStringLiteral("in.csv"), utf16));
    const HolderCsvImport imported = importHolderCsv(store, dir.file(QStringLiteral("in.csv")));
    QVERIFY(imported.ok());
    // Two holders are added. Two lines count as already there: the holder on record and a line
    // repeated within the file.
    QCOMPARE(imported.added, 2);
    QCOMPARE(imported.alreadyThere, 2);
    QCOMPARE(holderValues(store), (QStringList{"原有|1|1|101||", "王五|3|1|||", "李四|3|1|502|13800001234|业主,车位12"}));
    const HolderCsvImport again = importHolderCsv(store, dir.file(QStringLiteral("in.csv")));
    QCOMPARE(again.added, 0);
    QCOMPARE(holderValues(store).size(), 3);
}

void HolderStoreTest::exportGoesRoundUnchanged()
{
    ProgramDir dir;   // the file written
    NEW_BACKEND(backend);
    const std::unique_ptr<HolderStore> owned = backend.store();
    HolderStore& store = *owned;
    // The values hold quotes, commas, line breaks, leading formula characters, leading apostrophes
    // and blanks around the building.
    const QList<Holder> awkward = {
        holder(QStringLiteral("李四"), "3", "1", "502", "+86 138 0000 1234", QStringLiteral("说\"好\",再议")),
        holder(QStringLiteral("=HYPERLINK(\"x\")"), "3", "1", "-1", "@home", QStringLiteral("第一行\r\n第二行")),
        holder(QStringLiteral("'王五"), " 4 ", QString(), QString(), QString(), QStringLiteral("'=1")),
    };
    QVERIFY(store.importHolders(awkward).status.ok());
    const QString csv = dir.file(QStringLiteral("out.csv"));
    const HolderCsvExport written = exportHolderCsv(store, csv);
    QVERIFY2(written.ok(), qPrintable(written.reason));
    QCOMPARE(written.count, 3);

    const QByteArray bytes = dir.readFile(QStringLiteral("out.csv"));
    // The export starts with the UTF-8 byte order mark and then the header line.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.mid(3).startsWith(QStringLiteral("姓名,楼号,单元,房号,电话,备注\r\n").toUtf8()));
    // No cell a spreadsheet would run: every formula character sits behind the guard.
    QVERIFY(bytes.contains(QStringLiteral("\"'=HYPERLINK(\"\"x\"\")\"").toUtf8()));
    QVERIFY(bytes.contains("'+86 138 0000 1234"));
    QVERIFY(bytes.contains("'@home"));

    NEW_BACKEND(other);
    const std::unique_ptr<HolderStore> copyOwned = other.store();
    HolderStore& copy = *copyOwned;
    const HolderCsvImport read = importHolderCsv(copy, csv);
    QVERIFY(read.ok());
    QCOMPARE(read.added, 3);
    // Reading the export back gives the same values, apostrophes and blanks included.
    QCOMPARE(holderValues(copy), holderValues(store));
}

#ifndef HOLDER_STORE_ON_SERVER
void HolderStoreTest::exportFailureLeavesTheOldFile()
{
    ProgramDir dir;
    QVERIFY(dir.createRegister());
    SqliteHolderStore store(dir.file(kRegister));
    QList<Holder> many;
    // 3000 rows make a CSV well over the 50000 bytes allowed when no small disk can be mounted.
    for (int i = 0; i < 3000; ++i)
        many << holder(QStringLiteral("住户%1").arg(i), "1", "1", QString::number(i), QStringLiteral("1380000%1").arg(i));
    QVERIFY(store.importHolders(many).status.ok());

    // A full disk, or where none can be mounted, writes that fail as on one.
    ProgramDir out;
    QVERIFY(out.writeFile(QStringLiteral("out.csv"), "old"));
    HolderCsvExport full;
    {
#ifdef Q_OS_UNIX
        // On Unix the if covers only the next line, so the injected failure is set only when no
        // disk was mounted; elsewhere it is always set.
        FullDisk disk(out.path());
        if (!disk.mounted())
#endif
            verified_file_testing::failWritesAfter(50000);
        full = exportHolderCsv(store, out.file(QStringLiteral("out.csv")));
        // -1 turns the injected failure off before any check can return early.
        verified_file_testing::failWritesAfter(-1);
        // These checks run inside the block, while the small disk is still mounted.
        QCOMPARE(out.readFile(QStringLiteral("out.csv")), QByteArray("old"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"out.csv"});
    }
    // Either kind of full disk is reported as a file failure with "No space left".
    QCOMPARE(full.failure, HolderCsvExport::Failure::File);
    QVERIFY2(full.reason.contains(QStringLiteral("No space left")), qPrintable(full.reason));

    // A missing folder is also reported as a file failure, with a reason.
    const HolderCsvExport nowhere = exportHolderCsv(store, dir.file(QStringLiteral("no/such/folder.csv")));
    QCOMPARE(nowhere.failure, HolderCsvExport::Failure::File);
    QVERIFY(!nowhere.reason.isEmpty());
}
#endif

void HolderStoreTest::storageAnswersOnTheCallersThreadInOrder()
{
    NEW_BACKEND(backend);
    // The storage takes the store and runs it on a thread of its own, answering callbacks on the
    // caller's thread.
    HolderStorage storage(backend.store());
    QSignalSpy changed(&storage, &HolderStorage::changed);
    QObject context;
    QThread* storeThread = nullptr;
    // This run only records which thread the store runs on; it has no callback.
    storage.run<int>([&storeThread](HolderStore&) {
        storeThread = QThread::currentThread();
        return 0;
    }, &context, nullptr);

    QList<qint64> ids;
    bool allOnCaller = true;
    for (int i = 0; i < 20; ++i) {
        storage.add(holder(QStringLiteral("住户%1").arg(i)), &context, [&](const HolderAdded& added) {
            allOnCaller = allOnCaller && QThread::currentThread() == qApp->thread();
            // changed() comes first, so a list reading again already sees this holder.
            allOnCaller = allOnCaller && changed.size() == ids.size() + 1;
            ids << added.id;
        });
    }
    QTRY_COMPARE(ids.size(), 20);
    QVERIFY(storeThread && storeThread != qApp->thread());
    QVERIFY(allOnCaller);
    // Ascending ids show the adds ran in the order they were queued.
    QVERIFY(std::is_sorted(ids.cbegin(), ids.cend()));

    // A refused write changes nothing; an answer for a context gone is dropped.
    bool refused = false;
    // An empty name is refused as NoName, and no changed signal follows.
    storage.add(holder(QString()), &context, [&](const HolderAdded& r) { refused = r.status.code == HolderCode::NoName; });
    QTRY_VERIFY(refused);
    QCOMPARE(changed.size(), 20);
    bool called = false;
    {
        QObject gone;
        // The context is destroyed before the answer can come, so this callback must never run.
        storage.search(parseHolderQuery(QString()), 10, &gone, [&](const HolderSearch&) { called = true; });
    }
    bool after = false;
    // A later search answering shows the earlier one has finished, so called staying false means
    // its answer was dropped.
    storage.search(parseHolderQuery(QString()), 10, &context, [&](const HolderSearch& s) { after = s.ids.size() == 20; });
    QTRY_VERIFY(after);
    QVERIFY(!called);
}

void HolderStoreTest::closingFinishesQueuedWrites()
{
    NEW_BACKEND(backend);
    {
        // The storage is destroyed at the end of this block with up to 30 adds queued, and all of
        // them must be done.
        HolderStorage storage(backend.store());
        for (int i = 0; i < 30; ++i)
            storage.add(holder(QStringLiteral("住户%1").arg(i)), &storage, nullptr);
    }
    // A new store on the same register reads all 30 holders.
    QCOMPARE(holderValues(*backend.store()).size(), 30);
}

#ifndef HOLDER_STORE_ON_SERVER
void HolderStoreTest::lockedRegisterIsWaitedForOffTheCallersThread()
{
    ProgramDir dir;
    QVERIFY(dir.createRegister());
    const QString path = dir.file(kRegister);
    HolderStorage storage(std::make_unique<SqliteHolderStore>(path));
    bool opened = false;
    // This first search opens the register, so the wait below is for the lock alone.
    storage.search(parseHolderQuery(QString()), 1, &storage, [&](const HolderSearch& s) { opened = s.status.ok(); });
    QTRY_VERIFY(opened);

    // Another program holds the file's write lock for a while.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // BEGIN EXCLUSIVE on a second connection holds the write lock until COMMIT.
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::optional<HolderAdded> added;
    storage.add(holder(QStringLiteral("李四")), &storage, [&](const HolderAdded& r) { added = r; });
    // The caller's event loop keeps running while the store waits.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks]() { ++ticks; });
    ticker.start(10);
    // After 400 ms the add has no answer, yet the 10 ms timer fired at least 10 times, so the main
    // loop kept running.
    QTest::qWait(400);
    QVERIFY(!added);
    QVERIFY(ticks >= 10);
    QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(other);

    // After the commit the queued add goes through.
    QTRY_VERIFY(added.has_value());
    QVERIFY2(added->status.ok(), qPrintable(added->status.reason));
}
#endif

#ifndef HOLDER_STORE_ON_SERVER
void HolderStoreTest::movedRegisterIsNoticed()
{
    ProgramDir dir;
    QVERIFY(dir.createRegister());
    const QString path = dir.file(kRegister);
    SqliteHolderStore store(path);
    QVERIFY(store.add(holder(QStringLiteral("李四"))).status.ok());

    // Moved away: nothing is written where nobody will look, and nothing is created.
    const QString aside = dir.file(QStringLiteral("aside.db"));
    // A copy is taken while the first holder is in it; it is put back in place later.
    QVERIFY(QFile::copy(path, dir.file(QStringLiteral("backup.db"))));
    QVERIFY(QFile::rename(path, aside));
    // The store neither writes to the moved file nor creates a new one at the old path.
    QCOMPARE(store.add(holder(QStringLiteral("王五"))).status.code, HolderCode::Failed);
    QVERIFY(!QFile::exists(path));
    // The moved file still holds only the first holder.
    QCOMPARE(holderValues(*std::make_unique<SqliteHolderStore>(aside)), QStringList{"李四|||||"});

    // A backup put in its place is the register from then on.
    QVERIFY(QFile::rename(dir.file(QStringLiteral("backup.db")), path));
    // The store at the same path now uses the file put back and adds to it.
    QVERIFY(store.add(holder(QStringLiteral("王五"))).status.ok());
    QCOMPARE(holderValues(*std::make_unique<SqliteHolderStore>(path)), (QStringList{"李四|||||", "王五|||||"}));
    QCOMPARE(holderValues(store), (QStringList{"李四|||||", "王五|||||"}));
}
#endif

#ifdef HOLDER_STORE_ON_SERVER

void HolderStoreTest::aChangeAtOneStationIsSeenAtAnother()
{
    NEW_BACKEND(backend);
    const std::unique_ptr<HolderStore> first = backend.store();
    const std::unique_ptr<HolderStore> second = backend.store();
    // The second store reads once before the first adds, so a stale list there would show in the
    // next search.
    QCOMPARE(namesFound(*second, QString()), QStringList());   // the second has read the holders once

    const HolderAdded li = first->add(holder(QStringLiteral("李四"), "3", "1", "502", "13800001234", "业主"));
    QVERIFY2(li.status.ok(), qPrintable(li.status.reason));
    QCOMPARE(namesFound(*second, QStringLiteral("3-1-502")), QStringList{"李四"});
    Holder moved = holder(QStringLiteral("李四"), "3", "2", "601");
    moved.id = li.id;
    QVERIFY(second->modify(moved).ok());
    QCOMPARE(namesFound(*first, QStringLiteral("3-2-601")), QStringList{"李四"});
    QCOMPARE(namesFound(*first, QStringLiteral("3-1-502")), QStringList());

    QVERIFY(first->putCards({card(QStringLiteral("1A2B3C4D"), li.id, CardStatus::InUse)}).ok());
    const HolderCardFound found = second->findCard(QStringLiteral("1a2b3c4d"));
    QVERIFY(found.status.ok() && found.holder);
    QCOMPARE(found.holder->name, QStringLiteral("李四"));
    QCOMPARE(second->remove(li.id).code, HolderCode::CardsInUse);

    // A card being issued to them at a third station holds the delete off
    // until it is in, and then refuses it.
    QVERIFY(first->putCards({card(QStringLiteral("1A2B3C4D"), li.id, CardStatus::Lost)}).ok());
    pgsql::Connection third;
    QVERIFY(third.open(backend.conninfo()));
    // The third connection's open transaction adds a card in use for the holder and does not
    // commit yet.
    QVERIFY(third.begin());
    QVERIFY(third.exec(QStringLiteral("INSERT INTO cards (card_number, holder_id, status) VALUES ($1, $2, $3)"),
                       {QStringLiteral("0A0B0C0D"), li.id, QStringLiteral("在用")}).ok());
    HolderStatus removed;
    std::atomic<bool> done{false};
    // The removal runs on its own thread because it blocks until the third connection commits.
    std::thread deleting([&]() {
        removed = second->remove(li.id);
        done = true;
    });
    QTest::qWait(300);
    // Still not done after 300 ms means the removal waited for the third connection.
    const bool waited = !done;
    QVERIFY(third.commit());
    deleting.join();
    QVERIFY(waited);
    QCOMPARE(removed.code, HolderCode::CardsInUse);
    // Once the transaction commits, the removal is refused and names the new card.
    QCOMPARE(removed.reason, QStringLiteral("0A0B0C0D"));

    // Once no card is in use, deleted at one station and gone at the other:
    // the values with them, the cards kept, held by nobody.
    QVERIFY(first->putCards({card(QStringLiteral("0A0B0C0D"), li.id, CardStatus::Returned)}).ok());
    QVERIFY(second->remove(li.id).ok());
    QCOMPARE(first->modify(moved).code, HolderCode::NotFound);
    QCOMPARE(first->remove(li.id).code, HolderCode::NotFound);
    QCOMPARE(namesFound(*first, QString()), QStringList());
    QCOMPARE(backend.cardRows(), (QStringList{"0A0B0C0D|NULL|已回收", "1A2B3C4D|NULL|挂失"}));
    // No holder row is left on the server.
    QCOMPARE(queryColumn(backend.conninfo(), QStringLiteral("SELECT count(*) FROM card_holders")), QStringList{"0"});
}

void HolderStoreTest::theStationRoleMayChangeHoldersAndCards()
{
    NEW_BACKEND(backend);
    // The login role's name is taken from the test database's name, and the role is a member of
    // the station role.
    const QString role = backend.database().name() + QStringLiteral("_desk");
    QVERIFY(execOnServer(backend.conninfo(), "CREATE ROLE " + role.toLatin1() + " LOGIN IN ROLE morvanta_station"));
    {
        // Every operation in this block runs as that login.
        PgHolderStore desk(backend.database().conninfoAs(role));
        const HolderAdded li = desk.add(holder(QStringLiteral("李四"), "3", "1", "502"));
        QVERIFY2(li.status.ok(), qPrintable(li.status.reason));
        Holder changed = holder(QStringLiteral("李四"), "3", "1", "503");
        changed.id = li.id;
        QVERIFY(desk.modify(changed).ok());
        const HolderImport imported = desk.importHolders({holder(QStringLiteral("王五")), holder(QStringLiteral("张三"))});
        QVERIFY2(imported.status.ok(), qPrintable(imported.status.reason));
        QCOMPARE(imported.added, 2);
        QVERIFY(desk.putCards({card(QStringLiteral("1A2B3C4D"), li.id, CardStatus::Lost)}).ok());
        QCOMPARE(namesFound(desk, QStringLiteral("3-1-503")), QStringList{"李四"});
        const HolderStatus removed = desk.remove(li.id);
        QVERIFY2(removed.ok(), qPrintable(removed.reason));
        QCOMPARE(holderValues(desk), (QStringList{"张三|||||", "王五|||||"}));
    }
    // The block ends before this, so the desk store is gone when the role is dropped.
    QVERIFY(execOnServer(backend.conninfo(), "DROP ROLE " + role.toLatin1()));
}

void HolderStoreTest::stationsImportingTheSameFileAddEachHolderOnce()
{
    NEW_BACKEND(backend);
    QList<Holder> list;
    for (int i = 0; i < 3000; ++i)
        list << holder(QStringLiteral("住户%1").arg(i), "1", "1", QString::number(i), QStringLiteral("138%1").arg(i));
    const std::unique_ptr<HolderStore> stations[] = {backend.store(), backend.store()};
    HolderImport results[2];
    {
        // Two stores import the same 3000 holders at once, on two threads.
        std::thread a([&]() { results[0] = stations[0]->importHolders(list); });
        std::thread b([&]() { results[1] = stations[1]->importHolders(list); });
        a.join();
        b.join();
    }
    QVERIFY2(results[0].status.ok(), qPrintable(results[0].status.reason));
    QVERIFY2(results[1].status.ok(), qPrintable(results[1].status.reason));
    // Each holder is added by exactly one station and seen as already there by the other.
    QCOMPARE(results[0].added + results[1].added, 3000);
    QCOMPARE(results[0].alreadyThere + results[1].alreadyThere, 3000);
    QCOMPARE(holderValues(*stations[0]).size(), 3000);
    // Emptied behind the stations' back, as a person at the server might.
    QVERIFY(execOnServer(backend.conninfo(), "TRUNCATE card_holders CASCADE"));
    QCOMPARE(holderValues(*stations[0]).size(), 0);
}

void HolderStoreTest::anotherStationsChangeRefreshesTheList()
{
    NEW_BACKEND(backend);
    HolderStorage storage(backend.store());
    QSignalSpy changed(&storage, &HolderStorage::changed);
    // Listening starts a changed signal of its own, which the first wait below is for.
    storage.listenForChanges(backend.conninfo());
    HolderListModel model(storage);
    QTRY_VERIFY(changed.size() >= 1);   // listening
    QTRY_VERIFY(!model.isSearching());
    QCOMPARE(model.foundCount(), 0);

    const std::unique_ptr<HolderStore> other = backend.store();
    const HolderAdded li = other->add(holder(QStringLiteral("李四"), "3", "1", "502"));
    QVERIFY(li.status.ok());
    // A holder added through another store reaches this model through the server's notice alone.
    QTRY_COMPARE(model.foundCount(), 1);
    QCOMPARE(model.entry(0).holder.name, QStringLiteral("李四"));
    // A card issued there shows here too.
    QVERIFY(other->putCards({card(QStringLiteral("1A2B3C4D"), li.id, CardStatus::InUse)}).ok());
    QTRY_COMPARE(HolderListModel::cardsText(model.entry(0)), QStringLiteral("1A2B3C4D(在用)"));
}

void HolderStoreTest::aServerAwayIsSaidWithItsReason()
{
    // No server where the string points: libpq's reason, at once.
    PgHolderStore nowhere(QStringLiteral("host=/nonexistent/morvanta port=5 dbname=x"));
    // No server listens at that socket path and port, so the search fails at once with a reason
    // naming the path.
    const HolderSearch none = nowhere.search(parseHolderQuery(QString()), 10);
    QCOMPARE(none.status.code, HolderCode::Failed);
    QVERIFY2(none.status.reason.contains(QStringLiteral("/nonexistent/morvanta")), qPrintable(none.status.reason));

    // A server without the holder tables says what to do.
    {
        PgTestDatabase bare;
        QVERIFY2(bare.isValid(), qPrintable(bare.error()));
        PgHolderStore store(bare.conninfo());
        const HolderAdded added = store.add(holder(QStringLiteral("李四")));
        QCOMPARE(added.status.code, HolderCode::Failed);
        // A database without the holder tables fails with a reason naming the init option.
        QVERIFY2(added.status.reason.contains(QStringLiteral("--init-database")), qPrintable(added.status.reason));
    }

    // The server goes away and comes back: refused meanwhile, then found again
    // by itself, without a failed call first.
    PgOwnServer server;
    QVERIFY2(server.isValid(), qPrintable(server.error()));
    {
        pgsql::Connection admin;
        QVERIFY(admin.open(server.conninfo()));
        QCOMPARE(initServerDatabase(admin), QString());
    }
    PgHolderStore store(server.conninfo());
    QVERIFY(store.add(holder(QStringLiteral("李四"))).status.ok());
    QCOMPARE(namesFound(store, QString()), QStringList{"李四"});
    // The test servers do not wait for the disk at commit: what is stopped
    // at once must be on it first.
    QVERIFY(execOnServer(server.conninfo(), "CHECKPOINT"));
    QVERIFY(server.halt());
    // While the server is halted, both add and search fail with a reason.
    const HolderAdded refused = store.add(holder(QStringLiteral("王五")));
    QCOMPARE(refused.status.code, HolderCode::Failed);
    QVERIFY(!refused.status.reason.isEmpty());
    QCOMPARE(store.search(parseHolderQuery(QString()), 10).status.code, HolderCode::Failed);
    QVERIFY(server.resume());
    // The first search after resuming succeeds, so the store reconnected without needing a failed
    // call first.
    QCOMPARE(namesFound(store, QString()), QStringList{"李四"});
    QVERIFY(server.halt());
    QVERIFY(server.resume());
    QCOMPARE(namesFound(store, QString()), QStringList{"李四"});
    // After a second halt and resume, writes work again too.
    QVERIFY(store.add(holder(QStringLiteral("王五"))).status.ok());
}

#endif

QTEST_GUILESS_MAIN(HolderStoreTest)
#include "tst_holder_store.moc"
