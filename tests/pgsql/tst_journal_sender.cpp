// The journal's sender: two stations' outboxes (real journal.db files) sent
// to one server, and the server stopped dead in the middle of a send and
// started again: every record arrives, exactly once, by itself.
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
    SenderThread a(journalA.path(), server.conninfo(), QStringLiteral("前台"), 10);
    SenderThread b(journalB.path(), server.conninfo(), QStringLiteral("物业办公室"), 10);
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

QTEST_GUILESS_MAIN(JournalSenderTest)
#include "tst_journal_sender.moc"
