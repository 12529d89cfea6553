// A card is never made wrong by accident and never claimed made when it was
// not: the record before the first frame, the card asked again after the last
// write, late replies in a batch, the reader lost mid-card, the checks made
// before anything is sent, and the keys. Through the real window and the
// reader simulator on a pseudo-terminal.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

#include "app/batch_window.h"
#include "app/journal_window.h"
#include "journal/journal.h"
#include "reader/reader_station.h"
#include "tests/support/form_fixture.h"

using Fault = ReaderSimulator::Fault;
Q_DECLARE_METATYPE(ReaderSimulator::Fault)

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

const QString kClear = QStringLiteral("1CEF040101010101010101010101010A0B0C0DC1");
const QString kWriteOk = s("制作卡片|制作卡片成功!");
const QString kUnfinished = s("未完成");

// Every row of issued_cards, oldest first, each column as text ("NULL" for NULL).
// id, at, station, operation, card, sector, slot, code, elevator, ports, floors, count, expiry, outcome, header, slot
QList<QStringList> journalRows(const FormFixture& fx)
{
    QList<QStringList> rows;
    sqlite3* db = nullptr;
    const QByteArray path = fx.dir.file(QStringLiteral("journal.db")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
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

// A station with one elevator selected (32 floors, so every port exists).
std::unique_ptr<FormFixture> startStation()
{
    auto fx = std::make_unique<FormFixture>();
    QStringList floors;
    for (int f = 1; f <= 32; ++f)
        floors << QString::number(f);
    if (!fx->addElevator(1, s("1号楼"), s("1单元"), s("东梯"), QStringLiteral("10000000"), floors.join(',')))
        return nullptr;
    fx->start();
    if (!fx->waitConnected())
        return nullptr;
    fx->sim.clearLog();
    fx->dialogs->clear();
    return fx;
}

void tickPorts(FormFixture& fx, const QList<int>& ports)
{
    QListWidget* list = fx.form->FloorPortList;
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(ports.contains(i + 1) ? Qt::Checked : Qt::Unchecked);
}

int framesStarting(const FormFixture& fx, const QString& prefix)
{
    return int(fx.sim.receivedFrames().filter(QRegularExpression(QLatin1Char('^') + prefix)).size());
}

// Frames that change a card: a clear or a write.
int changingFrames(const FormFixture& fx)
{
    return framesStarting(fx, QStringLiteral("1CEF04")) + framesStarting(fx, QStringLiteral("1CCD"));
}

QStringList prefixes(const QStringList& frames)
{
    QStringList out;
    for (const QString& f : frames)
        out << f.left(6);
    return out;
}

bool showActive(MainForm& form)
{
    form.show();
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
}

} // namespace

class TestCardSafety : public QObject {
    Q_OBJECT
private slots:
    void closeMidCardLeavesAnUnfinishedRecord();
    void noRecordStillClears();
    void swappedCardIsNoSuccess_data();
    void swappedCardIsNoSuccess();
    void readerLostMidOperation_data();
    void readerLostMidOperation();
    void refusedBeforeAnyFrame_data();
    void refusedBeforeAnyFrame();
    void limitsAreOneChoice();
    void lateEchoesInABatchWriteEachCardOnce_data();
    void lateEchoesInABatchWriteEachCardOnce();
    void batchCountsEachCardOnce();
    void batchEndReasons_data();
    void batchEndReasons();
    void cardKeys();
    void journalWindowEscAndCentre();
};

// The record is in the journal before the first frame that changes the card,
// so a kill leaves it; a close stops the card where it is and leaves it too,
// and the next start says so.
void TestCardSafety::closeMidCardLeavesAnUnfinishedRecord()
{
    auto fx = startStation();
    QVERIFY(fx);
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("A1B2C3D4")));
    tickPorts(*fx, {1});
    fx->sim.setFault(Fault::NoAnswer, QStringLiteral("1CCD01"));   // the header write hangs
    QList<QStringList> atClear;
    MainForm* form = fx->form.get();
    connect(&fx->sim, &ReaderSimulator::frameReceived, form, [&](const QString& frame) {
        if (frame == kClear)
            atClear = journalRows(*fx);
        if (frame.startsWith(QLatin1String("1CCD01")))
            QTimer::singleShot(50, form, [form] { form->close(); });
    });

    QTest::mouseClick(form->WriteCardButton, Qt::LeftButton);
    QTRY_VERIFY(form->reader().isAborted());
    fx->form.reset();   // the reader's thread ends its card first

    QCOMPARE(atClear.size(), 1);
    QCOMPARE(atClear[0].mid(3, 2), (QStringList{s("乘梯卡"), "A1B2C3D4"}));
    QCOMPARE(atClear[0].at(13), kUnfinished);
    // Nothing went to the reader after the close.
    QCOMPARE(prefixes(fx->sim.receivedFrames()), (QStringList{"1CEF03", "1CAB01", "1CEF04", "1CCD01"}));
    const QList<QStringList> rows = journalRows(*fx);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].at(13), kUnfinished);
    QCOMPARE(rows[0].at(14), fx->sim.receivedFrames().last().mid(6, 32));   // the header that may be on it
    QCOMPARE(rows[0].at(15), QStringLiteral("NULL"));

    fx->start();
    QTRY_COMPARE(fx->dialogs->log(), QStringList{s("信息:|有1张卡片的操作未完成,请在发卡记录中查看")});
    QCOMPARE(Journal(fx->dir.path()).countUnfinished().count, 1);
}

// A record that cannot be stored does not stop a clear either; the operator
// learns that it is missing.
void TestCardSafety::noRecordStillClears()
{
    auto fx = startStation();
    QVERIFY(fx);
    QVERIFY(QDir(fx->dir.path()).mkdir(QStringLiteral("journal.db")));
    tickPorts(*fx, {1});

    fx->click("ClearCardButton");

    QVERIFY(changingFrames(*fx) > 0);
    QCOMPARE(fx->dialogs->shown.size(), 2);
    QCOMPARE(fx->dialogs->shown[0].text, s("清除成功!"));
    QCOMPARE(fx->dialogs->shown[1].caption, s("发卡记录"));
    QVERIFY2(fx->dialogs->shown[1].text.startsWith(s("卡片已操作,但发卡记录未能写入:\r\n"))
                 && fx->dialogs->shown[1].text.contains("journal.db"),
             qPrintable(fx->dialogs->shown[1].text));
}

void TestCardSafety::swappedCardIsNoSuccess_data()
{
    QTest::addColumn<bool>("rideCard");
    QTest::addColumn<QString>("swapAt");   // the frame at which the other card takes the first one's place
    QTest::newRow("ride card, swapped at the clear") << true << "1CEF04";
    QTest::newRow("ride card, swapped at the last write") << true << "1CCD02";
    QTest::newRow("time-sync card, swapped at its write") << false << "1CCD01";
}

void TestCardSafety::swappedCardIsNoSuccess()
{
    QFETCH(bool, rideCard);
    QFETCH(QString, swapAt);

    auto fx = startStation();
    QVERIFY(fx);
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("A1B2C3D4")));
    tickPorts(*fx, {1});
    const ReaderSimulator::Card other(QStringLiteral("B2C3D4E5"));
    bool swapped = false;
    connect(&fx->sim, &ReaderSimulator::frameReceived, fx->form.get(), [&](const QString& frame) {
        if (!swapped && frame.startsWith(swapAt)) {
            fx->sim.setCard(other);
            swapped = true;
        }
    });
    fx->form->FunctionCardCombo->setCurrentIndex(0);

    fx->click(rideCard ? "WriteCardButton" : "MakeFunctionCardButton");

    QVERIFY(swapped);
    QCOMPARE(fx->dialogs->log(), QStringList{s("制作卡片|卡片已更换,请重新制作")});
    const QList<QStringList> rows = journalRows(*fx);
    QCOMPARE(rows.size(), 1);
    // Recorded under the card the blocks were made for, naming the one that took them.
    QCOMPARE(rows[0].at(4), QStringLiteral("A1B2C3D4"));
    QCOMPARE(rows[0].at(13), s("卡片已更换,请重新制作(写入后卡号:B2C3D4E5)"));
    Journal journal(fx->dir.path());
    QVERIFY(!journal.lastSuccess(QStringLiteral("A1B2C3D4")).record);
    QVERIFY(!journal.lastSuccess(QStringLiteral("B2C3D4E5")).record);
}

void TestCardSafety::readerLostMidOperation_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("lostAt");   // the frame at which the reader goes
    QTest::addColumn<bool>("unplugged");   // its line closes; otherwise it falls silent
    QTest::addColumn<bool>("recorded");    // a frame that changes the card went out first

    QTest::newRow("unplugged at the header write") << QByteArray("WriteCardButton") << "1CCD01" << true << true;
    QTest::newRow("silent from the clear") << QByteArray("WriteCardButton") << "1CEF04" << false << true;
    QTest::newRow("silent from the number query") << QByteArray("WriteCardButton") << "1CEF03" << false << false;
    QTest::newRow("clear, unplugged at the clear") << QByteArray("ClearCardButton") << "1CEF04" << true << true;
    QTest::newRow("read, silent from the read") << QByteArray("ReadCardButton") << "1CAB" << false << false;
}

// Losing the reader says so, never that the card is to blame.
void TestCardSafety::readerLostMidOperation()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, lostAt);
    QFETCH(bool, unplugged);
    QFETCH(bool, recorded);

    auto fx = startStation();
    QVERIFY(fx);
    tickPorts(*fx, {1});
    connect(&fx->sim, &ReaderSimulator::frameReceived, fx->form.get(), [&](const QString& frame) {
        if (!frame.startsWith(lostAt))
            return;
        fx->sim.setFault(Fault::NoAnswer);   // this frame and every later one goes unanswered
        if (unplugged)
            QTimer::singleShot(0, &fx->sim, [&] { fx->sim.stop(); });
    });

    fx->click(button.constData());

    QCOMPARE(fx->dialogs->log(), QStringList{s("制作卡片|读写器没有连接!")});
    QVERIFY(!fx->form->reader().isConnected());   // searched for again
    const QList<QStringList> rows = journalRows(*fx);
    QCOMPARE(rows.size(), recorded ? 1 : 0);
    if (recorded)
        QCOMPARE(rows[0].at(13), s("读写器没有连接!"));
}

void TestCardSafety::refusedBeforeAnyFrame_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("expiryMinutes");   // 0: limited by count; otherwise from now
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("written");

    const QStringList none;
    QTest::newRow("a filter that hides every elevator") << "xyz" << 0 << QList<int>{1}
                                                        << QStringList{s("制作卡片|请先在列表中选择电梯")} << false;
    QTest::newRow("expiry a minute ago") << "" << -1 << QList<int>{1}
                                         << QStringList{s("制作卡片|乘梯期限已过,请重新选择")} << false;
    QTest::newRow("expiry ahead") << "" << 5 << QList<int>{1} << QStringList{kWriteOk} << true;
    // Unscripted, the question is answered 否.
    QTest::newRow("no floor, answered no") << "" << 0 << QList<int>{}
                                           << QStringList{s("制作卡片|未选择楼层,仍要写入吗?")} << false;
}

void TestCardSafety::refusedBeforeAnyFrame()
{
    QFETCH(QString, filter);
    QFETCH(int, expiryMinutes);
    QFETCH(QList<int>, ports);
    QFETCH(QStringList, log);
    QFETCH(bool, written);

    auto fx = startStation();
    QVERIFY(fx);
    tickPorts(*fx, ports);
    if (expiryMinutes != 0) {
        fx->form->RideExpiryCheck->setChecked(true);
        fx->form->RideExpiryDate->setDateTime(QDateTime::currentDateTime().addSecs(60 * expiryMinutes));
    }
    fx->form->ElevatorFilterEdit->setText(filter);
    // The editor keeps the elevator the filter hid: the list decides.
    QCOMPARE(fx->form->ElevatorCodeEdit->text(), QStringLiteral("10000000"));

    fx->click("WriteCardButton");

    QCOMPARE(fx->dialogs->log(), log);
    QCOMPARE(fx->sim.receivedFrames().isEmpty(), !written);
    if (ports.isEmpty())
        QCOMPARE(fx->dialogs->shown[0].buttons, Dialogs::Buttons::YesNo);

    // Answered 是, the card without floors is made.
    if (ports.isEmpty()) {
        fx->dialogs->clear();
        fx->dialogs->yesNoAnswers = {Dialogs::Answer::Yes};
        fx->click("WriteCardButton");
        QCOMPARE(fx->dialogs->log(), (QStringList{s("制作卡片|未选择楼层,仍要写入吗?"), kWriteOk}));
    }
}

// 乘梯次数 and 乘梯期限 are one choice, whichever way a box is ticked.
void TestCardSafety::limitsAreOneChoice()
{
    FormFixture fx;
    fx.start();
    MainForm& f = *fx.form;
    QVERIFY(showActive(f));
    auto oneTicked = [&f] { return f.RideCountCheck->isChecked() != f.RideExpiryCheck->isChecked(); };
    QVERIFY(f.RideCountCheck->isChecked());
    QVERIFY(oneTicked());

    QCheckBox* const boxes[] = {f.RideCountCheck, f.RideExpiryCheck};
    // Each box pressed while ticked and while unticked, by the mouse and by Space.
    const struct {
        int box;
        bool bySpace;
    } presses[] = {{0, false}, {0, true}, {1, false}, {1, true}, {1, false}, {0, true}, {0, false}};
    for (const auto& press : presses) {
        QCheckBox* box = boxes[press.box];
        const bool was = box->isChecked();
        if (press.bySpace) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Space);
        } else {
            QTest::mouseClick(box, Qt::LeftButton);
        }
        QCOMPARE(box->isChecked(), !was);
        QVERIFY(oneTicked());
    }
    for (QCheckBox* box : boxes) {
        box->setChecked(false);
        QVERIFY(oneTicked());
        box->setChecked(true);
        QVERIFY(oneTicked());
    }
}

void TestCardSafety::lateEchoesInABatchWriteEachCardOnce_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("closing");

    // Before the write's wait ended: a write, recorded as made.
    QTest::newRow("echoes 700 ms late") << 700 << s("成功") << s("已制作 2 张,失败 0 张.");
    // After it: a failure, but the card is never written again.
    QTest::newRow("echoes 1800 ms late") << 1800 << s("制作卡片失败!错误码:201") << s("已制作 0 张,失败 2 张.");
}

void TestCardSafety::lateEchoesInABatchWriteEachCardOnce()
{
    QFETCH(int, lateMs);
    QFETCH(QString, outcome);
    QFETCH(QString, closing);

    auto fx = startStation();
    QVERIFY(fx);
    tickPorts(*fx, {1});
    fx->sim.setLateReplyMs(lateMs);
    fx->sim.setFault(Fault::LateReply, QStringLiteral("1CCD"));
    fx->form->BatchCheck->setChecked(true);
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("A1B2C3D4")));
    QSignalSpy cards(fx->form.get(), &MainForm::cardOperationFinished);

    QTest::mouseClick(fx->form->WriteCardButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(cards.size(), 1, 8000);
    QTest::qWait(lateMs + 1200);   // the late echo and many polls of the same card
    QCOMPARE(framesStarting(*fx, "1CEF04"), 1);
    QCOMPARE(framesStarting(*fx, "1CCD01"), 1);

    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("B2C3D4E5")));
    QTRY_COMPARE_WITH_TIMEOUT(cards.size(), 2, 8000);
    QTest::qWait(lateMs + 1200);
    QCOMPARE(framesStarting(*fx, "1CEF04"), 2);
    QCOMPARE(framesStarting(*fx, "1CCD01"), 2);

    fx->form->stopBatch();
    QVERIFY(fx->waitIdle());
    QCOMPARE(fx->dialogs->log(), QStringList{s("连续制卡|连续制卡结束:") + closing + s("\r\n结束原因:已按停止")});
    const QList<QStringList> rows = journalRows(*fx);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].at(4), QStringLiteral("A1B2C3D4"));
    QCOMPARE(rows[1].at(4), QStringLiteral("B2C3D4E5"));
    for (const QStringList& row : rows)
        QCOMPARE(row.at(13), outcome);
}

// A card that failed and then succeeded is counted once, as made; the closing
// box counts cards, not attempts.
void TestCardSafety::batchCountsEachCardOnce()
{
    auto fx = startStation();
    QVERIFY(fx);
    tickPorts(*fx, {1});
    fx->form->BatchCheck->setChecked(true);
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("A1B2C3D4")));
    fx->sim.setFault(Fault::WrongEchoDigit, QStringLiteral("1CCD02"));   // the first attempt fails
    QSignalSpy cards(fx->form.get(), &MainForm::cardOperationFinished);

    QTest::mouseClick(fx->form->WriteCardButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(cards.size(), 1, 5000);
    BatchWindow* window = fx->form->batchWindow();
    QCOMPARE(window->FailureList->count(), 1);
    QVERIFY(window->FailureList->item(0)->text().startsWith(QLatin1String("A1B2C3D4")));

    // Taken off and laid again: written again, and off the failure list.
    fx->sim.clearFaults();
    fx->sim.setCardPresent(false);
    const int polled = int(fx->sim.receivedFrames().size());
    QTRY_VERIFY(fx->sim.receivedFrames().size() > polled + 2);
    fx->sim.setCardPresent(true);
    QTRY_COMPARE_WITH_TIMEOUT(cards.size(), 2, 5000);
    QCOMPARE(window->FailureList->count(), 0);
    QCOMPARE(window->CountLabel->text(), s("已制作 1 张"));

    fx->form->stopBatch();
    QVERIFY(fx->waitIdle());
    QCOMPARE(fx->dialogs->log(), QStringList{s("连续制卡|连续制卡结束:已制作 1 张,失败 0 张.\r\n结束原因:已按停止")});
}

void TestCardSafety::batchEndReasons_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("停止") << 0 << s("已按停止");
    QTest::newRow("Esc on the batch window") << 1 << s("连续制卡窗口已关闭");
    QTest::newRow("连续制卡 unticked") << 2 << s("已取消勾选连续制卡");
}

// Every way a batch ends says which, and leaves 连续制卡 unticked: the next
// 写入卡片 makes one card.
void TestCardSafety::batchEndReasons()
{
    QFETCH(int, how);
    QFETCH(QString, reason);

    auto fx = startStation();
    QVERIFY(fx);
    MainForm& f = *fx->form;
    QVERIFY(showActive(f));
    tickPorts(*fx, {1});
    f.BatchCheck->setChecked(true);
    fx->sim.setCardPresent(false);
    QTest::mouseClick(f.WriteCardButton, Qt::LeftButton);
    QVERIFY(f.isBatchRunning());
    BatchWindow* window = f.batchWindow();
    QVERIFY(window->isVisible());
    // Opened over the main window.
    QVERIFY2((window->frameGeometry().center() - f.frameGeometry().center()).manhattanLength() < 40,
             qPrintable(QStringLiteral("%1,%2").arg(window->frameGeometry().center().x()).arg(window->frameGeometry().center().y())));

    if (how == 0) {
        QTest::mouseClick(window->StopButton, Qt::LeftButton);
    } else if (how == 1) {
        QTest::keyClick(window->StopButton, Qt::Key_Escape);
    } else {
        f.BatchCheck->setChecked(false);
    }
    QVERIFY(fx->waitIdle());
    QVERIFY(!window->isVisible());
    QVERIFY(!f.BatchCheck->isChecked());
    QCOMPARE(fx->dialogs->log(), QStringList{s("连续制卡|连续制卡结束:已制作 0 张,失败 0 张.\r\n结束原因:") + reason});

    fx->dialogs->clear();
    fx->sim.setCardPresent(true);
    fx->click("WriteCardButton");
    QCOMPARE(fx->dialogs->log(), QStringList{kWriteOk});
    QVERIFY(!f.isBatchRunning());
}

// F2 writes, F3 reads, F4 clears; Enter presses the focused button.
void TestCardSafety::cardKeys()
{
    auto fx = startStation();
    QVERIFY(fx);
    MainForm& f = *fx->form;
    QVERIFY(showActive(f));
    tickPorts(*fx, {1});

    QTest::keyClick(&f, Qt::Key_F2);
    QVERIFY(fx->waitIdle());
    QCOMPARE(fx->dialogs->log(), QStringList{kWriteOk});
    fx->dialogs->clear();
    QTest::keyClick(&f, Qt::Key_F4);
    QVERIFY(fx->waitIdle());
    QCOMPARE(fx->dialogs->log(), QStringList{s("信息:|清除成功!")});
    fx->dialogs->clear();
    QTest::keyClick(&f, Qt::Key_F3);
    QVERIFY(fx->waitIdle());
    QCOMPARE(fx->dialogs->log(), QStringList{s("信息:|此为空白卡片!")});

    fx->dialogs->clear();
    fx->sim.clearLog();
    f.ClearCardButton->setFocus();
    QTest::keyClick(f.ClearCardButton, Qt::Key_Return);
    QVERIFY(fx->waitIdle());
    QTest::keyClick(f.ClearCardButton, Qt::Key_Enter);
    QVERIFY(fx->waitIdle());
    QCOMPARE(fx->dialogs->log(), (QStringList{s("信息:|清除成功!"), s("信息:|清除成功!")}));
    QCOMPARE(framesStarting(*fx, "1CEF04"), 2);

    // Every button of the window takes Enter, not only the card buttons.
    f.MainTabs->setCurrentIndex(1);
    f.JournalButton->setFocus();
    QTest::keyClick(f.JournalButton, Qt::Key_Return);
    QTRY_VERIFY(f.findChild<QWidget*>(QStringLiteral("JournalWindow")));
}

// The journal window opens over the main window, each time it opens, and
// Esc closes it wherever its focus is.
void TestCardSafety::journalWindowEscAndCentre()
{
    FormFixture fx;
    fx.start();
    MainForm& f = *fx.form;
    QVERIFY(showActive(f));
    f.onOpenJournal();
    auto* window = f.findChild<JournalWindow*>(QStringLiteral("JournalWindow"));
    QVERIFY(window && window->isVisible());
    QTest::keyClick(window->FilterEdit, Qt::Key_Escape);
    QVERIFY(!window->isVisible());

    // Smaller than the test screen, so that centring is not cut short by its edges.
    window->resize(400, 300);
    f.onOpenJournal();
    QVERIFY(window->isVisible());
    QVERIFY2((window->frameGeometry().center() - f.frameGeometry().center()).manhattanLength() < 40,
             qPrintable(QStringLiteral("%1 %2").arg(window->frameGeometry().center().x()).arg(f.frameGeometry().center().x())));
    QTest::keyClick(window->RecordTable, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
}

QTEST_MAIN(TestCardSafety)
#include "tst_card_safety.moc"
