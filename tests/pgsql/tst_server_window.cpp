// The window with its register and journal on a server (real widgets, the
// reader simulator, the run's server or one of the test's own): another
// station's change appears in the list with the selection and the filter
// kept; an edit of a row deleted elsewhere is refused; a server that cannot
// be reached is told at start and refuses edits while cards go on; a card's
// record made while the server is away reaches it once it is back.
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>

#include "journal/journal_record.h"
#include "pgsql/pg_connection.h"
#include "registry/elevator_list_model.h"
#include "registry/pg_register.h"
#include "registry/pg_register_store.h"
#include "tests/support/form_fixture.h"
#include "tests/support/pg_test_server.h"

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

FormFixture::Options onServer(const QString& conninfo, const QByteArray& more = {})
{
    FormFixture::Options o;
    o.settings = QByteArray("[系统设置]\n存取扇区=0\n卡片密码=12345678\n数据库=") + conninfo.toUtf8() + "\n" + more;
    return o;
}

ElevatorRecord elevator(const char* building, const char* name, qint64 sequence)
{
    return ElevatorRecord{0, s(building), s("1单元"), s(name), QStringLiteral("10000000"), sequence,
                          QStringLiteral("1,2,3")};
}

bool initialized(const QString& conninfo)
{
    pgsql::Connection admin;
    return admin.open(conninfo) && initServerDatabase(admin).isEmpty();
}

qint64 selectedId(MainForm& f)
{
    const std::optional<ElevatorRecord> e = f.selectedElevator();
    return e ? e->id : -1;
}

// The station's records on the server: "count|distinct local ids".
QString serverRecords(const QString& conninfo, const QString& station)
{
    pgsql::Connection c;
    if (!c.open(conninfo))
        return c.error();
    const pgsql::Result r = c.exec(
        QStringLiteral("SELECT count(*), count(DISTINCT local_id) FROM issued_cards WHERE station = $1"), {station});
    return r.text(0, 0) + QLatin1Char('|') + r.text(0, 1);
}

} // namespace

class ServerWindowTest : public QObject {
    Q_OBJECT
private slots:
    void anotherStationsChangesAppearKeepingSelectionAndFilter();
    void aServerThatCannotBeReachedIsToldAndRefusesEdits();
    void aCardMadeWhileTheServerIsAwayReachesItOnceBack();
};

void ServerWindowTest::anotherStationsChangesAppearKeepingSelectionAndFilter()
{
    PgTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QVERIFY(initialized(db.conninfo()));
    PgRegisterStore other(db.conninfo());
    const ElevatorRecord east = other.add(elevator("1号楼", "东梯", 10)).value;
    const ElevatorRecord west = other.add(elevator("1号楼", "西梯", 20)).value;
    const ElevatorRecord far = other.add(elevator("2号楼", "货梯", 5)).value;
    QVERIFY(east.id > 0 && west.id > 0 && far.id > 0);

    FormFixture fx(onServer(db.conninfo()));
    fx.start();
    MainForm& f = *fx.form;
    QCOMPARE(fx.dialogs->log(), QStringList());
    QCOMPARE(f.elevatorModel->rowCount(), 3);
    f.ElevatorFilterEdit->setText(s("1号楼"));
    QCOMPARE(f.elevatorModel->rowCount(), 2);
    f.ElevatorList->selectRow(1);
    QCOMPARE(selectedId(f), west.id);
    QCOMPARE(f.ElevatorNameEdit->text(), s("西梯"));
    f.ElevatorNameEdit->setText(s("西梯(改)"));   // the operator is typing

    // Another station adds one the filter shows, ahead of the selected row,
    // and one it hides.
    QElapsedTimer seen;
    seen.start();
    const ElevatorRecord north = other.add(elevator("1号楼", "北梯", 1)).value;
    QVERIFY(other.add(elevator("3号楼", "南梯", 2)).ok());
    QTRY_COMPARE_WITH_TIMEOUT(f.elevatorModel->rowCount(), 3, 10000);
    qInfo("seen after %lld ms", seen.elapsed());
    QCOMPARE(f.elevatorModel->recordAt(0), north);
    QCOMPARE(f.ElevatorFilterEdit->text(), s("1号楼"));
    QCOMPARE(selectedId(f), west.id);
    QCOMPARE(f.ElevatorNameEdit->text(), s("西梯(改)"));
    QVERIFY(f.DatabaseStatusLabel->isHidden());
    // The selected elevator itself changed elsewhere: the editor shows it as
    // it is now, so that no edit overwrites that change unseen.
    ElevatorRecord renamed = west;
    renamed.name = s("西梯二");
    QVERIFY(other.modify(west, renamed).ok());
    QTRY_COMPARE_WITH_TIMEOUT(f.ElevatorNameEdit->text(), s("西梯二"), 10000);
    QCOMPARE(selectedId(f), west.id);

    // The window's own add is in the list once.
    f.ElevatorFilterEdit->clear();
    QVERIFY(fx.waitIdle());
    f.SequenceEdit->setText(QStringLiteral("30"));
    f.BuildingEdit->setText(s("4号楼"));
    f.ElevatorCodeEdit->setText(QStringLiteral("01000000"));
    fx.click("AddElevatorButton");
    QTest::qWait(300);
    QVERIFY(fx.waitIdle());
    QVERIFY2(fx.dialogs->log().isEmpty(), qPrintable(fx.dialogs->log().join('\n')));
    QCOMPARE(f.elevatorModel->rowCount(), 6);

    // A modify of a row another station has just deleted: refused, the list
    // reloaded, and nothing on the server changed.
    const int row = f.elevatorModel->shownRowOfId(east.id);
    QVERIFY(row >= 0);
    f.ElevatorList->selectRow(row);
    QVERIFY(other.remove(east).ok());
    const QList<ElevatorRecord> before = other.allElevators().value;
    f.ElevatorNameEdit->setText(s("东梯(改)"));
    fx.click("ModifyElevatorButton");
    QTRY_COMPARE(fx.dialogs->log(), QStringList{s("信息:|该电梯已被其他工作站修改或删除,列表已刷新")});
    QVERIFY(fx.waitIdle());
    QCOMPARE(other.allElevators().value, before);
    QCOMPARE(f.elevatorModel->rowCount(), 5);
    QCOMPARE(f.elevatorModel->shownRowOfId(east.id), -1);
}

void ServerWindowTest::aServerThatCannotBeReachedIsToldAndRefusesEdits()
{
    QTemporaryDir nowhere;
    const QString socketFolder = nowhere.path() + QStringLiteral("/no-server");
    FormFixture fx(onServer(QStringLiteral("host=%1 dbname=morvanta connect_timeout=2").arg(socketFolder)));
    QElapsedTimer started;
    started.start();
    fx.start();
    MainForm& f = *fx.form;
    QVERIFY(started.elapsed() < 3000);
    f.show();
    QVERIFY(f.isVisible());
    QCOMPARE(fx.dialogs->shown.size(), 1);
    const QString startBox = fx.dialogs->shown.first().text;
    QVERIFY2(startBox.startsWith(s("无法连接数据库")), qPrintable(startBox));
    // libpq's own reason names the socket it tried.
    QVERIFY2(startBox.contains(socketFolder), qPrintable(startBox));
    QTRY_VERIFY(!f.DatabaseStatusLabel->isHidden());
    QVERIFY(f.DatabaseStatusLabel->text().contains(s("可能不是最新")));
    fx.dialogs->clear();

    f.SequenceEdit->setText(QStringLiteral("1"));
    f.ElevatorCodeEdit->setText(QStringLiteral("10000000"));
    fx.click("AddElevatorButton");
    QCOMPARE(fx.dialogs->shown.size(), 1);
    QVERIFY2(fx.dialogs->shown.first().text.startsWith(s("无法连接数据库:")), qPrintable(fx.dialogs->log().join('\n')));
    QVERIFY(fx.dialogs->shown.first().text.contains(socketFolder));

    const QString csv = fx.dir.file(QStringLiteral("more.csv"));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("1号楼,1单元,东梯,10000000,1,1\n");
    file.close();
    fx.dialogs->clear();
    fx.dialogs->fileAnswers << csv;
    f.onImportRegister();
    QTRY_COMPARE(fx.dialogs->shown.size(), 2);
    QVERIFY2(fx.dialogs->shown.last().text.startsWith(s("无法连接数据库:")), qPrintable(fx.dialogs->log().join('\n')));
    QCOMPARE(f.elevatorModel->rowCount(), 0);
}

void ServerWindowTest::aCardMadeWhileTheServerIsAwayReachesItOnceBack()
{
    PgOwnServer server;
    QVERIFY2(server.isValid(), qPrintable(server.error()));
    QVERIFY(initialized(server.conninfo()));
    QVERIFY(PgRegisterStore(server.conninfo()).add(elevator("1号楼", "东梯", 1)).ok());

    FormFixture fx(onServer(server.conninfo() + QStringLiteral(" connect_timeout=2"), "工作站=前台一号\n"));
    fx.start();
    QVERIFY(fx.waitConnected());
    MainForm& f = *fx.form;
    QCOMPARE(fx.dialogs->log(), QStringList());
    QCOMPARE(f.elevatorModel->rowCount(), 1);
    QCOMPARE(journalStation(), s("前台一号"));

    {
        // The test server commits without waiting for the disk: what the
        // test made must survive the crash below.
        pgsql::Connection admin;
        QVERIFY(admin.open(server.conninfo()) && admin.exec(QStringLiteral("CHECKPOINT")).ok());
    }
    QVERIFY2(server.halt(), qPrintable(server.error()));
    QTRY_VERIFY_WITH_TIMEOUT(f.isDatabaseAway(), 5000);
    QVERIFY(!f.DatabaseStatusLabel->isHidden());
    QCOMPARE(f.elevatorModel->rowCount(), 1);   // the last rows stay

    fx.sim.setCard(ReaderSimulator::Card(QStringLiteral("A1B2C3D4")));
    f.FloorPortList->item(0)->setCheckState(Qt::Checked);
    fx.click("WriteCardButton");
    QCOMPARE(fx.dialogs->log(), QStringList{s("制作卡片|制作卡片成功!")});
    QTRY_COMPARE_WITH_TIMEOUT(f.journalRecordsWaiting(), 1, 5000);
    QVERIFY(f.DatabaseStatusLabel->text().contains(s("1条发卡记录等待上传到数据库")));

    // Closing now asks first; staying keeps the window.
    fx.dialogs->clear();
    fx.dialogs->yesNoAnswers << Dialogs::Answer::No;
    QVERIFY(!f.close());
    QCOMPARE(fx.dialogs->shown.size(), 1);
    QVERIFY(fx.dialogs->shown.first().text.contains(s("1条发卡记录")));

    QVERIFY2(server.resume(), qPrintable(server.error()));
    QTRY_COMPARE_WITH_TIMEOUT(f.journalRecordsWaiting(), 0, 10000);
    QCOMPARE(serverRecords(server.conninfo(), s("前台一号")), QStringLiteral("1|1"));
    QTRY_VERIFY_WITH_TIMEOUT(!f.isDatabaseAway(), 5000);
    QTRY_VERIFY(f.DatabaseStatusLabel->isHidden());

    // Edits work again; a close with nothing waiting asks nothing.
    f.ElevatorNameEdit->setText(s("东梯(新)"));
    fx.dialogs->clear();
    fx.click("ModifyElevatorButton");
    QCOMPARE(fx.dialogs->log(), QStringList());
    QCOMPARE(PgRegisterStore(server.conninfo()).allElevators().value.value(0).name, s("东梯(新)"));
    QVERIFY(f.close());
    QCOMPARE(fx.dialogs->log(), QStringList());
    QCOMPARE(serverRecords(server.conninfo(), s("前台一号")), QStringLiteral("1|1"));
}

QTEST_MAIN(ServerWindowTest)
#include "tst_server_window.moc"
