// The shared database on a real server: --init-database makes its tables from
// the settings, the station role may only add to the journal, and
// --copy-data-to brings a folder's register, journal and card holders there once.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <limits>
#include <sqlite3.h>

#include "holders/sqlite_holder_store.h"

#include "journal/journal.h"
#include "pgsql/pg_connection.h"
#include "registry/sqlite_register_store.h"
#include "registry/pg_register.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/test_support.h"

namespace {

// Outcome of one run of the program copy. exitCode stays -1 when runProgram gave up: the run timed
// out or did not exit normally. Then both texts stay empty, so each check for exit 0 or 1 fails,
// and describe shows the -1.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// A portable program folder of its own: a copy of the program beside a register.
bool makeProgramFolder(const ProgramDir& dir)
{
    // The copy sits in the folder under a fixed name, and runProgram starts it from there. The &&
    // chain stops at the first failure: no register means no copy. The owner-only read, write and
    // execute bits make sure the copied file can be started.
    const QString program = dir.file(QStringLiteral("morvanta"));
    return dir.createRegister() && QFile::copy(QStringLiteral(MORVANTA_PROGRAM), program)
           && QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Starts the folder's copy with the folder as working directory, so it reads that folder's
// tk_config.ini and files. The display variables are removed, so the command-line modes must work
// without any display the machine may have.
Run runProgram(const ProgramDir& dir, const QStringList& arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(dir.file(QStringLiteral("morvanta")), arguments);
    Run run;
    // Waits at most 60000 ms. Both a timeout and a crash return the empty Run, not whatever
    // partial output there was.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    run.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    run.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return run;
}

// Failure text for QVERIFY2. The two-argument arg() fills %2 and %3 in one pass, so a "%3" inside
// stdout is not replaced in turn by stderr.
QString describe(const Run& run)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(run.exitCode).arg(run.out, run.err);
}

// Every row of a query as "a|b|NULL" texts.
QStringList rowsOf(pgsql::Connection& c, const QString& sql)
{
    // A failed query comes back as the one row "failed: <error>", so a comparison shows the
    // server's reason instead of a bare empty list.
    const pgsql::Result r = c.exec(sql);
    QStringList rows;
    if (!r.ok())
        return {QStringLiteral("failed: ") + r.error()};
    // Fields are joined with '|' and a SQL NULL prints as NULL. An empty text shows as nothing
    // between two bars, which lets the copy tests tell empty values from NULLs.
    for (int i = 0; i < r.rows(); ++i) {
        QStringList fields;
        for (int j = 0; j < r.columns(); ++j)
            fields << (r.isNull(i, j) ? QStringLiteral("NULL") : r.text(i, j));
        rows << fields.join(QLatin1Char('|'));
    }
    return rows;
}

// values: building, unit, name, code, sequence, floors.
bool addElevator(RegisterStore& store, const QVariantList& values)
{
    // A QVariant() passed for floors becomes an empty text, not a missing value. The copy test
    // relies on this: that elevator's row on the server ends in a bare '|' rather than NULL.
    return store.add({0, values[0].toString(), values[1].toString(), values[2].toString(), values[3].toString(),
                      values[4].toLongLong(), values[5].toString()}).ok();
}

// Appends one ride-card record with slot 1 and a fixed elevator text, so the copied rows can be
// compared as fixed strings. station and holderName keep whatever stamped() gave unless non-empty
// ones are passed, and holderId is always set, nullopt included.
bool addRecord(Journal& journal, const QString& card, const QString& outcome,
               std::optional<qint64> holderId = std::nullopt, const QString& holderName = QString(),
               const QString& station = QString())
{
    // Without a station argument, the copy test finds these records under journalStation().
    // Folders that pass none therefore share one station name, which the "twin" case uses.
    JournalRecord r = JournalRecord::stamped(QStringLiteral("乘梯卡"), card);
    if (!station.isEmpty())
        r.station = station;
    r.outcome = outcome;
    r.holderId = holderId;
    if (!holderName.isEmpty())
        r.holderName = holderName;
    r.slot = 1;
    r.elevator = QStringLiteral("一号楼 - 1 - 东梯");
    return journal.append(r).ok();
}

// A login that is a member of the station role, for the length of a test.
class StationLogin {
public:
    // The name goes into the SQL unquoted, so it must be a plain identifier; the test uses the
    // database name plus "_desk". Roles belong to the whole server, not one database. The prefix
    // keeps logins of different test databases apart. ok_ holds whether both statements of the
    // script ran.
    StationLogin(pgsql::Connection& admin, const QString& name) : admin_(admin), name_(name)
    {
        ok_ = admin_.execScript("CREATE ROLE " + name.toLatin1() + " LOGIN IN ROLE morvanta_station");
    }
    // DROP OWNED comes first because the server refuses to drop a role that still owns objects or
    // holds privileges. It runs even when the constructor failed, and its result is not checked.
    // admin_ is only referenced, so that connection must outlive this object.
    ~StationLogin()
    {
        admin_.execScript("DROP OWNED BY " + name_.toLatin1() + "; DROP ROLE " + name_.toLatin1());
    }
    bool ok() const { return ok_; }

private:
    pgsql::Connection& admin_;
    QString name_;
    bool ok_ = false;
};

// Only the six texts are set; every other Holder member keeps its default.
Holder holder(const QString& name, const QString& building, const QString& unit, const QString& room,
              const QString& phone, const QString& note)
{
    Holder h;
    h.name = name;
    h.building = building;
    h.unit = unit;
    h.room = room;
    h.phone = phone;
    h.note = note;
    return h;
}

// Aggregate order: number, holder id (nullopt for a card with no holder), status, the time as
// text, note.
HolderCard card(const QString& number, std::optional<qint64> holderId, CardStatus status, const QString& statusAt,
                const QString& note = QString())
{
    return {number, holderId, status, statusAt, note};
}

// Runs SQL on a SQLite file of the folder; empty on success.
QString execSqlite(const QString& path, const char* sql)
{
    // Opens an existing file read-write without the create flag, so a missing file is an error,
    // not a new empty database. The message is read from the handle, which holds the reason also
    // after a failed open. sqlite3_close_v2 accepts a null handle. A failed SELECT returns a text
    // such as "no such table: card_holders", which the last test compares exactly.
    sqlite3* db = nullptr;
    QString error;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    return error;
}

// Every holder on the server with their cards, by the holders' values, so a
// link is compared by whom it names rather than by its number.
const char kServerHoldersSql[] =
    "SELECT h.name, h.building, h.unit, h.room, h.phone, h.note, h.created_at,"
    " (SELECT string_agg(c.card_number || ' ' || c.status || ' ' || coalesce(c.status_at, '-') || ' '"
    "   || coalesce(c.note, '-'), ', ' ORDER BY c.card_number) FROM cards c WHERE c.holder_id = h.id)"
    " FROM card_holders h ORDER BY h.id";
// Cards held by nobody, by number. This includes cards the server had before any copy, so
// unchanged ones show that they were left alone.
const char kServerUnheldSql[] =
    "SELECT card_number, status, status_at, note FROM cards WHERE holder_id IS NULL ORDER BY card_number";

} // namespace

// Each slot makes its own test database and program folder, so no case sees another's rows. Only
// initDatabaseRefusals runs without a server.
class ServerDatabaseTest : public QObject {
    Q_OBJECT
private slots:
    void initDatabaseMakesTheTables();
    void initDatabaseRefusals_data();
    void initDatabaseRefusals();
    void stationRoleOnlyAddsToTheJournal();
    void copyDataTwiceCopiesOnce();
    void copyHoldersWithTheirCards();
    void copyHoldersAllOrNone();
};

// The settings file uses CRLF lines under the 系统设置 section. The 数据库 key carries the libpq
// connection string that --init-database connects with.
void ServerDatabaseTest::initDatabaseMakesTheTables()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    ProgramDir dir;
    QVERIFY(makeProgramFolder(dir));
    QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"),
                          QStringLiteral("[系统设置]\r\n存取扇区=5\r\n数据库=%1\r\n").arg(db.conninfo()).toUtf8()));

    // Twice: a second run on made tables changes nothing and still succeeds.
    for (int i = 0; i < 2; ++i) {
        // Run twice: the second run meets made tables and must print the same line with nothing on
        // stderr.
        const Run run = runProgram(dir, {QStringLiteral("--init-database")});
        QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), qPrintable(describe(run)));
        QCOMPARE(run.out, QStringLiteral("The database is ready (schema version 2)."));
    }

    pgsql::Connection c;
    QVERIFY(c.open(db.conninfo()));
    // One row per applied schema version, so a database at version 2 also lists 1.
    QCOMPARE(rowsOf(c, QStringLiteral("SELECT version FROM morvanta_schema ORDER BY version")), (QStringList{"1", "2"}));
    // Names, order and types of the register's columns. row_version is the column the station-role
    // test checks for stale changes. "by" is quoted in later queries because BY is an SQL keyword.
    QCOMPARE(rowsOf(c, QStringLiteral(
                 "SELECT column_name || ' ' || data_type FROM information_schema.columns"
                 " WHERE table_name = 'kavrolin' ORDER BY ordinal_position")),
             (QStringList{"id bigint", "lh text", "dy text", "dtmc text", "dtm text", "by bigint",
                          "yxlc text", "row_version bigint"}));
    // The journal's columns as in journal.db, each record known by station and local id.
    const QStringList journalColumns = rowsOf(c, QStringLiteral(
        "SELECT column_name FROM information_schema.columns WHERE table_name = 'issued_cards'"));
    // Only presence is checked here, not order or types.
    for (const char* column : {"local_id", "at", "station", "operation", "card_number", "sector", "slot",
                               "elevator_code", "elevator", "ports", "floors", "ride_count", "expiry",
                               "outcome", "header_block", "slot_block", "holder_id", "holder_name"})
        QVERIFY2(journalColumns.contains(QLatin1String(column)), column);
    // The first record is accepted. The second repeats station 'A' and local_id 1 with another
    // card and time, and the server must refuse it as a unique violation, not keep both.
    QVERIFY(c.exec(QStringLiteral("INSERT INTO issued_cards (local_id, at, station, operation, card_number, outcome)"
                                  " VALUES (1, '2026-01-01 08:00:00', 'A', '乘梯卡', '01020304', '成功')")).ok());
    const pgsql::Result again = c.exec(QStringLiteral(
        "INSERT INTO issued_cards (local_id, at, station, operation, card_number, outcome)"
        " VALUES (1, '2026-01-01 09:00:00', 'A', '乘梯卡', '0A0B0C0D', '成功')"));
    QCOMPARE(again.sqlState(), QByteArray(pgsql::kUniqueViolation));
}

// settings is the whole tk_config.ini; message is a text stderr must contain. connect_timeout=2
// bounds the wait on the missing socket folder. The unclosed '[' makes the URI one libpq cannot
// parse, so only the common prefix is checked.
void ServerDatabaseTest::initDatabaseRefusals_data()
{
    QTest::addColumn<QString>("settings");   // tk_config.ini
    QTest::addColumn<QString>("message");    // in stderr

    QTest::newRow("no key") << "[系统设置]\r\n存取扇区=5\r\n" << "数据库";
    QTest::newRow("empty key") << "[系统设置]\r\n数据库=\r\n" << "数据库";
    QTest::newRow("unreachable server")
        << "[系统设置]\r\n数据库=host=/no-such-folder-for-morvanta connect_timeout=2\r\n"
        << "cannot connect to the database: connection to server on socket \"/no-such-folder-for-morvanta";
    QTest::newRow("bad string") << "[系统设置]\r\n数据库=postgresql://[::1\r\n"
                                << "cannot connect to the database: ";
}

// Each refusal must exit with 1 and explain itself on stderr in a single line.
void ServerDatabaseTest::initDatabaseRefusals()
{
    QFETCH(QString, settings);
    QFETCH(QString, message);
    ProgramDir dir;
    QVERIFY(makeProgramFolder(dir));
    QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), settings.toUtf8()));
    const Run run = runProgram(dir, {QStringLiteral("--init-database")});
    QVERIFY2(run.exitCode == 1 && run.err.contains(message), qPrintable(describe(run)));
    QVERIFY2(!run.err.contains(QLatin1Char('\n')), qPrintable(run.err));   // one line
}

void ServerDatabaseTest::stationRoleOnlyAddsToTheJournal()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    pgsql::Connection admin;
    QVERIFY(admin.open(db.conninfo()));
    // initServerDatabase returns an empty text on success and the reason otherwise.
    QCOMPARE(initServerDatabase(admin), QString());
    // Prefixed with the database name because roles are shared by every database on the server.
    const QString login = db.name() + QStringLiteral("_desk");
    StationLogin station(admin, login);
    QVERIFY2(station.ok(), qPrintable(admin.error()));

    pgsql::Connection desk;
    // desk works with the station role's rights only, and admin with the full ones.
    QVERIFY2(desk.open(db.conninfoAs(login)), qPrintable(desk.error()));
    pgsql::Connection listener;
    QVERIFY(listener.open(db.conninfo()));
    // Both channels are listened to before any change is made, since the server does not deliver
    // notifications sent before LISTEN.
    QVERIFY(listener.listen("kavrolin_changed") && listener.listen("issued_cards_added"));

    // The journal: add and read, nothing else.
    const pgsql::Result added = desk.exec(QStringLiteral(
        "INSERT INTO issued_cards (local_id, at, station, operation, card_number, outcome)"
        " VALUES ($1, $2, $3, $4, $5, $6)"),
        {7, QStringLiteral("2026-01-01 08:00:00"), login, QStringLiteral("乘梯卡"), QStringLiteral("01020304"),
         QStringLiteral("成功")});
    QVERIFY2(added.ok(), qPrintable(added.error()));
    QCOMPARE(rowsOf(desk, QStringLiteral("SELECT card_number FROM issued_cards")), QStringList{"01020304"});
    // Each of the three statements must fail with insufficient_privilege, and the message must
    // name the journal table.
    for (const char* sql : {"UPDATE issued_cards SET outcome = '失败'", "DELETE FROM issued_cards",
                            "TRUNCATE issued_cards"}) {
        const pgsql::Result refused = desk.exec(QString::fromLatin1(sql));
        QVERIFY2(!refused.ok(), sql);
        QCOMPARE(refused.sqlState(), QByteArray(pgsql::kInsufficientPrivilege));
        QVERIFY2(refused.error().contains(QStringLiteral("permission denied for table issued_cards")),
                 qPrintable(refused.error()));
    }
    // Read as admin, the record still has its first outcome, so no refused statement left a trace.
    QCOMPARE(rowsOf(admin, QStringLiteral("SELECT outcome FROM issued_cards")), QStringList{"成功"});

    // The register: read and change, each change raising the row's version,
    // so that a change made against an older version touches nothing.
    const pgsql::Result elevator = desk.exec(QStringLiteral(
        "INSERT INTO kavrolin (lh, dy, dtmc, dtm, \"by\", yxlc) VALUES ($1, $2, $3, $4, $5, $6)"
        " RETURNING id, row_version"),
        {QStringLiteral("一号楼"), QStringLiteral("1"), QStringLiteral("东梯"), QStringLiteral("00000001"),
         std::numeric_limits<qint64>::max(), QStringLiteral("1,2")});
    QVERIFY2(elevator.ok(), qPrintable(elevator.error()));
    // A new row starts at row_version 1.
    const qint64 id = elevator.int64(0, 0);
    QCOMPARE(elevator.int64(0, 1), 1);
    const QString update = QStringLiteral("UPDATE kavrolin SET dtmc = $1 WHERE id = $2 AND row_version = $3");
    // The UPDATE does not set row_version, yet the first one raises it to 2. The second, still
    // naming version 1, then matches no row. Example: version 1 → 西梯 written, version 2; 北梯
    // against 1 → 0 rows.
    QCOMPARE(desk.exec(update, {QStringLiteral("西梯"), id, 1}).affectedRows(), 1);
    QCOMPARE(desk.exec(update, {QStringLiteral("北梯"), id, 1}).affectedRows(), 0);
    // The largest qint64 sequence comes back unchanged next to the kept name and version 2.
    QCOMPARE(rowsOf(desk, QStringLiteral("SELECT dtmc, \"by\", row_version FROM kavrolin")),
             QStringList{QStringLiteral("西梯|9223372036854775807|2")});
    // The station role may also delete register rows.
    QCOMPARE(desk.exec(QStringLiteral("DELETE FROM kavrolin WHERE id = $1"), {id}).affectedRows(), 1);

    // Every listening station heard of both tables' changes.
    QStringList heard;
    // At most 20 waits of 250 ms, about five seconds, stopping once four notifications are in.
    for (int i = 0; i < 20 && heard.size() < 4; ++i) {
        for (const pgsql::Notification& n : listener.waitForNotifications(250))
            heard << n.channel + QLatin1Char(':') + n.payload;
    }
    // One journal insert, then insert, update and delete on the register. Only one update appears:
    // the one that matched no row raised nothing, and neither did the refused journal statements.
    QCOMPARE(heard, (QStringList{"issued_cards_added:insert", "kavrolin_changed:insert",
                                 "kavrolin_changed:update", "kavrolin_changed:delete"}));
}

// A folder copied twice puts its rows on the server once. A second folder and a clashing station
// test partial refusals.
void ServerDatabaseTest::copyDataTwiceCopiesOnce()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    pgsql::Connection server;
    QVERIFY(server.open(db.conninfo()));
    QCOMPARE(initServerDatabase(server), QString());

    ProgramDir dir;
    QVERIFY(makeProgramFolder(dir));
    {
        // The stores live in a block, so the SQLite files and the journal are closed before the
        // program copy opens them.
        SqliteRegisterStore store(dir.file(QStringLiteral("kavrolin.db")));
        QVERIFY(addElevator(store, {QStringLiteral("一号楼"), QStringLiteral("1"), QStringLiteral("东梯"),
                                    QStringLiteral("00000001"), 1, QStringLiteral("-1,1,2")}));
        // Tab, quotes, backslash and line break test what the copy carries. An empty unit, the
        // largest sequence and floors from QVariant() test edge values.
        QVERIFY(addElevator(store, {QStringLiteral("tab\there 'q' \\"), QString(""), QStringLiteral("line\nbreak"),
                                    QStringLiteral("00000010"), std::numeric_limits<qint64>::max(), QVariant()}));
        QVERIFY(addElevator(store, {QStringLiteral("二号楼"), QStringLiteral("2"), QStringLiteral("西梯"),
                                    QStringLiteral("00000011"), -5, QStringLiteral("3")}));
        Journal journal(dir.path());
        QVERIFY(addRecord(journal, QStringLiteral("1A2B3C4D"), QStringLiteral("成功")));
        QVERIFY(addRecord(journal, QStringLiteral("0A0B0C0D"), QStringLiteral("写卡失败")));
    }

    // The count line goes to stdout even when stderr stays empty.
    const Run first = runProgram(dir, {QStringLiteral("--copy-data-to"), db.conninfo()});
    QVERIFY2(first.exitCode == 0 && first.err.isEmpty(), qPrintable(describe(first)));
    QCOMPARE(first.out, QStringLiteral("Copied 3 elevators and 2 journal records, 0 card holders and 0 cards"
                                        " (0 cards skipped: already on the server)."));
    // The second run finds every row already on the server and copies none.
    const Run second = runProgram(dir, {QStringLiteral("--copy-data-to"), db.conninfo()});
    QVERIFY2(second.exitCode == 0, qPrintable(describe(second)));
    QCOMPARE(second.out, QStringLiteral("Copied 0 elevators and 0 journal records, 0 card holders and 0 cards"
                                         " (0 cards skipped: already on the server)."));

    // The second row shows the empty unit as '||' and the empty floors as a trailing '|': empty
    // texts arrive as empty texts, not NULL.
    QCOMPARE(rowsOf(server, QStringLiteral("SELECT lh, dy, dtmc, dtm, \"by\", yxlc FROM kavrolin ORDER BY id")),
             (QStringList{QStringLiteral("一号楼|1|东梯|00000001|1|-1,1,2"),
                          QStringLiteral("tab\there 'q' \\||line\nbreak|00000010|9223372036854775807|"),
                          QStringLiteral("二号楼|2|西梯|00000011|-5|3")}));
    // rowsOf takes no parameters, so the station is spliced into the text; "station = ..." prints
    // t when each record carries journalStation(). sector and ride_count stay NULL because
    // addRecord never sets them.
    QCOMPARE(rowsOf(server, QStringLiteral("SELECT local_id, station = $1, card_number, outcome, slot, elevator,"
                                           " sector, ride_count FROM issued_cards ORDER BY id")
                                .replace(QStringLiteral("$1"), QStringLiteral("'%1'").arg(journalStation()))),
             (QStringList{QStringLiteral("1|t|1A2B3C4D|成功|1|一号楼 - 1 - 东梯|NULL|NULL"),
                          QStringLiteral("2|t|0A0B0C0D|写卡失败|1|一号楼 - 1 - 东梯|NULL|NULL")}));

    // Each table all or none: a journal the server refuses one record of adds
    // none of them, while the register beside it is copied.
    QVERIFY(server.exec(QStringLiteral("ALTER TABLE issued_cards ADD CONSTRAINT no_ff CHECK (card_number <> 'FFFFFFFF')")).ok());
    ProgramDir other;
    QVERIFY(makeProgramFolder(other));
    {
        SqliteRegisterStore store(other.file(QStringLiteral("kavrolin.db")));
        // This elevator is new; the next one equals one from the first folder in every value, so
        // only one of the two is copied.
        QVERIFY(addElevator(store, {QStringLiteral("三号楼"), QStringLiteral("1"), QStringLiteral("南梯"),
                                    QStringLiteral("00000100"), 9, QStringLiteral("1")}));
        // Also in the first folder: the server holds it already.
        QVERIFY(addElevator(store, {QStringLiteral("一号楼"), QStringLiteral("1"), QStringLiteral("东梯"),
                                    QStringLiteral("00000001"), 1, QStringLiteral("-1,1,2")}));
        // Another station's journal: its own name, its own local ids.
        Journal journal(other.path());
        // Both records carry their own station name, so their local ids 1 and 2 do not collide
        // with the first folder's.
        QVERIFY(addRecord(journal, QStringLiteral("12345678"), QStringLiteral("成功"), std::nullopt, QString(),
                          QStringLiteral("物业办公室")));
        QVERIFY(addRecord(journal, QStringLiteral("FFFFFFFF"), QStringLiteral("成功"), std::nullopt, QString(),
                          QStringLiteral("物业办公室")));
    }
    // Exit 1 because of the journal, yet stdout still reports the register's one elevator. The
    // journal count stays 2: the accepted 12345678 was not kept either.
    const Run partial = runProgram(other, {QStringLiteral("--copy-data-to"), db.conninfo()});
    QVERIFY2(partial.exitCode == 1, qPrintable(describe(partial)));
    QCOMPARE(partial.out, QStringLiteral("Copied 1 elevators and 0 journal records, 0 card holders and 0 cards"
                                          " (0 cards skipped: already on the server)."));
    QVERIFY2(partial.err.contains(QStringLiteral("cannot copy the journal:"))
                 && partial.err.contains(QStringLiteral("no_ff")), qPrintable(partial.err));
    QCOMPARE(rowsOf(server, QStringLiteral("SELECT count(*) FROM issued_cards")), QStringList{"2"});
    // Four elevators: three from the first folder and one new one from this folder.
    QCOMPARE(rowsOf(server, QStringLiteral("SELECT count(*) FROM kavrolin")), QStringList{"4"});

    // A station carrying the first one's name: its record 1 is not the
    // server's record 1 of that name, and is refused rather than passed over.
    ProgramDir twin;
    // No station is passed, so this folder's record 1 carries the same station as the first
    // folder's record 1 but a different card.
    QVERIFY(makeProgramFolder(twin));
    {
        Journal journal(twin.path());
        QVERIFY(addRecord(journal, QStringLiteral("87654321"), QStringLiteral("成功")));
    }
    const Run clash = runProgram(twin, {QStringLiteral("--copy-data-to"), db.conninfo()});
    QVERIFY2(clash.exitCode == 1 && clash.err.contains(QStringLiteral("两个工作站使用了同一名称")),
             qPrintable(describe(clash)));
    // The refused record adds nothing to the journal.
    QCOMPARE(rowsOf(server, QStringLiteral("SELECT count(*) FROM issued_cards")), QStringList{"2"});

    // An unreachable server: one line with libpq's reason, nothing copied.
    const Run away = runProgram(dir, {QStringLiteral("--copy-data-to"), QStringLiteral("host=/no-such-folder-for-morvanta")});
    // The first folder is reused with a connection string pointing at a missing socket folder.
    // stderr is one line starting with the program's name and includes libpq's reason with that
    // path.
    QVERIFY2(away.exitCode == 1 && away.err.startsWith(QStringLiteral("morvanta: cannot connect to the database: "))
                 && away.err.contains(QStringLiteral("/no-such-folder-for-morvanta")), qPrintable(describe(away)));
}

// Card holders and their cards are copied, with the journal's holder ids moved to the server's own
// ids. A second run copies nothing more.
void ServerDatabaseTest::copyHoldersWithTheirCards()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    pgsql::Connection server;
    QVERIFY(server.open(db.conninfo()));
    QCOMPARE(initServerDatabase(server), QString());
    // The server numbers its holders on its own: ids differ from the folder's.
    // It already holds 赵六 as the folder does, and card 0000000E, lost.
    QVERIFY(server.execScript(
        "INSERT INTO card_holders (name, room, created_at) VALUES ('其他', '101', '2020-01-01 00:00:00');"
        "INSERT INTO card_holders (name, building, phone, created_at)"
        " VALUES ('赵六', '5', '139', '2020-01-02 00:00:00');"
        "INSERT INTO cards (card_number, status, status_at) VALUES ('0000000E', '挂失', '2020-02-02 00:00:00');"));

    ProgramDir dir;
    QVERIFY(makeProgramFolder(dir));
    const QString registerFile = dir.file(QStringLiteral("kavrolin.db"));
    {
        // Holders are kept in the register's file, beside the elevators.
        SqliteHolderStore store(registerFile);
        const HolderAdded li = store.add(holder(QStringLiteral("李四"), QStringLiteral("3"), QStringLiteral("1"),
                                                QStringLiteral("502"), QStringLiteral("13800000000"),
                                                QStringLiteral("tab\there 'q' \\ line\nbreak")));
        const HolderAdded wang = store.add(holder(QStringLiteral("王五"), QString(), QString(), QString(), QString(),
                                                  QString()));
        // Same name, building and phone as the server's 赵六, so the copy links to that holder
        // instead of adding a second one.
        const HolderAdded zhao = store.add(holder(QStringLiteral("赵六"), QStringLiteral("5"), QString(), QString(),
                                                  QStringLiteral("139"), QString()));
        const HolderAdded qian = store.add(holder(QStringLiteral("钱七"), {}, {}, {}, {}, {}));
        QVERIFY(li.status.ok() && wang.status.ok() && zhao.status.ok() && qian.status.ok());
        // The journal names holders by the folder's ids, which the server gives
        // to others; 钱七 is deleted since the card was written for him.
        Journal journal(dir.path());
        QVERIFY(addRecord(journal, QStringLiteral("0000000A"), QStringLiteral("成功"), li.id, QStringLiteral("李四")));
        QVERIFY(addRecord(journal, QStringLiteral("0000000D"), QStringLiteral("成功"), zhao.id, QStringLiteral("赵六")));
        QVERIFY(addRecord(journal, QStringLiteral("0000000F"), QStringLiteral("成功"), qian.id, QStringLiteral("钱七")));
        QVERIFY(addRecord(journal, QStringLiteral("00000010"), QStringLiteral("成功"), wang.id, QStringLiteral("王五")));
        QVERIFY(addRecord(journal, QStringLiteral("00000011"), QStringLiteral("成功")));
        // Removed after the journal named him: on the server his record keeps the name with no id.
        QVERIFY(store.remove(qian.id).ok());
        // A is in use and B lost, both held by 李四; C is returned and held by nobody; D is held by
        // 赵六. E is already on the server, so this version is the one skipped.
        QVERIFY(store.putCards({card(QStringLiteral("0000000A"), li.id, CardStatus::InUse, "2024-05-01 08:00:00"),
                                card(QStringLiteral("0000000B"), li.id, CardStatus::Lost, "2024-05-02 08:00:00",
                                     QStringLiteral("丢在电梯里")),
                                card(QStringLiteral("0000000C"), std::nullopt, CardStatus::Returned,
                                     "2024-05-03 08:00:00"),
                                card(QStringLiteral("0000000D"), zhao.id, CardStatus::InUse, "2024-05-04 08:00:00"),
                                // The server's record of this card stands.
                                card(QStringLiteral("0000000E"), li.id, CardStatus::InUse, "2024-05-05 08:00:00")})
                    .ok());
    }
    // Sets fixed creation times so the rows can be compared as text: id 1 → 2024-04-01 09:00:00,
    // id 2 → 2024-04-02. It relies on the folder's holder ids being single digits.
    QCOMPARE(execSqlite(registerFile, "UPDATE card_holders SET created_at = '2024-04-0' || id || ' 09:00:00'"),
             QString());

    const Run first = runProgram(dir, {QStringLiteral("--copy-data-to"), db.conninfo()});
    QVERIFY2(first.exitCode == 0 && first.err.isEmpty(), qPrintable(describe(first)));
    // Two holders (李四, 王五), since 赵六 is matched. Four cards (A to D), with E skipped. All five
    // journal records are copied, 钱七's included.
    QCOMPARE(first.out, QStringLiteral("Copied 0 elevators and 5 journal records, 2 card holders and 4 cards"
                                       " (1 cards skipped: already on the server)."));
    // In server id order, the two holders already there come first and the copied ones follow. 赵六
    // keeps the server's 2020 time and gains card D. 王五's empty texts arrive as NULL.
    const QStringList holders{
        QStringLiteral("其他|NULL|NULL|101|NULL|NULL|2020-01-01 00:00:00|NULL"),
        QStringLiteral("赵六|5|NULL|NULL|139|NULL|2020-01-02 00:00:00|0000000D 在用 2024-05-04 08:00:00 -"),
        QStringLiteral("李四|3|1|502|13800000000|tab\there 'q' \\ line\nbreak|2024-04-01 09:00:00|"
                       "0000000A 在用 2024-05-01 08:00:00 -, 0000000B 挂失 2024-05-02 08:00:00 丢在电梯里"),
        QStringLiteral("王五|NULL|NULL|NULL|NULL|NULL|2024-04-02 09:00:00|NULL")};
    // C arrives with no holder. E keeps the server's lost status and 2020 time, not the folder's
    // in-use record.
    const QStringList unheld{QStringLiteral("0000000C|已回收|2024-05-03 08:00:00|NULL"),
                             QStringLiteral("0000000E|挂失|2020-02-02 00:00:00|NULL")};
    QCOMPARE(rowsOf(server, QString::fromLatin1(kServerHoldersSql)), holders);
    QCOMPARE(rowsOf(server, QString::fromLatin1(kServerUnheldSql)), unheld);
    // Joins each journal record to the holder its copied id now points to, by name, so a wrong
    // remap shows as a mismatched or NULL name.
    const QString journalHolders = QStringLiteral(
        "SELECT j.card_number, j.holder_name, h.name FROM issued_cards j"
        " LEFT JOIN card_holders h ON h.id = j.holder_id ORDER BY j.local_id");
    const QStringList named{QStringLiteral("0000000A|李四|李四"), QStringLiteral("0000000D|赵六|赵六"),
                            QStringLiteral("0000000F|钱七|NULL"), QStringLiteral("00000010|王五|王五"),
                            QStringLiteral("00000011|NULL|NULL")};
    QCOMPARE(rowsOf(server, journalHolders), named);
    // The two records without a server holder: 钱七's, who was deleted, and the one that never had a
    // holder.
    QCOMPARE(rowsOf(server, QStringLiteral("SELECT count(*) FROM issued_cards WHERE holder_id IS NULL")),
             QStringList{QStringLiteral("2")});

    const Run second = runProgram(dir, {QStringLiteral("--copy-data-to"), db.conninfo()});
    QVERIFY2(second.exitCode == 0 && second.err.isEmpty(), qPrintable(describe(second)));
    // All five cards, A to E, are now found on the server. The holder, card and journal tables
    // below must be unchanged.
    QCOMPARE(second.out, QStringLiteral("Copied 0 elevators and 0 journal records, 0 card holders and 0 cards"
                                        " (5 cards skipped: already on the server)."));
    QCOMPARE(rowsOf(server, QString::fromLatin1(kServerHoldersSql)), holders);
    QCOMPARE(rowsOf(server, QString::fromLatin1(kServerUnheldSql)), unheld);
    QCOMPARE(rowsOf(server, journalHolders), named);
}

// A folder whose holders the server refuses in part adds none of them and
// none of their cards, while the register beside them is copied. A register
// from before holders were kept copies none, and is not written to.
void ServerDatabaseTest::copyHoldersAllOrNone()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    pgsql::Connection server;
    QVERIFY(server.open(db.conninfo()));
    QCOMPARE(initServerDatabase(server), QString());
    QVERIFY(server.exec(QStringLiteral("ALTER TABLE cards ADD CONSTRAINT no_ff CHECK (card_number <> 'FFFFFFFF')")).ok());
    const QStringList emptyHolders{QStringLiteral("0"), QStringLiteral("0")};
    // UNION ALL keeps both rows; plain UNION would fold two equal counts, such as "0" and "0",
    // into one row.
    const QString holderCounts = QStringLiteral("SELECT count(*) FROM card_holders UNION ALL SELECT count(*) FROM cards");

    ProgramDir dir;
    QVERIFY(makeProgramFolder(dir));
    {
        // The register store and the holder store both open the same file at once.
        SqliteRegisterStore elevators(dir.file(QStringLiteral("kavrolin.db")));
        QVERIFY(addElevator(elevators, {QStringLiteral("一号楼"), QStringLiteral("1"), QStringLiteral("东梯"),
                                        QStringLiteral("00000001"), 1, QStringLiteral("1")}));
        SqliteHolderStore store(dir.file(QStringLiteral("kavrolin.db")));
        const HolderAdded li = store.add(holder(QStringLiteral("李四"), {}, {}, {}, {}, {}));
        QVERIFY(li.status.ok());
        Journal journal(dir.path());
        QVERIFY(addRecord(journal, QStringLiteral("0000000A"), QStringLiteral("成功"), li.id, QStringLiteral("李四")));
        // The constraint added above refuses FFFFFFFF, so the holders' copy fails on the second
        // card.
        QVERIFY(store.putCards({card(QStringLiteral("0000000A"), li.id, CardStatus::InUse, "2024-05-01 08:00:00"),
                                card(QStringLiteral("FFFFFFFF"), li.id, CardStatus::InUse, "2024-05-01 08:00:00")})
                    .ok());
    }
    // Exit 1 with the holders' reason, while the elevator and the journal record are still copied.
    const Run refused = runProgram(dir, {QStringLiteral("--copy-data-to"), db.conninfo()});
    QVERIFY2(refused.exitCode == 1 && refused.err.contains(QStringLiteral("cannot copy the card holders:"))
                 && refused.err.contains(QStringLiteral("no_ff")), qPrintable(describe(refused)));
    QCOMPARE(refused.out, QStringLiteral("Copied 1 elevators and 1 journal records, 0 card holders and 0 cards"
                                         " (0 cards skipped: already on the server)."));
    // Neither 李四 nor card 0000000A was kept, even though only the other card was refused.
    QCOMPARE(rowsOf(server, holderCounts), emptyHolders);
    // The journal is copied all the same: its record keeps the name, no id.
    QCOMPARE(rowsOf(server, QStringLiteral("SELECT card_number, holder_id, holder_name FROM issued_cards")),
             QStringList{QStringLiteral("0000000A|NULL|李四")});

    // A server made before holders were kept: the holders wait for its tables.
    QVERIFY(server.execScript("DROP TABLE cards, card_holders_version, card_holders"));
    // With the holder tables dropped, the run fails and tells the user to run --init-database. Its
    // other counts are not checked.
    const Run noTables = runProgram(dir, {QStringLiteral("--copy-data-to"), db.conninfo()});
    QVERIFY2(noTables.exitCode == 1 && noTables.err.contains(QStringLiteral("cannot copy the card holders:"))
                 && noTables.err.contains(QStringLiteral("morvanta --init-database")), qPrintable(describe(noTables)));
    // Once the tables are made again, they are still empty: the failed run added nothing to them.
    QCOMPARE(initServerDatabase(server), QString());
    QCOMPARE(rowsOf(server, holderCounts), emptyHolders);

    // An older register on either server: nothing to copy, no error.
    ProgramDir older;
    QVERIFY(makeProgramFolder(older));
    const QString olderFile = older.file(QStringLiteral("kavrolin.db"));
    // Removing both tables gives a register like one made before holders were kept.
    QCOMPARE(execSqlite(olderFile, "DROP TABLE cards; DROP TABLE card_holders"), QString());
    QVERIFY(server.execScript("DROP TABLE cards, card_holders_version, card_holders"));
    // Both sides lack the holder tables, yet the run exits 0 with all counts at zero.
    const Run fromOlder = runProgram(older, {QStringLiteral("--copy-data-to"), db.conninfo()});
    QVERIFY2(fromOlder.exitCode == 0 && fromOlder.err.isEmpty(), qPrintable(describe(fromOlder)));
    QCOMPARE(fromOlder.out, QStringLiteral("Copied 0 elevators and 0 journal records, 0 card holders and 0 cards"
                                           " (0 cards skipped: already on the server)."));
    // The folder still has no card_holders table, so the copy did not create it in the register.
    QCOMPARE(execSqlite(olderFile, "SELECT 1 FROM card_holders"), QStringLiteral("no such table: card_holders"));
}

// A QCoreApplication main without GUI; the moc include is needed because the Q_OBJECT class is in
// this .cpp file.
QTEST_GUILESS_MAIN(ServerDatabaseTest)
#include "tst_server_database.moc"
