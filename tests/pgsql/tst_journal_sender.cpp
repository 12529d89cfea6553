// The journal's sender: two stations' outboxes (real journal.db files) sent
// to one server, and the server stopped dead in the middle of a send and
// started again: every record arrives, exactly once, by itself.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "journal/journal.h"
#include "journal/journal_sender.h"
#include "pgsql/pg_connection.h"
#include "registry/pg_register.h"
#include "tests/support/pg_test_server.h"

namespace {

bool appendRecords(Journal& journal, const QString& station, int count)
{
    for (int i = 0; i < count; ++i) {
        JournalRecord r = JournalRecord::stamped(QStringLiteral("乘梯卡"), QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper());
        r.station = station;
        r.outcome = journalSuccess();
        r.slot = 1 + i % 3;
        if (!journal.append(r).ok())
            return false;
    }
    return true;
}

// "count|distinct ids|lowest|highest" of the station's records on the server.
QString serverRecords(const QString& conninfo, const QString& station)
{
    pgsql::Connection c;
    if (!c.open(conninfo))
        return c.error();
    const pgsql::Result r = c.exec(QStringLiteral(
        "SELECT count(*), count(DISTINCT local_id), min(local_id), max(local_id) FROM issued_cards WHERE station = $1"),
        {station});
    return QStringLiteral("%1|%2|%3|%4").arg(r.text(0, 0), r.text(0, 1), r.text(0, 2), r.text(0, 3));
}

qint64 serverCount(const QString& conninfo)
{
    pgsql::Connection c;
    if (!c.open(conninfo))
        return -1;
    return c.exec(QStringLiteral("SELECT count(*) FROM issued_cards")).int64(0, 0);
}

// "local id:outcome" of the station's records on the server, in order.
QStringList serverOutcomes(const QString& conninfo, const QString& station)
{
    pgsql::Connection c;
    if (!c.open(conninfo))
        return {c.error()};
    const pgsql::Result r = c.exec(
        QStringLiteral("SELECT local_id, outcome FROM issued_cards WHERE station = $1 ORDER BY local_id"), {station});
    QStringList rows;
    for (int i = 0; i < r.rows(); ++i)
        rows << r.text(i, 0) + QLatin1Char(':') + r.text(i, 1);
    return rows;
}

JournalRecord record(const QString& station, const QString& card, const QString& outcome,
                     const QDateTime& at = QDateTime::currentDateTime())
{
    JournalRecord r = JournalRecord::stamped(QStringLiteral("乘梯卡"), card, at);
    r.station = station;
    r.outcome = outcome;
    return r;
}

// A sender on a thread of its own, as the program runs it.
struct SenderThread {
    QThread thread;
    JournalSender* sender;
    SenderThread(const QString& journalPath, const QString& conninfo, const QString& station, int batch)
        : sender(new JournalSender(journalFileBacklog(journalPath), conninfo, station))
    {
        sender->setBatchSize(batch);
        sender->setRetryInterval(200);
        sender->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, sender, &QObject::deleteLater);
        thread.start();
    }
    ~SenderThread()
    {
        QMetaObject::invokeMethod(sender, &JournalSender::stop, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    void start() { QMetaObject::invokeMethod(sender, &JournalSender::start); }
    void poke() { QMetaObject::invokeMethod(sender, &JournalSender::poke); }
};

} // namespace

class JournalSenderTest : public QObject {
    Q_OBJECT
private slots:
    void everyRecordArrivesOnceThroughAnOutage();
    void aCardBeingMadeIsSentOnceFinished();
    void twoStationsOfOneNameAreRefusedNotMerged();
};

void JournalSenderTest::everyRecordArrivesOnceThroughAnOutage()
{
    PgOwnServer server;
    QVERIFY2(server.isValid(), qPrintable(server.error()));
    {
        pgsql::Connection admin;
        QVERIFY(admin.open(server.conninfo()));
        QCOMPARE(initServerDatabase(admin), QString());
    }
    QTemporaryDir deskA, deskB;
    Journal journalA(deskA.path() + QLatin1Char('/')), journalB(deskB.path() + QLatin1Char('/'));
    QVERIFY(appendRecords(journalA, QStringLiteral("前台"), 40));
    QVERIFY(appendRecords(journalB, QStringLiteral("物业办公室"), 25));

    // Records from both stations, each station's in its own order.
    SenderThread a(QDir(deskA.path()).filePath(Journal::fileName()), server.conninfo(), QStringLiteral("前台"), 10);
    SenderThread b(QDir(deskB.path()).filePath(Journal::fileName()), server.conninfo(), QStringLiteral("物业办公室"), 10);
    // Told on this thread, as the window would be.
    QObject here;
    qint64 backlogA = -1;
    QStringList awayA;
    connect(a.sender, &JournalSender::backlogChanged, &here, [&backlogA](qint64 n) { backlogA = n; });
    connect(a.sender, &JournalSender::serverAway, &here, [&awayA](const QString& reason) { awayA << reason; });
    a.start();
    b.start();
    QTRY_COMPARE_WITH_TIMEOUT(serverRecords(server.conninfo(), QStringLiteral("前台")), QStringLiteral("40|40|1|40"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(serverRecords(server.conninfo(), QStringLiteral("物业办公室")), QStringLiteral("25|25|1|25"), 10000);
    QTRY_COMPARE(backlogA, 0);

    // Many more at one station, sent in small batches; the server stops dead
    // once some of them arrived.
    QVERIFY(appendRecords(journalA, QStringLiteral("前台"), 3000));
    a.poke();
    QTRY_VERIFY_WITH_TIMEOUT(serverCount(server.conninfo()) > 65 + 100, 10000);
    QVERIFY2(server.halt(), qPrintable(server.error()));
    QTRY_COMPARE_WITH_TIMEOUT(awayA.size(), 1, 10000);
    // The sender was still at work when the server went.
    QVERIFY2(backlogA > 0, "the server stopped after the last batch");
    QVERIFY(!awayA.at(0).isEmpty());
    // Cards go on meanwhile: their records wait in the outbox, and the backlog says so.
    const qint64 waitingAtHalt = backlogA;
    QVERIFY(appendRecords(journalA, QStringLiteral("前台"), 5));
    a.poke();
    QTRY_COMPARE_WITH_TIMEOUT(backlogA, waitingAtHalt + 5, 5000);
    QVERIFY2(server.resume(), qPrintable(server.error()));

    // The backlog drains by itself, every record once.
    QTRY_COMPARE_WITH_TIMEOUT(serverRecords(server.conninfo(), QStringLiteral("前台")),
                              QStringLiteral("3045|3045|1|3045"), 30000);
    QTRY_COMPARE(backlogA, 0);
    QCOMPARE(serverRecords(server.conninfo(), QStringLiteral("物业办公室")), QStringLiteral("25|25|1|25"));
}

// The server keeps the first version of a record it gets: a card still being
// made waits, with what follows it, until its record is complete. What a
// crash left unfinished long ago goes as it is.
void JournalSenderTest::aCardBeingMadeIsSentOnceFinished()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    {
        pgsql::Connection admin;
        QVERIFY(admin.open(db.conninfo()));
        QCOMPARE(initServerDatabase(admin), QString());
    }
    const QString station = QStringLiteral("前台");
    QTemporaryDir desk;
    Journal journal(desk.path() + QLatin1Char('/'));
    QVERIFY(journal.append(record(station, QStringLiteral("0000000A"), journalUnfinished(),
                                  QDateTime::currentDateTime().addSecs(-3600))).ok());
    QVERIFY(journal.append(record(station, QStringLiteral("0000000B"), journalSuccess())).ok());
    const JournalRecord pending = record(station, QStringLiteral("0000000C"), journalUnfinished());
    const JournalAppended inProgress = journal.appendPending(pending);
    QVERIFY(inProgress.ok());
    // Another program on the same journal finishes a card meanwhile.
    QVERIFY(journal.append(record(station, QStringLiteral("0000000D"), journalSuccess())).ok());

    SenderThread sender(QDir(desk.path()).filePath(Journal::fileName()), db.conninfo(), station, 10);
    QObject here;
    qint64 backlog = -1;
    connect(sender.sender, &JournalSender::backlogChanged, &here, [&backlog](qint64 n) { backlog = n; });
    sender.start();
    QTRY_COMPARE_WITH_TIMEOUT(serverOutcomes(db.conninfo(), station),
                              (QStringList{"1:" + journalUnfinished(), "2:" + journalSuccess()}), 10000);
    QTRY_COMPARE(backlog, 2);
    // Retries do not send it while it is being made.
    QTest::qWait(500);
    QCOMPARE(serverOutcomes(db.conninfo(), station).size(), 2);

    JournalRecord done = pending;
    done.outcome = journalSuccess();
    QVERIFY(journal.complete(inProgress.id, done).ok());
    sender.poke();
    QTRY_COMPARE_WITH_TIMEOUT(serverOutcomes(db.conninfo(), station),
                              (QStringList{"1:" + journalUnfinished(), "2:" + journalSuccess(),
                                           "3:" + journalSuccess(), "4:" + journalSuccess()}),
                              10000);
    QTRY_COMPARE(backlog, 0);
}

// Two stations carrying one name would share local ids on the server: the
// second one's records are refused with the reason, kept in its outbox, and
// the first one's records stay as they were.
void JournalSenderTest::twoStationsOfOneNameAreRefusedNotMerged()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    {
        pgsql::Connection admin;
        QVERIFY(admin.open(db.conninfo()));
        QCOMPARE(initServerDatabase(admin), QString());
    }
    const QString station = QStringLiteral("前台");
    QTemporaryDir deskA, deskB;
    Journal journalA(deskA.path() + QLatin1Char('/')), journalB(deskB.path() + QLatin1Char('/'));
    QVERIFY(journalA.append(record(station, QStringLiteral("0000000A"), journalSuccess())).ok());
    QVERIFY(journalB.append(record(station, QStringLiteral("0000000B"), journalSuccess())).ok());
    QVERIFY(journalB.append(record(station, QStringLiteral("0000000C"), journalSuccess())).ok());

    {
        SenderThread a(QDir(deskA.path()).filePath(Journal::fileName()), db.conninfo(), station, 10);
        a.start();
        QTRY_COMPARE_WITH_TIMEOUT(serverOutcomes(db.conninfo(), station).size(), 1, 10000);
    }
    SenderThread b(QDir(deskB.path()).filePath(Journal::fileName()), db.conninfo(), station, 10);
    QObject here;
    QStringList refused;
    qint64 backlog = -1;
    connect(b.sender, &JournalSender::serverAway, &here, [&refused](const QString& reason) { refused << reason; });
    connect(b.sender, &JournalSender::backlogChanged, &here, [&backlog](qint64 n) { backlog = n; });
    b.start();
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 10000);
    QVERIFY2(refused.first().contains(QStringLiteral("两个工作站使用了同一名称")), qPrintable(refused.first()));
    QCOMPARE(backlog, 2);
    pgsql::Connection c;
    QVERIFY(c.open(db.conninfo()));
    const pgsql::Result cards = c.exec(QStringLiteral("SELECT card_number FROM issued_cards ORDER BY id"));
    QCOMPARE(cards.rows(), 1);
    QCOMPARE(cards.text(0, 0), QStringLiteral("0000000A"));
}

QTEST_GUILESS_MAIN(JournalSenderTest)
#include "tst_journal_sender.moc"
