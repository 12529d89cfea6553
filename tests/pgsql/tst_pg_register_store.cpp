// The register's PostgreSQL store on the run's server, with two stores as
// two stations: values in and out exactly, edits of a row the other station
// changed refused, imports all or none and each elevator once, adds at the
// same time none lost, a server away said with libpq's reason.
#include <QCoreApplication>
#include <QProcess>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <limits>
#include <thread>

#include "pgsql/pg_connection.h"
#include "pgsql/pg_listener.h"
#include "registry/pg_register.h"
#include "registry/pg_register_store.h"
#include "tests/support/pg_test_server.h"

namespace {

using Outcome = RegisterStatus::Outcome;

// Builds a record with id 0, fixed building and unit, floors "1,2" and code "10000000" unless
// given. The tests copy the id the store returns into their expected value before comparing.
ElevatorRecord elevator(const QString& name, qint64 sequence, const QString& code = QStringLiteral("10000000"))
{
    return ElevatorRecord{0, QStringLiteral("1号楼"), QStringLiteral("1单元"), name, code, sequence,
                          QStringLiteral("1,2")};
}

// Names are prefix plus the index, and the sequence is the index. For example, numbered(3, "梯")
// gives 梯0, 梯1 and 梯2 with sequences 0, 1 and 2, so every record in a list is distinct.
QList<ElevatorRecord> numbered(int count, const QString& prefix)
{
    QList<ElevatorRecord> list;
    for (int i = 0; i < count; ++i)
        list << elevator(prefix + QString::number(i), i);
    return list;
}

// Counts rows in kavrolin on a connection of its own, not through the store under test. It returns
// -1 if it cannot connect, which no expected count equals, so the comparison then fails.
qint64 countRows(const QString& conninfo)
{
    pgsql::Connection c;
    if (!c.open(conninfo))
        return -1;
    return c.exec(QStringLiteral("SELECT count(*) FROM kavrolin")).int64(0, 0);
}

} // namespace

// Each test gets a fresh database from init, so counts and listings start empty.
class PgRegisterStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void valuesComeBackExactlyInListOrder();
    void editsOfARowChangedElsewhereAreRefused();
    void importsAreAllOrNoneAndAddEachElevatorOnce();
    void addsAtTheSameTimeAreAllKept();
    void aServerAwayIsSaidWithItsReason();
    void twoStationsAsTwoProcesses();

private:
    // Replaced by init before every test function; the previous database object is released at
    // that point.
    std::unique_ptr<PgTestDatabase> db_;
};

// QtTest calls init before each test function. initServerDatabase returns an empty string on
// success, so any text it returns fails the QCOMPARE and shows as the reason.
void PgRegisterStoreTest::init()
{
    db_ = std::make_unique<PgTestDatabase>();
    QVERIFY2(db_->isValid(), qPrintable(db_->error()));
    pgsql::Connection admin;
    QVERIFY(admin.open(db_->conninfo()));
    QCOMPARE(initServerDatabase(admin), QString());
}

void PgRegisterStoreTest::valuesComeBackExactlyInListOrder()
{
    PgRegisterStore store(db_->conninfo());
    // Tab, quotes, backslash-N, a line break, a carriage return, empty strings and the largest
    // qint64 are values that quoting or text escaping could alter; each must come back unchanged.
    const ElevatorRecord awkward{0, QStringLiteral("tab\there 'q' \\N"), QString(), QStringLiteral("line\nbreak\r"),
                                 QStringLiteral("01000000"), std::numeric_limits<qint64>::max(), QString()};
    QList<ElevatorRecord> added;
    for (const ElevatorRecord& e : {elevator(QStringLiteral("东梯"), 3), awkward, elevator(QStringLiteral("货梯"), 3),
                                    elevator(QStringLiteral("西梯"), std::numeric_limits<qint64>::min())}) {
        const RegisterResult<ElevatorRecord> r = store.add(e);
        QVERIFY2(r.ok(), qPrintable(r.status.reason));
        QVERIFY(r.value.id > 0);
        ElevatorRecord expected = e;
        expected.id = r.value.id;
        QCOMPARE(r.value, expected);
        added << r.value;
    }
    const auto all = store.allElevators();
    QVERIFY(all.ok());
    // The listing is ordered by sequence: 西梯 (qint64 min), then the two records at sequence 3 with
    // 东梯 before 货梯, then the awkward record (qint64 max).
    QCOMPARE(all.value, (QList<ElevatorRecord>{added[3], added[0], added[2], added[1]}));
    const auto found = store.findByCode(QStringLiteral("10000000"));
    // The awkward record has code 01000000, so only the other three match.
    QCOMPARE(found.value, (QList<ElevatorRecord>{added[3], added[0], added[2]}));
    // A code written as SQL text must match nothing, because the empty register has no such code.
    QVERIFY(store.findByCode(QStringLiteral("' OR '1'='1")).value.isEmpty());
    int seen = 0;
    // The callback returns true for the first record (seen becomes 1) and false for the second
    // (seen becomes 2). Listing stops there while the status stays ok.
    QVERIFY(store.listElevators([&seen](const ElevatorRecord&) { return ++seen < 2; }).status.ok());
    QCOMPARE(seen, 2);
    // The location text names the database but must not contain the word password.
    QVERIFY(!store.location().contains(QStringLiteral("password")));
    QVERIFY(store.location().contains(db_->name()));
}

void PgRegisterStoreTest::editsOfARowChangedElsewhereAreRefused()
{
    // Two stores on one database stand for two stations, each holding what it last read.
    PgRegisterStore first(db_->conninfo());
    PgRegisterStore second(db_->conninfo());
    const ElevatorRecord a = first.add(elevator(QStringLiteral("东梯"), 1)).value;
    const ElevatorRecord b = first.add(elevator(QStringLiteral("西梯"), 2)).value;

    // The second station hears of the first one's changes.
    QThread worker;
    // The listener lives on its own thread and is deleted there when the thread finishes.
    auto* listener = new pgsql::Listener(db_->conninfo(), {"kavrolin_changed"});
    listener->moveToThread(&worker);
    connect(&worker, &QThread::finished, listener, &QObject::deleteLater);
    QObject here;
    int listening = 0, heard = 0;
    connect(listener, &pgsql::Listener::listening, &here, [&listening]() { ++listening; });
    connect(listener, &pgsql::Listener::notified, &here, [&heard]() { ++heard; });
    worker.start();
    // start is queued, so it runs in the worker thread rather than here.
    QMetaObject::invokeMethod(listener, &pgsql::Listener::start);
    // Changes are made only after the listener says it is listening, so the first station's modify
    // cannot be missed.
    QTRY_COMPARE_WITH_TIMEOUT(listening, 1, 5000);

    ElevatorRecord renamed = a;
    renamed.name = QStringLiteral("北梯");
    // modify takes the row as the station last saw it and the new values, and returns the stored
    // row.
    const auto changed = first.modify(a, renamed);
    QVERIFY2(changed.ok(), qPrintable(changed.status.reason));
    QCOMPARE(changed.value, renamed);
    QTRY_VERIFY_WITH_TIMEOUT(heard >= 1, 10000);
    QVERIFY(first.remove(b).ok());

    // The second station still shows a and b as they were.
    ElevatorRecord other = a;
    other.floors = QStringLiteral("1,2,3");
    // second still holds a with its old name and b, which has been removed. An edit or removal
    // from either stale copy is refused as Stale rather than overwriting or failing silently.
    QCOMPARE(second.modify(a, other).status.outcome, Outcome::Stale);
    QCOMPARE(second.remove(a).outcome, Outcome::Stale);
    QCOMPARE(second.modify(b, other).status.outcome, Outcome::Stale);
    QCOMPARE(second.remove(b).outcome, Outcome::Stale);
    // A fresh listing shows the server's current state: only the renamed row.
    QCOMPARE(second.allElevators().value, QList<ElevatorRecord>{renamed});
    // Shown afresh, the edit goes through.
    other = renamed;
    other.floors = QStringLiteral("1,2,3");
    // With the current row as the old value, the same change is accepted.
    QVERIFY(second.modify(renamed, other).ok());
    QCOMPARE(first.allElevators().value, QList<ElevatorRecord>{other});

    // stop is made to finish in the worker thread before that thread's loop is quit and waited on.
    QMetaObject::invokeMethod(listener, &pgsql::Listener::stop, Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(5000));
}

void PgRegisterStoreTest::importsAreAllOrNoneAndAddEachElevatorOnce()
{
    // 20000 records are imported by two stores at once. The two returned counts must add up to
    // 20000, and the table must hold 20000 rows, so no elevator is stored twice.
    const QList<ElevatorRecord> list = numbered(20000, QStringLiteral("梯"));
    // Two stations import the same file at the same moment.
    PgRegisterStore first(db_->conninfo());
    PgRegisterStore second(db_->conninfo());
    RegisterResult<qsizetype> r1, r2;
    std::thread t1([&] { r1 = first.importMany(list); });
    std::thread t2([&] { r2 = second.importMany(list); });
    t1.join();
    t2.join();
    QVERIFY2(r1.ok() && r2.ok(), qPrintable(r1.status.reason + r2.status.reason));
    QCOMPARE(r1.value + r2.value, list.size());
    QCOMPARE(countRows(db_->conninfo()), list.size());
    QCOMPARE(first.allElevators().value.size(), list.size());

    // Cancelled midway, or refused by the server: nothing kept.
    const QList<ElevatorRecord> more = numbered(12000, QStringLiteral("新梯"));
    // The callback returns false once 6000 are stored, which cancels the import; the row count
    // checked below shows none of those 6000 were kept.
    const auto cancelled = first.importMany(more, [](qsizetype stored) { return stored < 6000; });
    QCOMPARE(cancelled.status.outcome, Outcome::Cancelled);
    pgsql::Connection admin;
    QVERIFY(admin.open(db_->conninfo()));
    // The constraint refuses only the last name, 新梯11999, so the import fails at its final row.
    // The reason must name the constraint, and the row count must still be 20000.
    QVERIFY(admin.exec(QStringLiteral("ALTER TABLE kavrolin ADD CONSTRAINT no_9 CHECK (dtmc <> '新梯11999')")).ok());
    const auto refused = first.importMany(more);
    QCOMPARE(refused.status.outcome, Outcome::Failed);
    QVERIFY2(refused.status.reason.contains(QStringLiteral("no_9")), qPrintable(refused.status.reason));
    QCOMPARE(countRows(db_->conninfo()), list.size());
    // The store goes on after a refusal.
    QVERIFY(first.add(elevator(QStringLiteral("又一梯"), 1)).ok());
}

void PgRegisterStoreTest::addsAtTheSameTimeAreAllKept()
{
    constexpr int kEach = 150;
    // Each thread makes its own store and counts its successful adds through the pointer; this is
    // captured for db_.
    auto station = [this](const QString& name, int* stored) {
        PgRegisterStore store(db_->conninfo());
        for (int i = 0; i < kEach; ++i)
            *stored += store.add(elevator(name + QString::number(i), i)).ok() ? 1 : 0;
    };
    int a = 0, b = 0;
    std::thread t1(station, QStringLiteral("甲"), &a);
    std::thread t2(station, QStringLiteral("乙"), &b);
    t1.join();
    t2.join();
    // Both counts together and the rows on the server must equal 300, so no add failed or was
    // lost.
    QCOMPARE(a + b, 2 * kEach);
    QCOMPARE(countRows(db_->conninfo()), 2 * kEach);
}

void PgRegisterStoreTest::aServerAwayIsSaidWithItsReason()
{
    // The host names a socket folder that does not exist, and connect_timeout caps the wait at 2
    // seconds.
    PgRegisterStore away(QStringLiteral("host=/no-such-folder-for-morvanta connect_timeout=2"));
    for (const RegisterStatus& s : {away.listElevators([](const ElevatorRecord&) { return true; }).status,
                                    away.add(elevator(QStringLiteral("东梯"), 1)).status,
                                    away.importMany({elevator(QStringLiteral("东梯"), 1)}).status}) {
        QCOMPARE(s.outcome, Outcome::Unavailable);
        // The reason must carry the connection error's text, shown here by the path it names.
        QVERIFY2(s.reason.contains(QStringLiteral("/no-such-folder-for-morvanta")), qPrintable(s.reason));
    }

    // The server ends the store's session (a restart): a write then says so
    // and the next call connects again; a listing asks again at once.
    PgRegisterStore store(db_->conninfo() + QStringLiteral(" application_name=tst_cut_store"));
    QVERIFY(store.add(elevator(QStringLiteral("东梯"), 1)).ok());
    pgsql::Connection admin;
    QVERIFY(admin.open(db_->conninfo()));
    // Ends the store's backend, picked out by application_name. It then waits until
    // pg_stat_activity no longer lists it, so the next call meets a session already closed.
    auto cutSession = [&admin]() {
        QVERIFY(admin.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                          " WHERE application_name = 'tst_cut_store'")).ok());
        QTRY_COMPARE(admin.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity"
                                               " WHERE application_name = 'tst_cut_store'")).int64(0, 0), 0);
    };
    cutSession();
    // A write on the closed session reports Unavailable with a reason and is not retried; the
    // count of 1 below shows 西梯 was not stored.
    const auto cut = store.add(elevator(QStringLiteral("西梯"), 2));
    QCOMPARE(cut.status.outcome, Outcome::Unavailable);
    QVERIFY(!cut.status.reason.isEmpty());
    QCOMPARE(store.allElevators().value.size(), 1);
    // sessionProcessId is the server's backend pid for the store's current session; a new value
    // below proves a new connection.
    const int session = store.sessionProcessId();
    QVERIFY(session > 0);
    cutSession();
    // After a second cut, a listing succeeds at once on a fresh session instead of reporting
    // Unavailable.
    const auto listed = store.allElevators();
    QVERIFY2(listed.ok(), qPrintable(listed.status.reason));
    QCOMPARE(listed.value.size(), 1);
    QVERIFY(store.sessionProcessId() != session);
}

namespace {

// The other station: this test program started again with a role.
QProcess* startStation(const QStringList& arguments)
{
    // Runs this same executable with --station, which main sends to runStation. Its stderr goes
    // straight to ours, and the caller owns the process.
    auto* station = new QProcess;
    station->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station->start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--station")} + arguments);
    return station;
}

// Reads the station's lines until one starts with prefix; the line, or empty.
QString awaitLine(QProcess& station, const QString& prefix, int timeoutMs = 10000)
{
    // Reads complete lines, waits up to 100 ms for more, and gives up at the timeout.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        while (station.canReadLine()) {
            const QString line = QString::fromUtf8(station.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        // Returns empty early only when the process has exited and no unread line remains.
        if (!station.waitForReadyRead(100) && station.state() == QProcess::NotRunning && !station.canReadLine())
            return QString();
    }
    return QString();
}

void say(const QString& line)
{
    // Flushes after each line because stdout is a pipe here; otherwise awaitLine could wait on
    // buffered text.
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The other station's roles:
//   add CONNINFO PREFIX COUNT   adds COUNT elevators, says "added N"
//   stale CONNINFO              shows the list, says "shown", waits for a line,
//                               modifies the first row as shown, says its outcome
//   listen CONNINFO             makes a change of its own, says "listening", then
//                               "heard MS own N" at the first change another
//                               session makes, N its own changes heard before
int runStation(int argc, char* argv[])
{
    // Arguments after the program name and --station are the role, the conninfo and the role's own
    // values. An unknown role exits with 2.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    const QString role = args.value(0);
    const QString conninfo = args.value(1);
    PgRegisterStore store(conninfo);
    if (role == QLatin1String("add")) {
        int added = 0;
        for (int i = 0; i < args.value(3).toInt(); ++i)
            added += store.add(elevator(args.value(2) + QString::number(i), i)).ok() ? 1 : 0;
        say(QStringLiteral("added %1").arg(added));
        return 0;
    }
    if (role == QLatin1String("stale")) {
        const QList<ElevatorRecord> shown = store.allElevators().value;
        say(QStringLiteral("shown %1").arg(shown.size()));
        // One line on stdin is the signal to modify. Exit code 1 if nothing was listed or stdin
        // closed before a line came.
        char line[16];
        if (shown.isEmpty() || !std::fgets(line, sizeof line, stdin))
            return 1;
        ElevatorRecord changed = shown.first();
        changed.name = QStringLiteral("乙站改");
        // The outcome is printed as an int so the parent can compare it with Outcome::Stale.
        say(QStringLiteral("modified %1").arg(int(store.modify(shown.first(), changed).status.outcome)));
        return 0;
    }
    if (role == QLatin1String("listen")) {
        QThread worker;
        auto* listener = new pgsql::Listener(conninfo, {"kavrolin_changed"});
        listener->moveToThread(&worker);
        QObject::connect(&worker, &QThread::finished, listener, &QObject::deleteLater);
        QElapsedTimer clock;
        int own = 0;
        // Adds its own elevator before saying listening, so its own notice can arrive and must be
        // counted, not reported.
        QObject::connect(listener, &pgsql::Listener::listening, &app, [&]() {
            // A change of its own first: the station must not take it for another's.
            store.add(elevator(QStringLiteral("乙站自己"), 1));
            clock.start();
            say(QStringLiteral("listening"));
        });
        QObject::connect(listener, &pgsql::Listener::notified, &app,
                         [&](const QString&, const QString&, int senderPid) {
                             // Notices whose sender pid is this store's session are its own; the
                             // first notice from any other session is reported and ends the loop.
                             if (senderPid == store.sessionProcessId()) {
                                 ++own;
                                 return;
                             }
                             say(QStringLiteral("heard %1 own %2").arg(clock.elapsed()).arg(own));
                             app.quit();
                         });
        worker.start();
        QMetaObject::invokeMethod(listener, &pgsql::Listener::start);
        // Exits with 1 if nothing from another session is heard within 10 seconds.
        QTimer::singleShot(10000, &app, [&app]() { app.exit(1); });
        const int code = app.exec();
        QMetaObject::invokeMethod(listener, &pgsql::Listener::stop, Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait();
        return code;
    }
    return 2;
}

} // namespace

// Two stations as two processes on one server: adds at the same time, none
// lost; a modify of a row the other changed since it was shown, refused; a
// change heard at the other station, and its own not taken for one.
void PgRegisterStoreTest::twoStationsAsTwoProcesses()
{
    const QString conninfo = db_->conninfo();
    constexpr int kEach = 200;
    // The other process adds 200 while this one adds 200, so the 400 rows check concurrent adds
    // across processes.
    std::unique_ptr<QProcess> other(startStation({QStringLiteral("add"), conninfo, QStringLiteral("乙"),
                                                  QString::number(kEach)}));
    PgRegisterStore here(conninfo);
    int added = 0;
    for (int i = 0; i < kEach; ++i)
        added += here.add(elevator(QStringLiteral("甲") + QString::number(i), i)).ok() ? 1 : 0;
    QCOMPARE(awaitLine(*other, QStringLiteral("added")), QStringLiteral("added %1").arg(kEach));
    QVERIFY(other->waitForFinished(5000));
    QCOMPARE(added, kEach);
    QCOMPARE(countRows(conninfo), 2 * kEach);

    // The other station lists 400 rows; this station then changes the first row before sending go.
    // The other's modify of its old copy must come back Stale, and this station's change must
    // remain.
    other.reset(startStation({QStringLiteral("stale"), conninfo}));
    QCOMPARE(awaitLine(*other, QStringLiteral("shown")), QStringLiteral("shown %1").arg(2 * kEach));
    const QList<ElevatorRecord> all = here.allElevators().value;
    ElevatorRecord mine = all.first();
    mine.floors = QStringLiteral("1,2,3,4");
    QVERIFY(here.modify(all.first(), mine).ok());
    other->write("go\n");
    QCOMPARE(awaitLine(*other, QStringLiteral("modified")),
             QStringLiteral("modified %1").arg(int(Outcome::Stale)));
    QVERIFY(other->waitForFinished(5000));
    QCOMPARE(here.allElevators().value.first(), mine);

    // Once listening is said, the other station has already added its own row, so only this add
    // should be reported.
    other.reset(startStation({QStringLiteral("listen"), conninfo}));
    QCOMPARE(awaitLine(*other, QStringLiteral("listening")), QStringLiteral("listening"));
    QVERIFY(here.add(elevator(QStringLiteral("甲新"), 1)).ok());
    // How soon is the benchmark's to measure; here only that it is heard.
    const QString heard = awaitLine(*other, QStringLiteral("heard"), 10000);
    QVERIFY2(!heard.isEmpty(), "the other station heard nothing");
    qInfo("heard after %s ms", qPrintable(heard.section(QLatin1Char(' '), 1, 1)));
    // The text after the second space of "heard MS own N" must be "own 1": its own add was heard
    // once and skipped.
    QCOMPARE(heard.section(QLatin1Char(' '), 2), QStringLiteral("own 1"));
    QVERIFY(other->waitForFinished(5000));
    QCOMPARE(other->exitCode(), 0);
}

int main(int argc, char* argv[])
{
    // A --station run skips the tests and acts as the other station, creating its own
    // QCoreApplication.
    if (argc > 1 && qstrcmp(argv[1], "--station") == 0)
        return runStation(argc, argv);
    QCoreApplication app(argc, argv);
    PgRegisterStoreTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pg_register_store.moc"
