// Cards of card holders through the real windows on the offscreen platform,
// with the reader simulator: a ride card issued to a holder, read back, lost
// and replaced; and the replacements that are refused.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QCompleter>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTabWidget>
#include <QtTest>

#include "app/holder_picker.h"
#include "app/holder_window.h"
#include "app/journal_window.h"
#include "cards/card_payload.h"
#include "app/batch_window.h"
#include "holders/holder_list_model.h"
#include "holders/sqlite_holder_store.h"
#include "journal/journal.h"
#include "journal/journal_export.h"
#include "journal/sqlite_journal_store.h"
#include "tests/support/form_fixture.h"

namespace {
using Fault = ReaderSimulator::Fault;
// UTF-8 literals are turned into QString, so the Chinese texts compare the same whatever the
// execution character set is.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// This builds a fixture with one elevator registered, connected to the reader simulator, and the
// main form shown and exposed. It returns nullptr at any failed step, so callers QVERIFY it. The
// dialog log is cleared so each test starts with an empty log.
std::unique_ptr<FormFixture> startStation()
{
    auto fx = std::make_unique<FormFixture>();
    if (!fx->addElevator(1, s("3栋"), s("1单元"), s("东梯"), "10000000", "-1,1,2,3,4,5,6,7,8"))
        return nullptr;
    fx->start();
    if (!fx->waitConnected())
        return nullptr;
    fx->form->show();
    if (!QTest::qWaitForWindowExposed(fx->form.get()))
        return nullptr;
    fx->dialogs->clear();
    return fx;
}

HolderWindow* openHolders(FormFixture& fx)
{
    // The holder button is clicked with tab 1 current. The window is looked up among the form's
    // children, so this is nullptr if none was opened.
    fx.form->MainTabs->setCurrentIndex(1);
    fx.click("HolderButton");
    return fx.form->findChild<HolderWindow*>();
}

void tick(FormFixture& fx, const QList<int>& ports)
{
    // List item i is port i+1. Every port not in the list is unchecked, so an empty list clears
    // them all.
    for (int i = 0; i < fx.form->FloorPortList->count(); ++i)
        fx.form->FloorPortList->item(i)->setCheckState(ports.contains(i + 1) ? Qt::Checked : Qt::Unchecked);
}

// The write frames the reader received since its log was cleared.
int writesSent(const ReaderSimulator& sim)
{
    int n = 0;
    // Only frames beginning "1CCD" are counted; every other command the reader received is
    // ignored.
    for (const QString& frame : sim.receivedFrames())
        n += frame.startsWith(QLatin1String("1CCD")) ? 1 : 0;
    return n;
}

// The journal's records of a card, newest first.
std::vector<JournalRecord> recordsOf(FormFixture& fx, const QString& card)
{
    // This waits for the journal to finish writing, so the records of the operation just done are
    // in the file before a separate store searches it. At most 50 records are returned.
    fx.form->journal().waitUntilIdle();
    return SqliteJournalStore(fx.dir.path()).search({card}, JournalCancel(), 50).records;
}

} // namespace

class HolderCardsTest : public QObject {
    Q_OBJECT
private slots:
    void issueReadLoseAndReplace();
    void replacementsRefused();
    void batchCardsGoToTheHolder();
};

void HolderCardsTest::issueReadLoseAndReplace()
{
    auto fx = startStation();
    QVERIFY(fx);
    MainForm& f = *fx->form;

    // A holder added in the 持卡人 window.
    HolderWindow* w = openHolders(*fx);
    QVERIFY(w);
    // insert types at the cursor of each empty line edit, one field after another.
    for (auto [edit, value] : {std::pair{w->NameEdit, "李四"}, {w->BuildingEdit, "3栋"}, {w->UnitEdit, "1单元"},
                               {w->RoomEdit, "502"}, {w->PhoneEdit, "13800001234"}})
        edit->insert(s(value));
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    QTRY_COMPARE(viewColumnTexts(w->HolderTable, HolderListModel::NameColumn), QStringList{s("李四")});

    // A name typed but not picked names nobody: the card is refused before any frame.
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("A1B2C3D4")));
    fx->sim.clearLog();
    // Closing the holder window lets the main form become active, so the key clicks below reach
    // its holder edit.
    w->close();   // typing goes to the main window
    QTRY_VERIFY(QApplication::activeWindow() != w);
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.IssueHolderEdit->setFocus();
    QTest::keyClicks(f.IssueHolderEdit, QStringLiteral("502"));
    QCompleter* completer = f.IssueHolderEdit->completer();
    QTRY_VERIFY(completer->popup()->isVisible());
    // Escape closes the popup without choosing anything, so the edit holds "502" as text but names
    // no holder.
    QTest::keyClick(completer->popup(), Qt::Key_Escape);
    tick(*fx, {1, 3});
    fx->click("WriteCardButton");
    // The write is refused with this box only, and the next line checks that no write frame
    // reached the reader.
    QCOMPARE(fx->dialogs->log(), QStringList{s("制作卡片|请从列表中选择持卡人,或清空持卡人栏")});
    QCOMPARE(writesSent(fx->sim), 0);
    fx->dialogs->clear();

    // Picked from the list the room search offers: name and room, never the phone.
    f.IssueHolderEdit->setFocus();
    // Deleting the last digit and typing it again reopens the completer popup over the same "502".
    QTest::keyClick(f.IssueHolderEdit, Qt::Key_Backspace);
    QTest::keyClick(f.IssueHolderEdit, Qt::Key_2);
    QTRY_VERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->popup()->model()->rowCount(), 1);
    // The completion offers one entry, with name and address only; the phone entered above must
    // not appear in it.
    QCOMPARE(completer->popup()->model()->index(0, 0).data().toString(), s("李四 3栋 1单元 502"));
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    QTRY_VERIFY(f.holderPicker().chosenHolder().has_value());
    QCOMPARE(f.IssueHolderEdit->text(), s("李四 3栋 1单元 502"));

    // Slots 1 and 3 written by two operations, for the holder.
    fx->click("WriteCardButton");
    // The second write switches the slot combo to index 2 and ticks ports 2 and 9. The first write
    // used the combo as it was, with ports 1 and 3.
    f.RideInfoSlotCombo->setCurrentIndex(2);
    tick(*fx, {2, 9});
    fx->click("WriteCardButton");
    QCOMPARE(fx->dialogs->log(),
             QStringList(2, s("制作卡片|制作卡片成功!\r\n持卡人: 李四")));
    // This is the card as left by both writes, kept to compare with the replacement below.
    const ReaderSimulator::Card first = fx->sim.card();
    const std::vector<JournalRecord> issued = recordsOf(*fx, QStringLiteral("A1B2C3D4"));
    // There are two records, one per write, and each carries the holder's name and id.
    QCOMPARE(issued.size(), size_t(2));
    for (const JournalRecord& r : issued) {
        QCOMPARE(r.holderName, std::optional<QString>(s("李四")));
        QVERIFY(r.holderId.has_value());
    }

    // Read back: the report names them after its issuance line.
    fx->dialogs->clear();
    fx->click("ReadCardButton");
    QTRY_COMPARE(fx->dialogs->shown.size(), 1);
    const QString report = fx->dialogs->shown[0].text;
    QVERIFY2(report.startsWith(s("卡片类型:乘梯卡")), qPrintable(report));
    // The report ends with the holder line, with the card's status in parentheses after the
    // address.
    QVERIFY2(report.contains(s("\r\n发卡记录:")) && report.endsWith(s("乘梯卡\r\n持卡人: 李四 3栋 1单元 502 (在用)")),
             qPrintable(report));

    // Reported lost from the holder window, without a card on the reader.
    QCOMPARE(openHolders(*fx), w);
    QTRY_COMPARE(viewColumnTexts(w->HolderTable, HolderListModel::NameColumn), QStringList{s("李四")});
    fx->dialogs->clear();
    w->HolderTable->selectRow(0);
    QCOMPARE(w->CardCombo->currentText(), s("A1B2C3D4(在用)"));
    // With no card on the reader, the loss is recorded without touching any card. That is why no
    // read or write frame is expected next.
    fx->sim.setCardPresent(false);
    fx->sim.clearLog();
    // The queued Yes answers the confirmation question, so the log holds the question and then the
    // result, two entries.
    fx->dialogs->yesNoAnswers << Dialogs::Answer::Yes;
    QTest::mouseClick(w->LostButton, Qt::LeftButton);
    QTRY_COMPARE(fx->dialogs->log().size(), 2);
    QCOMPARE(fx->dialogs->log().at(1), s("挂失|卡片 A1B2C3D4(李四 3栋 1单元 502)已挂失."));
    // The pattern covers frames beginning 1CCD and 1CCC; neither may have been sent.
    QVERIFY(fx->sim.receivedFrames().filter(QRegularExpression(QStringLiteral("^1C(CD|CC)"))).isEmpty());
    const JournalRecord lost = recordsOf(*fx, QStringLiteral("A1B2C3D4")).front();
    QCOMPARE(lost.operation, s("挂失"));
    QCOMPARE(lost.outcome, s("成功"));
    QCOMPARE(lost.holderName, std::optional<QString>(s("李四")));
    // The loss record holds no block or sector, since no card was read.
    QVERIFY(!lost.headerBlock && !lost.slotBlock && !lost.sector);

    // The lost card read again: the box says so first.
    fx->sim.setCardPresent(true);
    fx->dialogs->clear();
    fx->click("ReadCardButton");
    QTRY_COMPARE(fx->dialogs->shown.size(), 1);
    QVERIFY2(fx->dialogs->shown[0].text.startsWith(s("此卡已挂失\r\n卡片类型:乘梯卡")) &&
                 fx->dialogs->shown[0].text.endsWith(s("持卡人: 李四 3栋 1单元 502 (挂失)")),
             qPrintable(fx->dialogs->shown[0].text));

    // Replaced onto a second card, whatever the window's controls now say.
    f.RideCountEdit->setText(QStringLiteral("5"));
    tick(*fx, {});
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("B5C6D7E8")));
    fx->dialogs->clear();
    // QTRY is used because the window's card list refreshes after the loss before the combo shows
    // the new status.
    QTRY_COMPARE(w->CardCombo->currentText(), s("A1B2C3D4(挂失)"));
    fx->dialogs->yesNoAnswers << Dialogs::Answer::Yes;
    QTest::mouseClick(w->ReplaceButton, Qt::LeftButton);
    QTRY_COMPARE(fx->dialogs->log().size(), 2);
    // waitIdle makes sure the new card's write has finished before its blocks are read.
    QVERIFY(fx->waitIdle());
    QVERIFY2(fx->dialogs->log().at(0).startsWith(s("补卡|请将新卡放在读写器上.")), qPrintable(fx->dialogs->log().at(0)));
    QCOMPARE(fx->dialogs->log().at(1), s("补卡|补卡成功!\r\n持卡人: 李四"));

    // Its blocks are the first card's but for the password bytes of its own number.
    const ReaderSimulator::Card second = fx->sim.card();
    // The password pair is derived from the new card's four number bytes. Those two bytes are all
    // that may differ from the first card.
    const PasswordBytePair own = derivePasswordBytes(QStringLiteral("12345678"), true, {0xB5, 0xC6, 0xD7, 0xE8});
    QString expectedHeader = first.blocks[1];
    // Hex characters 20 to 23 of the block are two bytes. They are replaced by the derived pair,
    // each as two uppercase hex digits; for example, the bytes 0x0A and 0xF3 give "0AF3".
    expectedHeader.replace(20, 4, QStringLiteral("%1%2")
                                      .arg(int(own[0]), 2, 16, QLatin1Char('0'))
                                      .arg(int(own[1]), 2, 16, QLatin1Char('0'))
                                      .toUpper());
    QCOMPARE(second.blocks[1], expectedHeader);
    QVERIFY(second.blocks[1] != first.blocks[1]);
    // Block 2 is copied unchanged from the first card.
    QCOMPARE(second.blocks[2], first.blocks[2]);
    const JournalRecord made = recordsOf(*fx, QStringLiteral("B5C6D7E8")).front();
    QCOMPARE(made.operation, s("补卡"));
    QCOMPARE(made.outcome, s("成功"));
    QCOMPARE(made.holderName, std::optional<QString>(s("李四")));
    // The record shows 3000 rides, not the 5 typed into the form.
    QCOMPARE(made.rideCount, std::optional<qint64>(3000));
    QCOMPARE(made.headerBlock, std::optional<QString>(second.blocks[1]));

    // The search by room finds the holder with both cards and their statuses.
    w->SearchEdit->insert(s("3栋-1单元-502"));
    QTRY_COMPARE(viewColumnTexts(w->HolderTable, HolderListModel::NameColumn), QStringList{s("李四")});
    // The search runs in the background, so the list is polled until the new card appears with its
    // in-use status.
    QTRY_VERIFY(viewColumnTexts(w->HolderTable, HolderListModel::CardsColumn).value(0).contains(s("B5C6D7E8(在用)")));
    // The first card now shows the replaced status beside its number.
    QVERIFY(viewColumnTexts(w->HolderTable, HolderListModel::CardsColumn).value(0).contains(s("A1B2C3D4(已补卡)")));

    // The 发卡记录 window shows the name beside the card number.
    fx->click("JournalButton");
    auto* journalWindow = f.findChild<JournalWindow*>();
    QVERIFY(journalWindow);
    QTableView* table = journalWindow->RecordTable;
    // Column 16 is the holder column. It is moved on screen to sit right after column 4, the card
    // number.
    QCOMPARE(table->model()->headerData(16, Qt::Horizontal).toString(), s("持卡人"));
    QCOMPARE(table->horizontalHeader()->visualIndex(16), table->horizontalHeader()->visualIndex(4) + 1);
    QTRY_COMPARE(table->model()->index(0, 16).data().toString(), s("李四"));
    QCOMPARE(table->model()->index(0, 4).data().toString(), QStringLiteral("B5C6D7E8"));

    // The journal's export names the holder, never their phone.
    const QString csv = fx->dir.file(QStringLiteral("journal.csv"));
    SqliteJournalStore store(fx->dir.path());
    QVERIFY(exportJournal(store, csv, QString(), JournalCancel()).ok());
    const QString exported = QString::fromUtf8(fx->dir.readFile(QStringLiteral("journal.csv")));
    QVERIFY(exported.contains(s(",持卡人\r\n")));
    // Four lines end with the holder's name: the two writes, the loss and the replacement.
    QCOMPARE(exported.count(s(",李四\r\n")), 4);
    // The phone number entered in the window appears nowhere in the export.
    QVERIFY(!exported.contains(QStringLiteral("13800001234")));
}

void HolderCardsTest::replacementsRefused()
{
    auto fx = startStation();
    QVERIFY(fx);
    // Only port 1 is ticked for both writes below.
    tick(*fx, {1});
    // C0C0C0C0: written, then cleared. D0D0D0D0: its only write failed.
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("C0C0C0C0")));
    fx->click("WriteCardButton");
    fx->click("ClearCardButton");
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("D0D0D0D0")));
    // The fault corrupts the reader's echo to frames beginning 1CCD02, so that write fails, and
    // the box shows error 202.
    fx->sim.setFault(Fault::WrongEchoDigit, QStringLiteral("1CCD02"));
    fx->click("WriteCardButton");
    fx->sim.clearFaults();
    QCOMPARE(fx->dialogs->log(), (QStringList{s("制作卡片|制作卡片成功!"), s("信息:|清除成功!"),
                                              s("制作卡片|制作卡片失败!错误码:202")}));

    HolderWindow* w = openHolders(*fx);
    QVERIFY(w);
    // A blank card is on the reader. None of the refusals below may write to it, which is checked
    // after the loop.
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("E0E0E0E0")));
    fx->sim.clearLog();
    const struct {
        const char* card;
        QPushButton* button;
        const char* box;
    } cases[] = {
        {"c0c0c0c0", w->ReplaceButton, "补卡|卡片 C0C0C0C0 最后一次成功操作是清除卡片,无法补卡."},
        {"D0D0D0D0", w->ReplaceButton, "补卡|发卡记录中没有卡片 D0D0D0D0 的成功写入,无法补卡."},
        {"F1F2F3F4", w->ReplaceButton, "补卡|发卡记录中没有卡片 F1F2F3F4 的成功写入,无法补卡."},
        {"F1F2F3F4", w->LostButton, "挂失|卡片 F1F2F3F4 没有发卡记录,也未登记给持卡人,不能挂失."},
        {"1234", w->ReplaceButton, "持卡人|请选择持卡人的卡片,或输入8位卡号。"},
    };
    for (const auto& c : cases) {
        fx->dialogs->clear();
        // setEditText types into the combo's edit, as a number that was not chosen from the list.
        w->CardCombo->setEditText(QString::fromLatin1(c.card));
        QTest::mouseClick(c.button, Qt::LeftButton);
        QTRY_COMPARE(fx->dialogs->log(), QStringList{s(c.box)});
    }
    // The short wait lets any frame sent late arrive before the count.
    QTest::qWait(50);
    QCOMPARE(writesSent(fx->sim), 0);
    QCOMPARE(fx->sim.card().blank, true);

    // A number typed stays while the list is searched again.
    w->CardCombo->setEditText(QStringLiteral("F1F2F3F4"));
    // Typing in the search box reloads the list, and the card number typed in the combo must
    // survive that reload.
    w->SearchEdit->insert(QStringLiteral("x"));
    QTRY_VERIFY(!w->model().isSearching());
    QCOMPARE(w->chosenCardNumber(), QStringLiteral("F1F2F3F4"));
}

// Every card of a batch made for a holder is theirs: a family's cards at one go.
void HolderCardsTest::batchCardsGoToTheHolder()
{
    auto fx = startStation();
    QVERIFY(fx);
    MainForm& f = *fx->form;
    Holder holder;
    holder.name = s("王五");
    holder.room = QStringLiteral("601");
    // The holder is added straight to the store on the same register file the form uses, not
    // through the window.
    const HolderAdded added = SqliteHolderStore(fx->dir.file(QStringLiteral("kavrolin.db"))).add(holder);
    QVERIFY(added.status.ok());

    f.MainTabs->setCurrentIndex(1);
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.IssueHolderEdit->setFocus();
    QTest::keyClicks(f.IssueHolderEdit, QStringLiteral("601"));
    QCompleter* completer = f.IssueHolderEdit->completer();
    QTRY_VERIFY(completer->popup()->isVisible());
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    // The completion shows only the name and the room, since the other fields are empty.
    QTRY_COMPARE(f.IssueHolderEdit->text(), s("王五 601"));

    tick(*fx, {1});
    // In batch mode, one click keeps making cards as each new card is placed on the reader.
    f.BatchCheck->setChecked(true);
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("A1A1A1A1")));
    // The spy counts finished operations, so the next card is placed only after the previous one
    // is done.
    QSignalSpy made(&f, &MainForm::cardOperationFinished);
    QTest::mouseClick(f.WriteCardButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(made.size(), 1, 5000);
    // Putting a different card on the reader lets the batch make its second card.
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("B2B2B2B2")));
    QTRY_COMPARE_WITH_TIMEOUT(made.size(), 2, 5000);
    // Stop ends the batch, and the summary box reports 2 made and 0 failed.
    QTest::mouseClick(f.batchWindow()->StopButton, Qt::LeftButton);
    QVERIFY(fx->waitIdle());
    QCOMPARE(fx->dialogs->log(), QStringList{s("连续制卡|连续制卡结束:已制作 2 张,失败 0 张.\r\n结束原因:已按停止")});

    SqliteHolderStore store(fx->dir.file(QStringLiteral("kavrolin.db")));
    for (const char* number : {"A1A1A1A1", "B2B2B2B2"}) {
        // Each card must be on record as in use for the added holder, and the journal must name
        // that holder too.
        const HolderCardFound found = store.findCard(QString::fromLatin1(number));
        QVERIFY2(found.card && found.holder, number);
        QCOMPARE(found.holder->id, added.id);
        QCOMPARE(found.card->status, CardStatus::InUse);
        QCOMPARE(recordsOf(*fx, QString::fromLatin1(number)).front().holderName, std::optional<QString>(s("王五")));
    }
}

QTEST_MAIN(HolderCardsTest)
#include "tst_holder_cards.moc"
