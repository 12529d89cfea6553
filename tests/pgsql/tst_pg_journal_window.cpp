// The 发卡记录 window showing the server's journal on the offscreen platform:
// every station's records, a record another station sends appearing in the
// open window with the filter, the selection and the place in the list kept,
// and a server that cannot be reached said so while this station's records show.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/journal_window.h"
#include "journal/journal.h"
#include "journal/journal_model.h"
#include "journal/pg_journal.h"
#include "pgsql/pg_connection.h"
#include "registry/pg_register.h"
#include "tests/support/form_fixture.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace {

JournalRecord record(const QString& station, const QString& card, const QString& elevator)
{
    JournalRecord r = JournalRecord::stamped(QStringLiteral("乘梯卡"), card);
    r.station = station;
    r.elevator = elevator;
    r.outcome = journalSuccess();
    return r;
}

// Sends the records as the station's sender would, local ids from firstLocalId.
QString send(const QString& conninfo, std::vector<JournalRecord> records, qint64 firstLocalId)
{
    pgsql::Connection c;
    if (!c.open(conninfo))
        return c.error();
    for (JournalRecord& r : records)
        r.id = firstLocalId++;
    return sendJournalRecords(c, records).error;
}

QString prepared(const PgTestDatabase& db)
{
    if (!db.isValid())
        return db.error();
    pgsql::Connection admin;
    if (!admin.open(db.conninfo()))
        return admin.error();
    return initServerDatabase(admin);
}

QString cardAt(JournalWindow& w, int row) { return w.model().record(row).cardNumber; }

int selectedRow(JournalWindow& w)
{
    const QModelIndexList rows = w.RecordTable->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
}

// A server on the loopback that takes connections and never answers them.
class MuteServer {
public:
    MuteServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~MuteServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

bool settled(JournalWindow& w)
{
    return QTest::qWaitFor([&w] { return !w.model().isBusy(); }, 10000);
}

} // namespace

class PgJournalWindowTest : public QObject {
    Q_OBJECT
private slots:
    void anotherStationsRecordAppearsInTheOpenWindow();
    void unreachableServerShowsThisStationsRecords_data();
    void unreachableServerShowsThisStationsRecords();
    void mainWindowOpensTheServersJournal();
};

void PgJournalWindowTest::anotherStationsRecordAppearsInTheOpenWindow()
{
    PgTestDatabase db;
    QCOMPARE(prepared(db), QString());
    // More than a page, so the list can be scrolled into.
    std::vector<JournalRecord> desk;
    for (int i = 0; i < 300; ++i)
        desk.push_back(record(QStringLiteral("前台"), QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')),
                              i % 2 ? QStringLiteral("1号楼 - 东梯") : QStringLiteral("2号楼 - 货梯")));
    QCOMPARE(send(db.conninfo(), desk, 1), QString());

    ProgramDir dir;
    auto local = std::make_shared<Journal>(dir.path());
    ScriptedDialogs dialogs;
    JournalWindow w(local, dialogs);
    w.showServerJournal(db.conninfo());
    w.show();
    QVERIFY(settled(w));
    QVERIFY(w.isShowingServer());
    QVERIFY(w.NoteLabel->isHidden());
    QCOMPARE(w.model().totalCount(), 300);
    QCOMPARE(cardAt(w, 0), QStringLiteral("00000299"));

    // Scrolled into the list, one record chosen.
    w.RecordTable->scrollTo(w.model().index(100, 1), QAbstractItemView::PositionAtTop);
    w.RecordTable->selectRow(103);
    const int topRow = w.RecordTable->rowAt(0);
    QVERIFY(topRow > 50);
    const QString topCard = cardAt(w, topRow);
    const QString chosen = cardAt(w, 103);
    const int rows = w.model().rowCount();

    // Another station sends a record: it appears within about a second, above
    // the rows in view, which stay where they are.
    QElapsedTimer t;
    t.start();
    QCOMPARE(send(db.conninfo(), {record(QStringLiteral("物业办公室"), QStringLiteral("ABCDEF01"), QStringLiteral("3号楼"))}, 1),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(w.model().rowCount(), rows + 1, 3000);
    qInfo("another station's record shown after %lld ms", static_cast<long long>(t.elapsed()));
    QCOMPARE(cardAt(w, 0), QStringLiteral("ABCDEF01"));
    QCOMPARE(w.model().record(0).station, QStringLiteral("物业办公室"));
    QCOMPARE(w.model().totalCount(), 301);
    QCOMPARE(cardAt(w, selectedRow(w)), chosen);
    QCOMPARE(cardAt(w, w.RecordTable->rowAt(0)), topCard);

    // A filter typed: a matching record joins the rows, another does not.
    w.FilterEdit->setText(QStringLiteral("货梯"));
    QTRY_VERIFY(w.model().filter() == QStringLiteral("货梯") && !w.model().isBusy());
    QCOMPARE(w.model().totalCount(), 150);
    w.RecordTable->scrollToTop();
    w.RecordTable->selectRow(2);
    const QString chosenInFilter = cardAt(w, 2);
    QCOMPARE(send(db.conninfo(), {record(QStringLiteral("物业办公室"), QStringLiteral("ABCDEF02"), QStringLiteral("5号楼 - 货梯")),
                                  record(QStringLiteral("物业办公室"), QStringLiteral("ABCDEF03"), QStringLiteral("5号楼 - 东梯"))}, 2),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(w.model().totalCount(), 151, 3000);
    QCOMPARE(cardAt(w, 0), QStringLiteral("ABCDEF02"));   // at the top, new records come into view
    QCOMPARE(w.RecordTable->rowAt(0), 0);
    QCOMPARE(cardAt(w, selectedRow(w)), chosenInFilter);
    QCOMPARE(w.FilterEdit->text(), QStringLiteral("货梯"));
    QTest::qWait(300);
    QCOMPARE(w.model().totalCount(), 151);
}

void PgJournalWindowTest::unreachableServerShowsThisStationsRecords_data()
{
    QTest::addColumn<bool>("silent");     // a server that takes the connection and never answers
    QTest::addColumn<QString>("reason");  // in the note
    QTest::newRow("no server") << false << QStringLiteral("/no-such-folder-for-morvanta");
    QTest::newRow("a server that never answers") << true << QStringLiteral("timeout");
}

void PgJournalWindowTest::unreachableServerShowsThisStationsRecords()
{
    QFETCH(bool, silent);
    QFETCH(QString, reason);
    MuteServer mute;
    QString conninfo = QStringLiteral("host=/no-such-folder-for-morvanta connect_timeout=2");
    if (silent) {
        QVERIFY(mute.port() > 0);
        conninfo = QStringLiteral("host=127.0.0.1 port=%1 connect_timeout=2").arg(mute.port());
    }
    ProgramDir dir;
    auto local = std::make_shared<Journal>(dir.path());
    QVERIFY(local->append(record(QStringLiteral("前台"), QStringLiteral("11112222"), QStringLiteral("1号楼"))).ok());
    ScriptedDialogs dialogs;
    JournalWindow w(local, dialogs);
    QElapsedTimer t;
    t.start();
    w.showServerJournal(conninfo);
    w.show();
    // The window answers while the server is asked.
    QTest::qWait(100);
    QVERIFY2(t.elapsed() < 1000, "the window waited for the server");
    QTRY_VERIFY_WITH_TIMEOUT(w.NoteLabel->isVisible(), 8000);
    QVERIFY2(w.NoteLabel->text().startsWith(QStringLiteral("无法连接数据库:"))
                 && w.NoteLabel->text().contains(reason)
                 && w.NoteLabel->text().contains(QStringLiteral("仅是本工作站")),
             qPrintable(w.NoteLabel->text()));
    QVERIFY(!w.isShowingServer());
    QVERIFY(settled(w));
    QCOMPARE(w.model().rowCount(), 1);
    QCOMPARE(cardAt(w, 0), QStringLiteral("11112222"));
    QCOMPARE(w.CountLabel->text(), QStringLiteral("共 1 条记录"));
    QVERIFY(dialogs.shown.isEmpty());
}

// With a server in the settings, the main window's 发卡记录 shows the server's journal.
void PgJournalWindowTest::mainWindowOpensTheServersJournal()
{
    PgTestDatabase db;
    QCOMPARE(prepared(db), QString());
    QCOMPARE(send(db.conninfo(), {record(QStringLiteral("物业办公室"), QStringLiteral("CAFE0001"), QStringLiteral("1号楼"))}, 1),
             QString());
    FormFixture::Options o;
    o.withReader = false;
    o.settings = QStringLiteral("[系统设置]\n存取扇区=0\n卡片密码=12345678\n数据库=%1\n").arg(db.conninfo()).toUtf8();
    FormFixture fx(o);
    fx.start();
    fx.form->MainTabs->setCurrentIndex(1);
    fx.form->show();
    fx.click("JournalButton");
    auto* w = fx.form->findChild<JournalWindow*>();
    QVERIFY(w);
    QVERIFY(settled(*w));
    QVERIFY(w->isShowingServer());
    QCOMPARE(w->model().rowCount(), 1);
    QCOMPARE(w->model().record(0).station, QStringLiteral("物业办公室"));
}

QTEST_MAIN(PgJournalWindowTest)
#include "tst_pg_journal_window.moc"
