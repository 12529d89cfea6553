// Cards made through the real window land in journal.db, field by field, and
// a card read back names its issuance; a journal that cannot take the record
// stops the card before anything is sent to change it, and says so.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest>
#include <sqlite3.h>

#include "tests/journal/journal_files.h"
#include "tests/support/form_fixture.h"

namespace {
using Fault = ReaderSimulator::Fault;
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Every row of issued_cards, oldest first, each column as text ("NULL" for NULL).
QList<QStringList> journalRows(const QString& path)
{
    QList<QStringList> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT * FROM issued_cards ORDER BY id", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                QStringList row;
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    row << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
                }
                rows << row;
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return rows;
}

std::unique_ptr<FormFixture> startStation()
{
    auto fx = std::make_unique<FormFixture>();
    fx->start();
    if (!fx->waitConnected())
        return nullptr;
    fx->dialogs->clear();
    return fx;
}

void tick(FormFixture& fx, const QList<int>& ports)
{
    for (int i = 0; i < fx.form->FloorPortList->count(); ++i)
        fx.form->FloorPortList->item(i)->setCheckState(ports.contains(i + 1) ? Qt::Checked : Qt::Unchecked);
}
} // namespace

class TestCardJournal : public QObject {
    Q_OBJECT
private slots:
    void cardsAreRecorded();
    void unusableJournalNeverStopsTheCard();
    void lockedJournalTakesTheRecordOnceFree();
};

void TestCardJournal::cardsAreRecorded()
{
    auto fx = startStation();
    QVERIFY(fx);
    QVERIFY(fx->addElevator(7, s("3号楼"), s("2单元"), s("东梯"), "10000000", "-1,1,2,3,4,5,6,7,8"));
    fx->form->reloadElevatorList();   // the list shows the new row, selected
    QVERIFY(fx->waitIdle());
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("A1B2C3D4")));
    fx->form->RideCountCheck->setChecked(true);
    fx->form->RideCountEdit->setText(QStringLiteral("3000"));
    fx->form->RideInfoSlotCombo->setCurrentIndex(1);
    tick(*fx, {1, 3, 9});

    fx->click("WriteCardButton");                                   // a ride card
    fx->sim.setFault(Fault::WrongEchoDigit, QStringLiteral("1CCD02"));
    fx->click("WriteCardButton");                                   // error 202: half written
    fx->sim.clearFaults();
    fx->form->FunctionCardCombo->setCurrentIndex(0);
    fx->click("MakeFunctionCardButton");                            // a time-sync card
    fx->click("ClearCardButton");                                   // and a clear
    fx->sim.setCardPresent(false);
    fx->click("WriteCardButton");                                   // no card: nothing touched, no record
    QCOMPARE(fx->dialogs->log(),
             (QStringList{s("制作卡片|制作卡片成功!"), s("制作卡片|制作卡片失败!错误码:202"),
                          s("制作卡片|制作卡片成功!"), s("信息:|清除成功!"), s("无卡片|没有放置卡片!")}));

    const QList<QStringList> rows = journalRows(fx->dir.file(QStringLiteral("journal.db")));
    QCOMPARE(rows.size(), 4);
    // id, at, station, operation, card, sector, slot, code, elevator, ports, floors, count, expiry, outcome, header, slot
    const QStringList ride = rows[0].mid(3);
    QCOMPARE(ride, (QStringList{s("乘梯卡"), "A1B2C3D4", "0", "2", "10000000", s("3号楼 - 2单元 - 东梯"), "X1,X3,X9",
                                "-1,2,8", "3000", "NULL", s("成功"), ride.at(11), ride.at(12), "NULL", "NULL"}));
    QCOMPARE(ride.at(11).size(), 32);
    QCOMPARE(ride.at(12).size(), 32);
    QCOMPARE(rows[0].at(2), QSysInfo::machineHostName());
    QVERIFY(QDateTime::fromString(rows[0].at(1), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
    // The 202 record holds both blocks sent: the slot block may have reached the card.
    QCOMPARE(rows[1].at(13), s("制作卡片失败!错误码:202"));
    QCOMPARE(rows[1].at(14), ride.at(11));
    QCOMPARE(rows[1].at(15), ride.at(12));
    QCOMPARE(rows[2].mid(3, 3), (QStringList{s("校时卡"), "A1B2C3D4", "0"}));
    QCOMPARE(rows[2].mid(6, 7), QStringList(7, QStringLiteral("NULL")));
    QCOMPARE(rows[2].at(13), s("成功"));
    QVERIFY(rows[2].at(14).startsWith(QLatin1String("10")));
    QCOMPARE(rows[2].at(15), QStringLiteral("NULL"));
    QCOMPARE(rows[3].mid(3, 2), (QStringList{s("清除卡片"), "A1B2C3D4"}));
    QCOMPARE(rows[3].at(13), s("成功"));
    QCOMPARE(rows[3].mid(14), (QStringList{"NULL", "NULL", "NULL", "NULL"}));

    // The blocks recorded are the very bytes the card received.
    fx->sim.clearLog();
    fx->sim.setCardPresent(true);
    fx->click("WriteCardButton");
    const QList<QStringList> after = journalRows(fx->dir.file(QStringLiteral("journal.db")));
    QCOMPARE(after.last().at(14), fx->sim.card().blocks[1]);
    QCOMPARE(after.last().at(15), fx->sim.card().blocks[2]);

    // Read back, the report ends with the card's last successful issuance.
    fx->dialogs->clear();
    fx->click("ReadCardButton");
    QCOMPARE(fx->dialogs->shown.size(), 1);
    QVERIFY(fx->dialogs->shown[0].text.endsWith(
        s("\r\n发卡记录:") + after.last().at(1) + " " + after.last().at(2) + s(" 乘梯卡")));

    // A card the journal has never seen.
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("0F0F0F0F")));
    fx->sim.setBlank(false);
    fx->sim.setBlock(1, after.last().at(14));
    fx->sim.setBlock(2, after.last().at(15));
    fx->dialogs->clear();
    fx->click("ReadCardButton");
    QVERIFY(fx->dialogs->shown.value(0).text.endsWith(s("\r\n发卡记录:无")));
}

// A journal that cannot take the record never stops the card: the card's own
// box comes first, then one that says the record is missing and why.
void TestCardJournal::unusableJournalNeverStopsTheCard()
{
    auto fx = startStation();
    QVERIFY(fx);
    QVERIFY(fx->addElevator(1, s("1号楼"), s("1单元"), s("东梯"), "10000000", "1,2,3"));
    fx->form->reloadElevatorList();
    QVERIFY(fx->waitIdle());
    QVERIFY(QDir(fx->dir.path()).mkdir(QStringLiteral("journal.db")));
    tick(*fx, {1});
    fx->sim.clearLog();

    fx->click("WriteCardButton");

    QCOMPARE(fx->dialogs->shown.size(), 2);
    QCOMPARE(fx->dialogs->shown[0].text, s("制作卡片成功!"));
    QCOMPARE(fx->dialogs->shown[1].caption, s("发卡记录"));
    QVERIFY(fx->dialogs->shown[1].text.startsWith(s("卡片已操作,但发卡记录未能写入:\r\n")));
    QVERIFY(fx->dialogs->shown[1].text.contains(QStringLiteral("journal.db")));
    QVERIFY(fx->sim.card().blocks[2] != QString(32, QLatin1Char('0')));
}

// Another program holds the journal's write lock while a card is made: the
// record waits on the reader's thread, the window goes on answering, and the
// record is stored once the lock goes, before the card's box.
void TestCardJournal::lockedJournalTakesTheRecordOnceFree()
{
    auto fx = startStation();
    QVERIFY(fx);
    QVERIFY(fx->addElevator(1, s("1号楼"), s("1单元"), s("东梯"), "10000000", "1,2,3"));
    fx->form->reloadElevatorList();
    QVERIFY(fx->waitIdle());
    tick(*fx, {1});
    fx->click("WriteCardButton");   // the journal exists from now on
    const QString path = fx->dir.file(QStringLiteral("journal.db"));
    QCOMPARE(journalRows(path).size(), 1);

    WriteLock lock(path);
    QVERIFY(lock.held());
    bool answeredWhileWaiting = false;
    QTimer::singleShot(400, fx->form.get(), [&] {
        answeredWhileWaiting = fx->form->isCardOperationRunning();
        lock.release();
    });
    fx->dialogs->clear();
    fx->click("WriteCardButton");
    QVERIFY(answeredWhileWaiting);
    QCOMPARE(fx->dialogs->log(), QStringList{s("制作卡片|制作卡片成功!")});
    QCOMPARE(journalRows(path).size(), 2);
}

QTEST_MAIN(TestCardJournal)
#include "tst_card_journal.moc"
