// The 持卡人 window through the real main window on the offscreen platform.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTabWidget>
#include <QTest>

#include "app/holder_window.h"
#include "holders/holder_list_model.h"
#include "holders/holder_storage.h"
#include "holders/sqlite_holder_store.h"
#include "tests/support/form_fixture.h"

namespace {

FormFixture::Options noReader()
{
    FormFixture::Options o;
    o.withReader = false;
    return o;
}

// Switches to the second tab so the holder button can be shown, shows the main form if that button
// is still hidden, clicks it and returns the first HolderWindow among the form's children, or null
// if the click made none.
HolderWindow* openWindow(FormFixture& fx)
{
    fx.form->MainTabs->setCurrentIndex(1);
    if (!fx.form->HolderButton->isVisible())
        fx.form->show();
    fx.click("HolderButton");
    return fx.form->findChild<HolderWindow*>();
}

// Reads the name column in view order, so the tests check what a user would see after the search
// filter is applied.
QStringList namesShown(HolderWindow* w)
{
    return viewColumnTexts(w->HolderTable, HolderListModel::NameColumn);
}

// Fills the six editors in the order name, building, unit, room, phone, note. A shorter list
// leaves the rest empty, because QStringList::value returns an empty QString past the end: {"张三",
// "12", "1", "502"} leaves phone and note blank.
void fill(HolderWindow* w, const QStringList& values)
{
    QLineEdit* edits[] = {w->NameEdit, w->BuildingEdit, w->UnitEdit, w->RoomEdit, w->PhoneEdit, w->NoteEdit};
    // As an input method commits Chinese text.
    for (int i = 0; i < 6; ++i) {
        // Cleared first, so a value left by an earlier fill is not added to.
        edits[i]->clear();
        edits[i]->insert(values.value(i));
    }
}

void selectRow(HolderWindow* w, int row)
{
    // Gives the table focus before selecting the row, as a user's click on it would.
    w->HolderTable->setFocus();
    w->HolderTable->selectRow(row);
}

} // namespace

class HolderWindowTest : public QObject {
    Q_OBJECT
private slots:
    void addAHolderAndFindThemByRoom();
    void modifyAndDeleteTheSelectedHolder();
    void importNamesTheBadLineAndExportSaysPersonalData();
    void missingRegisterIsSaidNotMade();
    void anUnreachableServerIsSaidWithItsReason();
};

void HolderWindowTest::addAHolderAndFindThemByRoom()
{
    FormFixture fx(noReader());
    fx.start();
    QCOMPARE(fx.form->HolderButton->text(), QStringLiteral("持卡人"));
    QVERIFY(!fx.form->findChild<HolderWindow*>());   // made at the first click

    HolderWindow* w = openWindow(fx);
    QVERIFY(w);
    QVERIFY(w->isVisible() && w->isWindow());
    QCOMPARE(w->windowTitle(), QStringLiteral("持卡人"));
    QCOMPARE(w->windowModality(), Qt::NonModal);
    // Awaited with QTRY, since the count is set once the register has been read, not when the
    // window first shows.
    QTRY_COMPARE(w->CountLabel->text(), QStringLiteral("共 0 位持卡人"));

    // A name is needed.
    fill(w, {QString(), "3", "1", "502"});
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    // Each log entry is caption and text joined by "|". Here the window shows one box and adds
    // nothing.
    QCOMPARE(fx.dialogs->log(), QStringList{"持卡人|请填写姓名。"});
    // Cleared so that later checks of the log start from empty.
    fx.dialogs->clear();

    fill(w, {"李四", "3", "1", "502", "13800001234", "业主"});
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    QTRY_COMPARE(namesShown(w), QStringList{"李四"});
    QTRY_COMPARE(w->HolderTable->selectionModel()->selectedRows().size(), 1);   // the holder added
    fill(w, {"王五", "3", "1", "503", "13900005678"});
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    QVERIFY(!w->AddButton->isEnabled());   // one write at a time: no holder added twice
    QTRY_VERIFY(w->AddButton->isEnabled());
    fill(w, {"张三", "12", "1", "502"});
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    QTRY_COMPARE(namesShown(w), (QStringList{"李四", "王五", "张三"}));
    QCOMPARE(w->CountLabel->text(), QStringLiteral("共 3 位持卡人"));
    // Seven texts for six entered fields: the sixth column, between phone and note, is empty for
    // this holder.
    QCOMPARE(viewRowTexts(w->HolderTable, 0), (QStringList{"李四", "3", "1", "502", "13800001234", "", "业主"}));

    // Typed as in the office: the room, then a phone's end, then a name.
    QTest::keyClicks(w->SearchEdit, QStringLiteral("3-1-502"));
    // "3-1-502" is building, unit and room joined by dashes. 张三 also lives in room 502 but in
    // building 12, so only 李四 matches.
    QTRY_COMPARE(namesShown(w), QStringList{"李四"});
    QCOMPARE(w->CountLabel->text(), QStringLiteral("共 1 位持卡人"));
    w->SearchEdit->clear();
    // The phone ending 5678 belongs only to 王五.
    QTest::keyClicks(w->SearchEdit, QStringLiteral("5678"));
    QTRY_COMPARE(namesShown(w), QStringList{"王五"});
    w->SearchEdit->clear();
    w->SearchEdit->insert(QStringLiteral("张"));   // as an input method commits it
    QTRY_COMPARE(namesShown(w), QStringList{"张三"});
    QVERIFY(fx.dialogs->shown.isEmpty());

    // Closed and opened again: the same window, read afresh.
    w->close();
    // Written straight into the register file while the window is closed, so the next check shows
    // that reopening reads the list again rather than keeping the old one.
    SqliteHolderStore(fx.dir.file(QStringLiteral("kavrolin.db"))).add([] {
        Holder h;
        h.name = QStringLiteral("张小花");
        return h;
    }());
    fx.click("HolderButton");
    QCOMPARE(fx.form->findChildren<HolderWindow*>().size(), 1);
    // The search text 张 is still set, so only the two names containing it appear, and 李四 and 王五
    // stay hidden.
    QTRY_COMPARE(namesShown(w), (QStringList{"张小花", "张三"}));
}

void HolderWindowTest::modifyAndDeleteTheSelectedHolder()
{
    FormFixture fx(noReader());
    // Keeps the id the store gave 李四, so the cards written later name that holder.
    qint64 li = 0;
    {
        // The store goes out of scope before fx.start() opens the same file.
        SqliteHolderStore store(fx.dir.file(QStringLiteral("kavrolin.db")));
        Holder h;
        h.name = QStringLiteral("李四");
        h.building = QStringLiteral("3");
        h.unit = QStringLiteral("1");
        h.room = QStringLiteral("502");
        h.phone = QStringLiteral("13800001234");
        li = store.add(h).id;
        HolderCard card;
        card.cardNumber = QStringLiteral("1A2B3C4D");
        card.holderId = li;
        QVERIFY(store.putCards({card}).ok());
    }
    fx.start();
    HolderWindow* w = openWindow(fx);
    QTRY_COMPARE(namesShown(w), QStringList{"李四"});
    // A card is shown as its number with its status. 在用 marks a card in use.
    QCOMPARE(w->HolderTable->model()->index(0, HolderListModel::CardsColumn).data().toString(),
             QStringLiteral("1A2B3C4D(在用)"));

    // Nothing selected: said, nothing done.
    QTest::mouseClick(w->ModifyButton, Qt::LeftButton);
    QCOMPARE(fx.dialogs->log(), QStringList{"持卡人|请先在列表中选择持卡人。"});
    fx.dialogs->clear();

    // The selected row fills the editor; a change is stored and shown.
    selectRow(w, 0);
    // Selecting the row has copied the holder's fields into the editors.
    QCOMPARE(w->PhoneEdit->text(), QStringLiteral("13800001234"));
    w->RoomEdit->clear();
    QTest::keyClicks(w->RoomEdit, QStringLiteral("601"));
    QTest::mouseClick(w->ModifyButton, Qt::LeftButton);
    QTRY_COMPARE(w->HolderTable->model()->index(0, HolderListModel::RoomColumn).data().toString(),
                 QStringLiteral("601"));

    // A card in use keeps the holder, still the one selected.
    QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
    // Refused, naming the holder by building-unit-room and listing the card in use.
    QCOMPARE(fx.dialogs->log(), QStringList{"持卡人|李四(3-1-601)还有在用的卡片:1A2B3C4D,不能删除。"});
    fx.dialogs->clear();

    // Lost, the card no longer holds them; No keeps them, Yes deletes them.
    {
        HolderCard lost;
        lost.cardNumber = QStringLiteral("1A2B3C4D");
        lost.holderId = li;
        lost.status = CardStatus::Lost;
        bool put = false;
        // Marks the card lost through the form's shared holderStorage, with w as context. put is
        // set in the callback, and QTRY waits for it. The window's list then shows the new status
        // without being reopened.
        fx.form->holderStorage().putCards({lost}, w, [&put](const HolderStatus& s) { put = s.ok(); });
        QTRY_VERIFY(put);
    }
    QTRY_COMPARE(w->HolderTable->model()->index(0, HolderListModel::CardsColumn).data().toString(),
                 QStringLiteral("1A2B3C4D(挂失)"));
    // Selected again before deleting, after the list has been refreshed.
    selectRow(w, 0);
    // Queued answers are taken by the next yes/no box, in order.
    fx.dialogs->yesNoAnswers << Dialogs::Answer::No;
    QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
    QCOMPARE(fx.dialogs->log(), QStringList{"持卡人|删除持卡人李四(3-1-601)?\n其电话和备注将一并删除,无法恢复。"});
    // Gives any delete that was wrongly started time to finish before checking that the row is
    // still there.
    QTest::qWait(50);
    QCOMPARE(namesShown(w), QStringList{"李四"});
    fx.dialogs->yesNoAnswers << Dialogs::Answer::Yes;
    QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
    QTRY_COMPARE(namesShown(w), QStringList());
    QCOMPARE(w->CountLabel->text(), QStringLiteral("共 0 位持卡人"));
    // Since the log was cleared, the two boxes are the No question and the Yes question. No other
    // box was shown.
    QCOMPARE(fx.dialogs->shown.size(), 2);
}

void HolderWindowTest::importNamesTheBadLineAndExportSaysPersonalData()
{
    FormFixture fx(noReader());
    fx.start();
    HolderWindow* w = openWindow(fx);
    QTRY_COMPARE(w->CountLabel->text(), QStringLiteral("共 0 位持卡人"));

    QVERIFY(fx.dir.writeFile(QStringLiteral("bad.csv"), "姓名,楼号,单元,房号,电话,备注\r\n李四,3,1,502,,\r\n,3,1,503,,\r\n"));
    fx.dialogs->fileAnswers << fx.dir.file(QStringLiteral("bad.csv"));
    QTest::mouseClick(w->ImportButton, Qt::LeftButton);
    QTRY_COMPARE(fx.dialogs->shown.size(), 2);
    QCOMPARE(fx.dialogs->shown.at(0).caption, QStringLiteral("导入持卡人"));
    QCOMPARE(fx.dialogs->log().at(1), QStringLiteral("导入持卡人|第 3 行:姓名为空。\n未导入任何持卡人。"));
    // Nothing was added to the model by the refused import.
    QCOMPARE(w->model().foundCount(), 0);
    fx.dialogs->clear();

    QVERIFY(fx.dir.writeFile(QStringLiteral("good.csv"), "姓名,楼号,单元,房号,电话,备注\r\n李四,3,1,502,13800001234,\r\n王五,3,1,503,,\r\n"));
    fx.dialogs->fileAnswers << fx.dir.file(QStringLiteral("good.csv"));
    QTest::mouseClick(w->ImportButton, Qt::LeftButton);
    QVERIFY(!w->ImportButton->isEnabled());   // busy until the answer
    QTRY_COMPARE(fx.dialogs->shown.size(), 2);
    QCOMPARE(fx.dialogs->log().at(1), QStringLiteral("导入持卡人|已导入 2 位持卡人。"));
    QVERIFY(w->ImportButton->isEnabled());
    QTRY_COMPARE(namesShown(w), (QStringList{"李四", "王五"}));
    fx.dialogs->clear();

    const QString target = fx.dir.file(QStringLiteral("导出.csv"));
    fx.dialogs->fileAnswers << target;
    QTest::mouseClick(w->ExportButton, Qt::LeftButton);
    QTRY_COMPARE(fx.dialogs->shown.size(), 2);
    const ShownDialog picker = fx.dialogs->shown.at(0);
    // The file picker's caption warns that the file holds personal data, and the suggested file
    // name starts with 持卡人-.
    QVERIFY2(picker.caption.contains(QStringLiteral("个人信息")), qPrintable(picker.caption));
    QVERIFY2(picker.initialText.startsWith(QStringLiteral("持卡人-")), qPrintable(picker.initialText));
    QVERIFY2(fx.dialogs->shown.at(1).text.startsWith(QStringLiteral("已导出 2 位持卡人")),
             qPrintable(fx.dialogs->shown.at(1).text));
    // The export starts with the UTF-8 byte order mark EF BB BF, followed by the same CRLF header
    // and layout as good.csv.
    QCOMPARE(fx.dir.readFile(QStringLiteral("导出.csv")),
             QByteArray("\xEF\xBB\xBF") +
                 QStringLiteral("姓名,楼号,单元,房号,电话,备注\r\n李四,3,1,502,13800001234,\r\n王五,3,1,503,,\r\n").toUtf8());
}

void HolderWindowTest::missingRegisterIsSaidNotMade()
{
    FormFixture::Options o = noReader();
    // The fixture is built without a register file, so reading it fails.
    o.withRegister = false;
    FormFixture fx(o);
    fx.start();
    fx.dialogs->clear();   // the start's own box about the register
    HolderWindow* w = openWindow(fx);
    // The count label shows the read error instead of a count, and names the file.
    QTRY_VERIFY2(w->CountLabel->text().startsWith(QStringLiteral("持卡人登记无法读取:")), qPrintable(w->CountLabel->text()));
    QVERIFY2(w->CountLabel->text().contains(QStringLiteral("kavrolin.db")), qPrintable(w->CountLabel->text()));

    fill(w, {"李四"});
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    QTRY_COMPARE(fx.dialogs->shown.size(), 1);
    QVERIFY2(fx.dialogs->shown.at(0).text.startsWith(QStringLiteral("持卡人无法保存:")), qPrintable(fx.dialogs->shown.at(0).text));
    QCOMPARE(fx.dialogs->shown.at(0).icon, Dialogs::Icon::Warning);
    // The failed add must not create the register file as a side effect.
    QVERIFY(!QFile::exists(fx.dir.file(QStringLiteral("kavrolin.db"))));
}

void HolderWindowTest::anUnreachableServerIsSaidWithItsReason()
{
    FormFixture::Options o = noReader();
    // This is a libpq connection string whose host is a socket directory that does not exist, so
    // connecting fails.
    o.settings += QStringLiteral("数据库=host=/nonexistent/morvanta port=5 dbname=x\n").toUtf8();
    FormFixture fx(o);
    fx.start();
    fx.dialogs->clear();   // whatever the start said of the server
    HolderWindow* w = openWindow(fx);
    QTRY_VERIFY2(w->CountLabel->text().startsWith(QStringLiteral("持卡人登记无法读取:")), qPrintable(w->CountLabel->text()));
    // libpq's own words, naming where it looked.
    QVERIFY2(w->CountLabel->text().contains(QStringLiteral("/nonexistent/morvanta")), qPrintable(w->CountLabel->text()));

    fill(w, {"李四"});
    QTest::mouseClick(w->AddButton, Qt::LeftButton);
    QTRY_COMPARE(fx.dialogs->shown.size(), 1);
    QVERIFY2(fx.dialogs->shown.at(0).text.startsWith(QStringLiteral("持卡人无法保存:")), qPrintable(fx.dialogs->shown.at(0).text));
    // After the failed save, Add is enabled again so the user can retry.
    QVERIFY(w->AddButton->isEnabled());
}

// QTEST_MAIN supplies main with an application object. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(HolderWindowTest)
#include "tst_holder_window.moc"
