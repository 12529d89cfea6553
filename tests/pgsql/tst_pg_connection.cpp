// The libpq layer against a real server: values travel unchanged both as
// bound parameters and through COPY, failures carry the server's reason,
// transactions and notifications work, the latter on a worker thread.
#include <QTest>
#include <QThread>
#include <limits>

#include "pgsql/pg_connection.h"
#include "pgsql/pg_listener.h"
#include "tests/support/pg_test_server.h"

using pgsql::Connection;

// Each private slot is run by QtTest as a test function, except init, which QtTest calls before
// every one of them.
class PgConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void valuesTravelUnchanged_data();
    void valuesTravelUnchanged();
    void failuresCarryTheServersReason();
    void transactionsAndCopyAreAllOrNone();
    void copyOutStopsWhenAsked();
    void notificationsReachAWorkerThread();

private:
    // Replaced by init before each test, so no test sees tables or roles left by another.
    std::unique_ptr<PgTestDatabase> db_;
};

void PgConnectionTest::init()
{
    // Resetting the pointer destroys the previous test's database object before the next one is
    // used.
    db_ = std::make_unique<PgTestDatabase>();
    // A failure here makes QtTest skip the test function that would follow.
    QVERIFY2(db_->isValid(), qPrintable(db_->error()));
}

void PgConnectionTest::valuesTravelUnchanged_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("plain") << QVariant(QStringLiteral("abc"));
    // Paired with the NULL row: both give an empty toString(), so only isNull tells them apart on
    // every path below.
    QTest::newRow("empty, not NULL") << QVariant(QString(""));
    QTest::newRow("NULL") << QVariant();
    QTest::newRow("quotes, backslashes, SQL") << QVariant(QStringLiteral("O'Brien \\ \"x\"; DROP TABLE t; --"));
    QTest::newRow("tabs and line breaks") << QVariant(QStringLiteral("a\tb\nc\r\nd\\t"));
    // The text COPY uses for NULL by default; this row passes only if it comes back as text and
    // not as NULL.
    QTest::newRow("the text of COPY's NULL") << QVariant(QStringLiteral("\\N"));
    QTest::newRow("escapes only") << QVariant(QStringLiteral("\\\t\n\\"));
    QTest::newRow("a lone backslash") << QVariant(QStringLiteral("\\"));
    QTest::newRow("backspace, form feed, vertical tab") << QVariant(QStringLiteral("\b\f\va\x1\x7f"));
    QTest::newRow("leading U+FEFF") << QVariant(QStringLiteral("\uFEFF1号楼"));
    QTest::newRow("Chinese") << QVariant(QStringLiteral("一号楼 - 二单元 - 东梯"));
    QTest::newRow("largest 64-bit") << QVariant(std::numeric_limits<qint64>::max());
    QTest::newRow("smallest 64-bit") << QVariant(std::numeric_limits<qint64>::min());
}

void PgConnectionTest::valuesTravelUnchanged()
{
    QFETCH(QVariant, value);
    // Taken before any call, so each path is checked against the same NULL flag and text; for the
    // NULL row that is true and "".
    const bool isNull = value.isNull();
    const QString expected = value.toString();

    Connection c;
    QVERIFY2(c.open(db_->conninfo()), qPrintable(c.error()));
    QVERIFY(c.exec(QStringLiteral("CREATE TABLE t (n int, v text)")).ok());

    // Bound: the value as a parameter, never part of the statement.
    const pgsql::Result echoed = c.exec(QStringLiteral("SELECT $1::text"), {value});
    QVERIFY2(echoed.ok(), qPrintable(echoed.error()));
    QCOMPARE(echoed.isNull(0, 0), isNull);
    QCOMPARE(echoed.text(0, 0), expected);
    // Row n=1 holds the value as a bound parameter; the COPY below adds n=2, hence the count of 2
    // later.
    QVERIFY(c.exec(QStringLiteral("INSERT INTO t VALUES (1, $1)"), {value}).ok());

    // COPY in, then out.
    QByteArray row;
    // One line of COPY text: the number 2, a tab, the escaped value and a line break.
    pgsql::appendCopyField(row, 2);
    row.append('\t');
    pgsql::appendCopyField(row, value);
    row.append('\n');
    bool given = false;
    // The given flag makes any later call yield an empty chunk, so the row is offered only once.
    const qint64 copied = c.copyIn(QStringLiteral("COPY t FROM STDIN"), [&](QByteArray& chunk) {
        chunk = given ? QByteArray() : row;
        given = true;
        return false;
    });
    // copyIn gives the number of rows stored, and -1 on failure.
    QVERIFY2(copied == 1, qPrintable(c.error()));

    const pgsql::Result same = c.exec(
        QStringLiteral("SELECT count(*) FROM t WHERE v IS NOT DISTINCT FROM $1"), {value});
    QCOMPARE(same.int64(0, 0), 2);

    // Out again, the value first and last in its row, both as a list of
    // fields and through a split reused from row to row.
    QList<QList<QByteArray>> rows;
    pgsql::CopyFields reused;
    int reusedRows = 0;
    // Selecting v twice puts the value in the first and the last field, so escaping is checked at
    // both edges of a row.
    QCOMPARE(c.copyOut(QStringLiteral("COPY (SELECT v, n, v FROM t ORDER BY n) TO STDOUT"),
                       [&](QByteArrayView r) {
                           rows.append(pgsql::splitCopyRow(r));
                           reused.split(r);
                           // QCOMPARE returns from the function it sits in; inside this void
                           // lambda a failure leaves only the lambda, so the bool-returning
                           // callback still compiles, and the skipped ++reusedRows is caught after
                           // the copy.
                           [&]() {
                               QCOMPARE(reused.size(), 3);
                               for (qsizetype i : {0, 2}) {
                                   QCOMPARE(reused.isNull(i), isNull);
                                   // A NULL field must come back as a null QByteArray and an empty
                                   // string as a non-null one.
                                   QCOMPARE(reused.at(i).isNull(), isNull);
                                   QCOMPARE(pgsql::textOf(reused.at(i)), expected);
                               }
                               ++reusedRows;
                           }();
                           return true;
                       }),
             2);
    // Two rows were seen and every check inside the inner lambda passed for both.
    QCOMPARE(reusedRows, 2);
    for (const QList<QByteArray>& r : rows) {
        QCOMPARE(r.size(), 3);
        QCOMPARE(r.at(0).isNull(), isNull);
        QCOMPARE(pgsql::textOf(r.at(0)), expected);
        QCOMPARE(r.at(2), r.at(0));
    }
}

void PgConnectionTest::failuresCarryTheServersReason()
{
    struct Refused {
        QString conninfo;
        QString reason;
    };
    // No socket directory, a conninfo that does not parse, and a role the server lacks; each error
    // must name its cause.
    const QList<Refused> refused = {
        {QStringLiteral("host=/no-such-folder-for-morvanta port=5432"), QStringLiteral("/no-such-folder-for-morvanta")},
        {QStringLiteral("host='unterminated"), QStringLiteral("unterminated quoted string")},
        {db_->conninfoAs(QStringLiteral("no_such_station")), QStringLiteral("role \"no_such_station\" does not exist")},
    };
    for (const Refused& r : refused) {
        Connection c;
        QVERIFY(!c.open(r.conninfo));
        QVERIFY2(c.error().contains(r.reason), qPrintable(c.error()));
        QVERIFY(!c.isOpen());
        // A failed open leaves a connection whose statements fail instead of running.
        QVERIFY(!c.exec(QStringLiteral("SELECT 1")).ok());
    }

    Connection c;
    QVERIFY(c.open(db_->conninfo()));
    pgsql::Result bad = c.exec(QStringLiteral("SELEKT 1"));
    QVERIFY(!bad.ok());
    QVERIFY2(bad.error().contains(QStringLiteral("syntax error")), qPrintable(bad.error()));
    // The server's message is kept without a trailing line break.
    QVERIFY(!bad.error().endsWith(QLatin1Char('\n')));

    QVERIFY(c.exec(QStringLiteral("CREATE TABLE u (k text PRIMARY KEY)")).ok());
    QVERIFY(c.exec(QStringLiteral("INSERT INTO u VALUES ($1)"), {QStringLiteral("a")}).ok());
    pgsql::Result twice = c.exec(QStringLiteral("INSERT INTO u VALUES ($1)"), {QStringLiteral("a")});
    // The five-character SQLSTATE is given separately from the message, so callers can test for a
    // duplicate key without parsing text.
    QCOMPARE(twice.sqlState(), QByteArray(pgsql::kUniqueViolation));
    QVERIFY(twice.error().contains(QStringLiteral("duplicate key")));
    // The connection goes on after a failed statement.
    QCOMPARE(c.exec(QStringLiteral("SELECT count(*) FROM u")).int64(0, 0), 1);
}

void PgConnectionTest::transactionsAndCopyAreAllOrNone()
{
    Connection c;
    QVERIFY(c.open(db_->conninfo()));
    QVERIFY(c.exec(QStringLiteral("CREATE TABLE t (n int NOT NULL)")).ok());
    {
        // Row 1 is inserted inside a transaction that is never committed.
        pgsql::Transaction tx(c);
        QVERIFY(tx.started());
        QVERIFY(c.exec(QStringLiteral("INSERT INTO t VALUES (1)")).ok());
        // Not committed: rolled back when it goes out of scope.
    }
    {
        pgsql::Transaction tx(c);
        QVERIFY(c.exec(QStringLiteral("INSERT INTO t VALUES (2)")).ok());
        QVERIFY(tx.commit());
    }
    // A COPY whose third row is bad stores none of them, and says why.
    int chunks = 0;
    // First call: rows 3 and 4, true; second call: "five", false. The third row is not an integer,
    // so the whole COPY fails.
    const qint64 copied = c.copyIn(QStringLiteral("COPY t FROM STDIN"), [&chunks](QByteArray& chunk) {
        chunk = ++chunks == 1 ? QByteArray("3\n4\n") : QByteArray("five\n");
        return chunks < 2;
    });
    QCOMPARE(copied, -1);
    QVERIFY2(c.error().contains(QStringLiteral("invalid input syntax")), qPrintable(c.error()));
    const pgsql::Result rows = c.exec(QStringLiteral("SELECT string_agg(n::text, ',' ORDER BY n) FROM t"));
    // Only 2 remains: 1 was rolled back, and 3 and 4 went with the failed COPY.
    QCOMPARE(rows.text(0, 0), QStringLiteral("2"));
}

void PgConnectionTest::copyOutStopsWhenAsked()
{
    Connection c;
    QVERIFY(c.open(db_->conninfo()));
    int seen = 0;
    // The callback returns false on its fifth row, long before two million rows are read.
    const qint64 read = c.copyOut(QStringLiteral("COPY (SELECT generate_series(1, 2000000)) TO STDOUT"),
                                  [&seen](QByteArrayView) { return ++seen < 5; });
    QCOMPARE(read, 5);
    QCOMPARE(seen, 5);
    // After an abandoned COPY the same connection still answers a plain statement.
    QCOMPARE(c.exec(QStringLiteral("SELECT 7")).int64(0, 0), 7);
}

void PgConnectionTest::notificationsReachAWorkerThread()
{
    const QByteArray channel = "kavrolin_changed";
    Connection sender;
    QVERIFY(sender.open(db_->conninfo()));

    // Waiting on the socket, as a worker without an event loop would.
    Connection waiter;
    QVERIFY(waiter.open(db_->conninfo()));
    QVERIFY(waiter.listen(channel));
    // A zero wait returns at once, with nothing pending yet.
    QVERIFY(waiter.waitForNotifications(0).isEmpty());
    QVERIFY(sender.exec(QStringLiteral("SELECT pg_notify($1, $2)"), {QString::fromLatin1(channel), QStringLiteral("甲")}).ok());
    const QList<pgsql::Notification> got = waiter.waitForNotifications(5000);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.at(0).channel, QString::fromLatin1(channel));
    QCOMPARE(got.at(0).payload, QStringLiteral("甲"));

    // The listener on a worker thread's event loop; its signals come back queued.
    QThread worker;
    // The application_name lets the termination below find this listener's own server session.
    auto* listener = new pgsql::Listener(db_->conninfo() + QStringLiteral(" application_name=tst_listener"), {channel});
    // A short retry interval so it reconnects well within the timeouts below.
    listener->setRetryInterval(100);
    listener->moveToThread(&worker);
    // The listener has no parent; this connection is what frees it.
    connect(&worker, &QThread::finished, listener, &QObject::deleteLater);
    // Told on this thread, as the window would be.
    QObject here;
    int listening = 0;
    QStringList notified, lost;
    connect(listener, &pgsql::Listener::listening, &here, [&listening]() { ++listening; });
    connect(listener, &pgsql::Listener::notified, &here,
            [&notified](const QString&, const QString& payload) { notified << payload; });
    connect(listener, &pgsql::Listener::lost, &here, [&lost](const QString& reason) { lost << reason; });
    worker.start();
    // The listener lives on the worker thread, so start is queued and runs there.
    QMetaObject::invokeMethod(listener, &pgsql::Listener::start);
    QTRY_COMPARE_WITH_TIMEOUT(listening, 1, 5000);

    QVERIFY(sender.exec(QStringLiteral("SELECT pg_notify($1, 'insert')"), {QString::fromLatin1(channel)}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 1, 10000);
    QCOMPARE(notified.at(0), QStringLiteral("insert"));

    // The server ends the listener's session: said once, then it listens again by itself.
    QVERIFY(sender.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                       " WHERE application_name = 'tst_listener'")).ok());
    // Terminating the session must be reported once, with a non-empty reason.
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
    QVERIFY(!lost.at(0).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(listening, 2, 5000);
    QVERIFY(sender.exec(QStringLiteral("SELECT pg_notify($1, 'delete')"), {QString::fromLatin1(channel)}).ok());
    QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 2, 10000);
    QCOMPARE(notified.at(1), QStringLiteral("delete"));
    // Reconnecting does not report the loss a second time.
    QCOMPARE(lost.size(), 1);

    // Blocks until stop has run on the worker, so its loop is quit only after the listener has
    // stopped.
    QMetaObject::invokeMethod(listener, &pgsql::Listener::stop, Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(5000));
}

// Runs the tests with a QCoreApplication, no GUI needed.
QTEST_GUILESS_MAIN(PgConnectionTest)
#include "tst_pg_connection.moc"
