// The elevator list and editor through the real window and a real register
// file. The register answers on its own thread: a click is waited for
// (FormFixture::click), and so is a reload.
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "registry/elevator_list_model.h"
#include "registry/floor_ports.h"
#include "registry/sqlite_register_store.h"
#include "tests/registry/registry_test_util.h"
#include "tests/support/form_fixture.h"

namespace {

// Entries of f->dialogs->log() read as "caption|text". kBad is the entry that each refused
// elevator code produces. kZero comes before it when the code is all zeros, so refusedCodes
// expects {kZero, kBad} for that case and {kBad} for the others.
const QString kBad = QStringLiteral("信息:|电梯码输入错误!");
const QString kZero = QStringLiteral("信息:|电梯码输入错误!\"00000000\"不能被设置为电梯号,请更换其它!");

// Every fixture here is built without the reader. missingRegister and
// unreadableRegisterIsToldAtStart also change withRegister on a copy of these options.
FormFixture::Options noReader()
{
    FormFixture::Options o;
    o.withReader = false;
    return o;
}

// Three elevators, added out of sequence order: ids 1, 2, 3 with by 3, 1, 2.
void seed(FormFixture& f)
{
    // Ids follow insertion order and the sequence numbers don't, so id 1 has sequence 3. Sorted by
    // sequence, rows 0 to 2 hold ids 2, 3 and 1. Most tests rely on row 0 being 西梯 (id 2), row 1
    // being 货梯 (id 3) and row 2 being 东梯 (id 1).
    QVERIFY(f.addElevator(3, "1号楼", "1单元", "东梯", "10000000", "1,2,3"));
    QVERIFY(f.addElevator(1, "2号楼", "2单元", "西梯", "01000000", "-1,1,2,6A"));
    QVERIFY(f.addElevator(2, "3号楼", "1单元", "货梯", "10000000", "B2"));
}

// Thin wrappers over the shared view helpers, so that the checks compare the texts the table
// actually shows.
QStringList rowTexts(const QTableView* list, int row) { return viewRowTexts(list, row); }
QStringList columnTexts(const QTableView* list, int column) { return viewColumnTexts(list, column); }

// Ways to make the register unusable in registerWritesAreTold. They travel through the test data
// as int and are cast back with Trouble(trouble).
enum class Trouble { LockedBriefly, LockedTooLong, FileGone, TableGone, ReadOnly };

// Each entry of the floor-port list, top to bottom, for example "B2    -> X1".
QStringList entries(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

}  // namespace

// init() gives each test its own fixture, seeded with three elevators and with the window started.
// cleanup() drops it. Tests that need a different register call cleanup() themselves and build a
// new fixture.
class TestElevatorEditor : public QObject {
    Q_OBJECT
private:
    // Owned per test, so each test starts on a new register file in its own directory.
    std::unique_ptr<FormFixture> f;
    // Borrowed from f. It is set to nullptr whenever f or f->form goes away.
    MainForm* form = nullptr;
    // The one register file shared by the window's store and by the direct readers, dumpRegister,
    // execOnFile and RegisterLock.
    QString db() const { return f->dir.file(QStringLiteral("kavrolin.db")); }

    // The arguments come in editor order: sequence, building, unit, name, code, floors. This is
    // the order of editorTexts() and of the list columns.
    void fillBoxes(const QString& by, const QString& lh, const QString& dy, const QString& dtmc,
                   const QString& dtm, const QString& yxlc)
    {
        form->SequenceEdit->setText(by);
        form->BuildingEdit->setText(lh);
        form->UnitEdit->setText(dy);
        form->ElevatorNameEdit->setText(dtmc);
        form->ElevatorCodeEdit->setText(dtm);
        form->FloorsEdit->setPlainText(yxlc);
    }
    // The same order as the list columns, so a list row and the editor can be compared directly.
    QStringList editorTexts() const
    {
        return {form->SequenceEdit->text(),     form->BuildingEdit->text(),
                form->UnitEdit->text(),         form->ElevatorNameEdit->text(),
                form->ElevatorCodeEdit->text(), form->FloorsEdit->toPlainText()};
    }
    void clickRow(int row)
    {
        QTableView* list = form->ElevatorList;
        // The click lands on the centre of the row's column-1 cell. selectedListRow then reads the
        // resulting row selection.
        const QRect cell = list->visualRect(list->model()->index(row, 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    }

    QList<QStringList> shownRows() const
    {
        QList<QStringList> rows;
        // The register id is appended as a last cell, so that two lists with the same texts but
        // different elevators don't compare equal.
        for (int r = 0; r < viewRowCount(form->ElevatorList); ++r)
            rows << rowTexts(form->ElevatorList, r) + QStringList{QString::number(form->elevatorModel->idAt(r))};
        return rows;
    }
    // What a list loaded afresh from the register shows under the same filter.
    QList<QStringList> reloadedRows() const
    {
        // Reads the file through its own store on this thread, apart from the window's store
        // thread. The fresh model does its own sorting, which gives the order a reload would show.
        SqliteRegisterStore store(db());
        ElevatorRows read;
        readElevatorRows(store, read);
        ElevatorListModel fresh;
        fresh.setRows(std::move(read));
        // Applies the window's current filter text, so rows hidden in the window are hidden here
        // too.
        fresh.setFilterText(form->ElevatorFilterEdit->text());
        QList<QStringList> rows;
        for (int r = 0; r < fresh.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < ElevatorListModel::kColumns; ++c)
                cells << fresh.textAt(r, c).toString();
            rows << cells + QStringList{QString::number(fresh.idAt(r))};
        }
        return rows;
    }
    // F5 in the list, and the reload waited for.
    void pressF5(Qt::KeyboardModifiers modifiers = {})
    {
        // The key goes to the list itself. modifiedRowStaysInPlaceUntilF5 shows that F5 in an edit
        // box does nothing.
        QTest::keyClick(form->ElevatorList, Qt::Key_F5, modifiers);
        // waitIdle waits for the register thread to finish the reload. Without it the next checks
        // would still see the old list.
        QVERIFY(f->waitIdle());
    }
    // 删除电梯 answered 是. The question names the selected elevator; it is
    // taken off the log, so the test sees what followed.
    void confirmDelete(const QString& named = QString())
    {
        // Remembers where the new dialogs begin, so that the question can be taken out without
        // touching earlier entries.
        const qsizetype before = f->dialogs->shown.size();
        // A queued answer, used up by the yes/no question that the delete shows.
        f->dialogs->yesNoAnswers << Dialogs::Answer::Yes;
        f->click("DeleteElevatorButton");
        QVERIFY(f->dialogs->shown.size() > before);
        // The question is removed from the log, so a later shown.isEmpty() check sees only what
        // followed the delete.
        const ShownDialog question = f->dialogs->shown.takeAt(before);
        QVERIFY2(question.text.startsWith(QStringLiteral("确定删除电梯 ")), qPrintable(question.text));
        QCOMPARE(question.buttons, Dialogs::Buttons::YesNo);
        // The full wording is checked only when the caller names the elevator. For example, named
        // "3号楼 1单元 货梯" must give "确定删除电梯 3号楼 1单元 货梯?".
        if (!named.isEmpty())
            QCOMPARE(question.text, QStringLiteral("确定删除电梯 %1?").arg(named));
    }
    // A button of the editor; 删除电梯 confirmed.
    void press(const QString& button)
    {
        // Delete goes through confirmDelete, so a data-driven test can press any of the three
        // buttons without answering the question itself.
        if (button == QLatin1String("DeleteElevatorButton"))
            confirmDelete();
        else
            f->click(button.toLatin1().constData());
    }
    int selectedListRow() const
    {
        const QModelIndexList rows = form->ElevatorList->selectionModel()->selectedRows();
        // Gives -1 when no row is selected or when more than one is.
        return rows.size() == 1 ? rows.first().row() : -1;
    }

private slots:
    void init()
    {
        // Seeding before start() means the window's first load already shows the three elevators.
        f = std::make_unique<FormFixture>(noReader());
        seed(*f);
        f->start();
        form = f->form.get();
        // Clears whatever start-up produced, so each test sees only its own dialogs.
        f->dialogs->clear();
    }
    void filterShowsTheMatchingRows_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("names");   // 电梯名称 of the rows shown, in order
        // The rows come from the three seeded elevators plus the fourth, added by the test with
        // sequence 70. The expected names are in sequence order 1, 2, 3, 70.
        QTest::newRow("empty") << "" << QStringList{"西梯", "货梯", "东梯", "East 客梯"};
        QTest::newRow("name") << "东" << QStringList{"东梯"};
        QTest::newRow("every building") << "号楼" << QStringList{"西梯", "货梯", "东梯", "East 客梯"};
        // "2" matches 西梯 through 2号楼 and 2单元, and 货梯 through its sequence 2. It doesn't match 东梯
        // or East 客梯, although their floors "1,2,3" and "2,12" contain a 2.
        QTest::newRow("sequence, building or unit, not floors")
            << "2" << QStringList{"西梯", "货梯"};
        // B2 appears only among 货梯's floors, so no row passes.
        QTest::newRow("floors are not looked at") << "B2" << QStringList{};
        QTest::newRow("code") << "01000000" << QStringList{"西梯"};
        QTest::newRow("case ignored") << "eAST" << QStringList{"East 客梯"};
        QTest::newRow("sequence number") << "70" << QStringList{"East 客梯"};
        QTest::newRow("nothing") << "无此电梯" << QStringList{};
    }
    // The register dump is taken before the filter and again after it, to show that filtering only
    // hides rows in the view. Clearing the filter brings back all four rows.
    void filterShowsTheMatchingRows()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, names);
        QVERIFY(f->addElevator(70, "4号楼", "5单元", "East 客梯", "00100000", "2,12"));
        pressF5();
        const QStringList before = dumpRegister(db());
        form->ElevatorFilterEdit->setText(filter);
        QCOMPARE(columnTexts(form->ElevatorList, ElevatorListModel::NameColumn), names);
        QCOMPARE(dumpRegister(db()), before);   // the register is not touched
        form->ElevatorFilterEdit->clear();
        QCOMPARE(viewRowCount(form->ElevatorList), 4);
    }

    void filterKeepsOrMovesTheSelection()
    {
        // Row 2 is 东梯. The building text is then typed over, and it shows later whether the editor
        // was refilled.
        clickRow(2);   // 东梯
        form->BuildingEdit->setText(QStringLiteral("typed"));
        // The selected row stays shown: it stays selected and the editor keeps its texts.
        form->ElevatorFilterEdit->setText(QStringLiteral("梯"));
        // "梯" matches every name, so the selected row stays shown. It stays selected and the typed
        // building text survives.
        QCOMPARE(selectedListRow(), 2);
        QCOMPARE(form->BuildingEdit->text(), QStringLiteral("typed"));
        // Hidden: the first shown row is selected and shown, floors and all.
        form->ElevatorFilterEdit->setText(QStringLiteral("货梯"));
        // "货梯" hides 东梯, so the only shown row, 货梯, is selected. The editor and the floor list are
        // refilled from it, and its one floor B2 becomes port X1.
        QCOMPARE(selectedListRow(), 0);
        QCOMPARE(editorTexts(), (QStringList{"2", "3号楼", "1单元", "货梯", "10000000", "B2"}));
        QCOMPARE(entries(form->FloorPortList), QStringList{"B2    -> X1"});
        // No row shown: the editor keeps its texts and nothing is selected.
        form->ElevatorFilterEdit->setText(QStringLiteral("货梯X"));
        QCOMPARE(viewRowCount(form->ElevatorList), 0);
        // With no row shown, the editor keeps the 货梯 texts from before and nothing is selected.
        QCOMPARE(editorTexts().at(3), QStringLiteral("货梯"));
        QVERIFY(!form->selectedElevator());
        form->ElevatorFilterEdit->clear();
        // Clearing the filter selects the first row of the full list, 西梯.
        QCOMPARE(selectedListRow(), 0);
        QCOMPARE(editorTexts().at(3), QStringLiteral("西梯"));
        QVERIFY(f->dialogs->shown.isEmpty());
    }

    void f5AndTheEditorWorkUnderTheFilter()
    {
        form->ElevatorFilterEdit->setText(QStringLiteral("货"));
        // The new elevator has sequence 0, so after F5 it sorts before 货梯 (sequence 2). Both match
        // "货". The reload selects it, being the first shown row.
        QVERIFY(f->addElevator(0, "9号楼", "1单元", "货梯乙", "11110000", "1"));
        pressF5();
        QCOMPARE(columnTexts(form->ElevatorList, 3), (QStringList{"货梯乙", "货梯"}));
        QCOMPARE(editorTexts().at(3), QStringLiteral("货梯乙"));

        // Modify and delete act on the selected row, as without a filter.
        clickRow(1);
        form->ElevatorNameEdit->setText(QStringLiteral("客梯"));
        f->click("ModifyElevatorButton");
        // Dump rows are in id order, laid out as id|building|unit|name|code|sequence|floors. Index
        // 2 is id 3, which now has the name 客梯.
        QCOMPARE(dumpRegister(db()).at(2), QStringLiteral("3|'3号楼'|'1单元'|'客梯'|'10000000'|2|'B2'"));
        // 客梯 no longer contains "货", yet the modified row stays shown until the next reload.
        QCOMPARE(columnTexts(form->ElevatorList, 3), (QStringList{"货梯乙", "客梯"}));   // kept until reloaded
        confirmDelete();
        // Deleting id 3 leaves ids 1, 2 and 4 in the register.
        QCOMPARE(dumpRegister(db()).size(), 3);
        QVERIFY(!dumpRegister(db()).join(' ').contains(QStringLiteral("客梯")));
        QCOMPARE(columnTexts(form->ElevatorList, 3), QStringList{"货梯乙"});

        // An added elevator shows when it passes the filter.
        fillBoxes("5", "1号楼", "", "货梯丙", "10100000", "");
        f->click("AddElevatorButton");
        fillBoxes("6", "1号楼", "", "东梯乙", "10100000", "");
        f->click("AddElevatorButton");
        // Both adds are stored. Only 货梯丙 passes the "货" filter, and with sequence 5 it sorts after
        // 货梯乙 (sequence 0).
        QCOMPARE(columnTexts(form->ElevatorList, 3), (QStringList{"货梯乙", "货梯丙"}));
        QCOMPARE(shownRows(), reloadedRows());
        QVERIFY(f->dialogs->shown.isEmpty());
    }

    // Add and delete update the list in place; what it shows afterwards is
    // what a reload shows, modified rows put in order included.
    void listAfterAddAndDeleteIsTheReloadedList()
    {
        clickRow(0);
        // Changes the sequence of 西梯 (row 0) to 99. The modified row stays on top, so the list no
        // longer matches a reload.
        fillBoxes("99", "2号楼", "2单元", "西梯", "01000000", "5");
        f->click("ModifyElevatorButton");   // stays on top until the next reload
        fillBoxes("12-3", "9号楼", "9单元", "高梯", "00000001", "1");
        // The "12-3" set by fillBoxes is overwritten, so the added elevator 高梯 has sequence 2.
        form->SequenceEdit->setText(QStringLiteral("2"));
        f->click("AddElevatorButton");
        // The add re-sorts the whole list, which also moves 99 to the end. Of the two rows with
        // sequence 2, 货梯 (id 3) comes before the new 高梯 (id 4). After the add, row 0 is selected.
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"2", "2", "3", "99"}));
        QCOMPARE(shownRows(), reloadedRows());
        QCOMPARE(selectedListRow(), 0);
        QCOMPARE(editorTexts().at(3), QStringLiteral("货梯"));

        clickRow(1);
        // Row 1 is now 高梯. It is modified to sequence -5 and stays at row 1. Then row 3, 西梯 with
        // sequence 99, is deleted.
        fillBoxes("-5", "2号楼", "2单元", "西梯", "01000000", "5");
        f->click("ModifyElevatorButton");
        clickRow(3);
        confirmDelete();
        // The delete re-sorts as well, so -5 moves to the top. Row 0 is selected, so the editor
        // shows it.
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"-5", "2", "3"}));
        QCOMPARE(shownRows(), reloadedRows());
        QCOMPARE(editorTexts().at(0), QStringLiteral("-5"));
        QVERIFY(f->dialogs->shown.isEmpty());
    }

    // Add, modify and delete that cannot be stored say so with SQLite's
    // reason and change neither the list nor the editor.
    void registerWritesAreTold_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("trouble");
        QTest::addColumn<QString>("reason");   // empty: stored
        // Each button meets each kind of trouble. LockedBriefly expects the write to be stored, so
        // the 1000 ms lock has to be outlasted by the store's busy wait.
        for (const char* button : {"AddElevatorButton", "ModifyElevatorButton", "DeleteElevatorButton"}) {
            const QByteArray b(button);
            QTest::newRow(b + " locked for a second") << QString(b) << int(Trouble::LockedBriefly) << "";
            QTest::newRow(b + " locked too long") << QString(b) << int(Trouble::LockedTooLong)
                                                  << "database is locked";
            QTest::newRow(b + " file gone") << QString(b) << int(Trouble::FileGone)
                                            << "unable to open database file";
            QTest::newRow(b + " table gone") << QString(b) << int(Trouble::TableGone)
                                             << "no such table: kavrolin";
            QTest::newRow(b + " read-only file") << QString(b) << int(Trouble::ReadOnly)
                                                 << "attempt to write a readonly database";
        }
    }
    void registerWritesAreTold()
    {
        QFETCH(QString, button);
        QFETCH(int, trouble);
        QFETCH(QString, reason);
        // The modify case acts on the selected row, row 0, which is 西梯, id 2. The new texts make a
        // stored add or modify easy to find in the dump.
        fillBoxes("7", "新楼", "新单元", "新梯", "11000000", "1,2");   // modify: the selected row, id 2
        std::unique_ptr<RegisterLock> lock;
        switch (Trouble(trouble)) {
        case Trouble::LockedBriefly:
            lock = std::make_unique<RegisterLock>(db(), 1000);
            break;
        case Trouble::LockedTooLong:
            // Held for 1500 ms past kRegisterBusyTimeoutMs, so the store gives up with "database
            // is locked".
            lock = std::make_unique<RegisterLock>(db(), kRegisterBusyTimeoutMs + 1500);
            break;
        case Trouble::FileGone:
            QVERIFY(QFile::remove(db()));
            break;
        case Trouble::TableGone:
            QVERIFY(execOnFile(db(), "DROP TABLE kavrolin"));
            break;
        case Trouble::ReadOnly:
            // Only read permission is left for the owner and the group.
            QVERIFY(QFile::setPermissions(db(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
            // If the file still opens for writing, this user isn't held back by the permissions
            // and the case can't be tested.
            if (QFile(db()).open(QIODevice::ReadWrite))
                QSKIP("this user may write read-only files");
            break;
        }
        // Checking that the lock took effect before the click keeps the locked cases from passing
        // with no lock at all.
        if (lock)
            QVERIFY(lock->held());
        const QStringList before = dumpRegister(db());
        const QList<QStringList> listBefore = shownRows();
        const QStringList editorBefore = editorTexts();
        press(button);

        if (reason.isEmpty()) {
            QVERIFY(f->dialogs->shown.isEmpty());
            const QString after = dumpRegister(db()).join('\n');
            if (button == QLatin1String("DeleteElevatorButton"))
                QVERIFY(!after.contains(QStringLiteral("西梯")));
            else
                QVERIFY(after.contains(QStringLiteral("'新楼'|'新单元'|'新梯'|'11000000'|7|'1,2'")));
            // A modified row keeps its place until the next reload. With sequence 7 a reload would
            // put it last, so the list is compared with a reload only for add and delete.
            if (button != QLatin1String("ModifyElevatorButton"))   // a modified row keeps its place
                QCOMPARE(shownRows(), reloadedRows());
            return;
        }
        // Exactly one message, made of the fixed prefix followed by SQLite's reason. The register,
        // the list and the editor are all left as they were.
        QCOMPARE(f->dialogs->shown.size(), 1);
        QCOMPARE(f->dialogs->shown[0].caption, QStringLiteral("信息:"));
        QCOMPARE(f->dialogs->shown[0].text, QStringLiteral("写入电梯数据库失败：") + reason);
        QCOMPARE(dumpRegister(db()), before);
        QCOMPARE(shownRows(), listBefore);
        QCOMPARE(editorTexts(), editorBefore);
        if (lock) {
            // Nothing is lost: once the lock is gone the same click stores.
            lock.reset();
            f->dialogs->clear();
            press(button);
            QVERIFY(f->dialogs->shown.isEmpty());
            QVERIFY(dumpRegister(db()) != before);
        }
    }

    // A sequence number beyond 32 bits survives the list, the editor and a
    // modify of another field.
    void largeSequenceNumbers_data()
    {
        QTest::addColumn<qint64>("by");
        // Each value is outside the 32-bit range. The last two are the qint64 limits.
        QTest::newRow("2^31") << qint64(2147483648);
        QTest::newRow("9999999999") << qint64(9999999999);
        QTest::newRow("-9999999999") << qint64(-9999999999);
        QTest::newRow("largest") << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min();
    }
    void largeSequenceNumbers()
    {
        QFETCH(qint64, by);
        // Writes straight to id 1 (东梯, sequence 3), bypassing the window, and then reloads.
        QVERIFY(execOnFile(db(), QStringLiteral("UPDATE kavrolin SET `by`=%1 WHERE id=1").arg(by)));
        pressF5();
        // In sequence order, a negative value puts id 1 first and a positive one puts it last.
        // shownRowOf turns that place into the shown row, and the id check confirms the row is
        // elevator 1.
        const int row = form->elevatorModel->shownRowOf(by < 0 ? 0 : 2);
        QCOMPARE(form->elevatorModel->idAt(row), qint64(1));
        QCOMPARE(rowTexts(form->ElevatorList, row).at(0), QString::number(by));
        clickRow(row);
        QCOMPARE(form->SequenceEdit->text(), QString::number(by));
        // The selected elevator holds the full 64-bit sequence, not just its text.
        QCOMPARE(form->selectedElevator()->sequence, by);
        form->ElevatorNameEdit->setText(QStringLiteral("改名"));
        f->click("ModifyElevatorButton");
        QVERIFY(f->dialogs->shown.isEmpty());
        // Changing only the name writes the large sequence back unchanged.
        QCOMPARE(dumpRegister(db()).at(0),
                 QStringLiteral("1|'1号楼'|'1单元'|'改名'|'10000000'|%1|'1,2,3'").arg(by));
        pressF5();
        QCOMPARE(rowTexts(form->ElevatorList, row).at(0), QString::number(by));
    }

    // Typed texts are stored exactly as given, or refused with a message.
    void textsAreStoredAsGiven_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("box");
        QTest::addColumn<QString>("typed");
        // refusal is the exact text of the one message expected. When it is empty, the text must
        // come back from the register unchanged.
        QTest::addColumn<QString>("refusal");   // the box's text; empty: stored
        // 31 copies of "1," plus "32" make 32 floor entries. The repeated 1s each count, so the
        // count is of entries, not of distinct floors. Adding " 33" makes 33.
        const QString floors32 = QStringLiteral("1,").repeated(31) + QStringLiteral("32");
        for (const char* button : {"AddElevatorButton", "ModifyElevatorButton"}) {
            const QByteArray b(button);
            // A leading U+FEFF is not stripped from a box; the case expects it stored as typed.
            QTest::newRow(b + " leading U+FEFF") << QString(b) << 1 << QStringLiteral("\uFEFF楼") << QString();
            QTest::newRow(b + " U+FEFF floors") << QString(b) << 5 << QStringLiteral("\uFEFF1,2") << QString();
            // 0xD83D is a high surrogate with no low surrogate after it. Such text is refused with
            // its own message.
            QTest::newRow(b + " lone surrogate")
                << QString(b) << 3 << QStringLiteral("梯") + QChar(0xD83D)
                << QStringLiteral("电梯信息含有无法保存的字符（不成对的代理项），未写入电梯数据库。");
            // 1000 characters is the largest length accepted. One more character is refused.
            QTest::newRow(b + " 1,000 characters") << QString(b) << 1 << QString(1000, u'楼') << QString();
            QTest::newRow(b + " 1,001 characters")
                << QString(b) << 2 << QString(1001, u'单') << QStringLiteral("单元超过1000个字符，未写入电梯数据库。");
            QTest::newRow(b + " 32 floors") << QString(b) << 5 << floors32 << QString();
            QTest::newRow(b + " 33 floors") << QString(b) << 5 << floors32 + QStringLiteral(" 33")
                                            << QStringLiteral("有效楼层超过32个（共33个），未写入电梯数据库。");
        }
    }
    void textsAreStoredAsGiven()
    {
        QFETCH(QString, button);
        QFETCH(int, box);
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        QStringList values = {"5", "楼", "单元", "名称", "11000000", "1,2"};
        // All the other boxes keep valid values, so only the typed box decides the outcome.
        values[box] = typed;
        fillBoxes(values[0], values[1], values[2], values[3], values[4], values[5]);
        const QStringList before = dumpRegister(db());
        const QList<QStringList> listBefore = shownRows();
        const QByteArray clicked = button.toLatin1();
        f->click(clicked.constData());
        if (!refusal.isEmpty()) {
            QCOMPARE(f->dialogs->shown.size(), 1);
            QCOMPARE(f->dialogs->shown[0].text, refusal);
            QCOMPARE(dumpRegister(db()), before);
            QCOMPARE(shownRows(), listBefore);
            return;
        }
        QVERIFY(f->dialogs->shown.isEmpty());
        pressF5();
        // Every stored case keeps the name 名称, so the filter leaves exactly the added or modified
        // row. The filter hides the previously selected row, so this row is selected and the
        // editor is refilled from it. Equality with the typed values then shows they came back
        // from the register unchanged.
        form->ElevatorFilterEdit->setText(QStringLiteral("名称"));
        QCOMPARE(viewRowCount(form->ElevatorList), 1);
        QCOMPARE(rowTexts(form->ElevatorList, 0), values);
        QCOMPARE(editorTexts(), values);
    }

    // The window says once, at start, that the register cannot be used.
    void unreadableRegisterIsToldAtStart_data()
    {
        // Any other value is written as the raw contents of the file. An empty array makes an
        // empty file.
        QTest::addColumn<QByteArray>("file");   // "-": no file; "schema": the empty register
        QTest::addColumn<QString>("reason");    // empty: no notice
        QTest::newRow("usable") << QByteArray("schema") << "";
        QTest::newRow("missing") << QByteArray("-") << "unable to open database file";
        QTest::newRow("not a database") << QByteArray(4096, 'x') << "file is not a database";
        QTest::newRow("no table") << QByteArray() << "no such table: kavrolin";
        QTest::newRow("other columns") << QByteArray("columns") << "no such column: lh";
    }
    void unreadableRegisterIsToldAtStart()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        // Drops the seeded fixture from init() before building one with these options.
        cleanup();
        FormFixture::Options o = noReader();
        // Only "schema" and "columns" start with a register made by the fixture. For "columns" the
        // table is then replaced by one without the expected columns.
        o.withRegister = file == "schema" || file == "columns";
        f = std::make_unique<FormFixture>(o);
        if (file == "columns")
            QVERIFY(execOnFile(db(), "DROP TABLE kavrolin; CREATE TABLE kavrolin(id INTEGER PRIMARY KEY, name, code)"));
        else if (file != "schema" && file != "-")
            QVERIFY(f->dir.writeFile(QStringLiteral("kavrolin.db"), file));
        f->start();
        form = f->form.get();
        if (reason.isEmpty()) {
            QVERIFY(f->dialogs->shown.isEmpty());
            return;
        }
        QCOMPARE(f->dialogs->shown.size(), 1);
        QCOMPARE(f->dialogs->shown[0].caption, QStringLiteral("信息:"));
        QVERIFY2(f->dialogs->shown[0].text.startsWith(QStringLiteral("无法读取电梯数据库")),
                 qPrintable(f->dialogs->shown[0].text));
        QVERIFY2(f->dialogs->shown[0].text.contains(reason), qPrintable(f->dialogs->shown[0].text));
        // Once: a reload says nothing more.
        pressF5();
        QCOMPARE(f->dialogs->shown.size(), 1);
    }

    void deleteAsksFirst()
    {
        // Row 1 is 货梯, id 3.
        clickRow(1);
        const QStringList before = dumpRegister(db());
        f->dialogs->yesNoAnswers << Dialogs::Answer::No;
        f->click("DeleteElevatorButton");
        // Answering No writes nothing and keeps the list and the selection. The question names
        // building, unit and name, separated by spaces.
        QCOMPARE(f->dialogs->log(), QStringList{QStringLiteral("信息:|确定删除电梯 3号楼 1单元 货梯?")});
        QCOMPARE(f->dialogs->shown[0].buttons, Dialogs::Buttons::YesNo);
        QCOMPARE(dumpRegister(db()), before);
        QCOMPARE(viewRowCount(form->ElevatorList), 3);
        QCOMPARE(selectedListRow(), 1);
        f->dialogs->clear();
        confirmDelete(QStringLiteral("3号楼 1单元 货梯"));
        // Answering Yes removes id 3 and leaves the dump rows of ids 1 and 2.
        QCOMPARE(dumpRegister(db()), (QStringList{before[0], before[1]}));
    }

    // Another program changed or deleted the shown elevator: the modify or
    // delete writes nothing, says so, and the list shows the register again.
    void editsOfAChangedElevatorAreRefused_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("meanwhile");   // run by another program on 西梯, id 2
        for (const char* button : {"ModifyElevatorButton", "DeleteElevatorButton"}) {
            const QByteArray b(button);
            QTest::newRow(b + " renamed") << QString(b) << "UPDATE kavrolin SET dtmc='别的梯' WHERE id=2";
            QTest::newRow(b + " floors") << QString(b) << "UPDATE kavrolin SET yxlc='1' WHERE id=2";
            QTest::newRow(b + " deleted") << QString(b) << "DELETE FROM kavrolin WHERE id=2";
        }
    }
    void editsOfAChangedElevatorAreRefused()
    {
        QFETCH(QString, button);
        QFETCH(QString, meanwhile);
        // init() leaves row 0 selected, which is 西梯, id 2, the row the meanwhile statement
        // changes.
        QCOMPARE(selectedListRow(), 0);
        fillBoxes("7", "新楼", "新单元", "新梯", "11000000", "1,2");
        // The other program's change lands after the editor was filled and before the button is
        // pressed.
        QVERIFY(execOnFile(db(), meanwhile));
        const QStringList theirs = dumpRegister(db());
        press(button);
        // For delete, confirmDelete has already taken the question off the log, so only the
        // refusal is left. The register keeps the other program's version.
        QCOMPARE(f->dialogs->log(), QStringList{QStringLiteral("信息:|该电梯已被其他程序修改或删除,列表已刷新")});
        QCOMPARE(dumpRegister(db()), theirs);
        QCOMPARE(shownRows(), reloadedRows());
    }

    // Edits handed over before the first is answered are made in their order,
    // each compared with the one before it.
    void editsInARowAreMadeInOrder()
    {
        auto clickNow = [this](const char* name) {
            // Unlike f->click, this doesn't wait for the register, so all three edits are handed
            // over before the first is answered.
            QTest::mouseClick(f->control<QPushButton>(name), Qt::LeftButton);
        };
        fillBoxes("1", "2号楼", "2单元", "甲", "01000000", "1");
        clickNow("ModifyElevatorButton");
        fillBoxes("1", "2号楼", "2单元", "乙", "01000000", "1");
        clickNow("ModifyElevatorButton");
        fillBoxes("0", "9号楼", "9单元", "新梯", "00000001", "1");
        clickNow("AddElevatorButton");
        // Right after the third click the register thread is still busy.
        QVERIFY(form->isRegisterBusy());
        QVERIFY(f->waitIdle());
        QVERIFY(f->dialogs->shown.isEmpty());
        // The second modify wins. It is checked against the first modify's result (甲) rather than
        // the row as first shown; otherwise it would be refused as changed by another program.
        QCOMPARE(dumpRegister(db()).at(1), QStringLiteral("2|'2号楼'|'2单元'|'乙'|'01000000'|1|'1'"));
        // The add gets the next id, 4, and the sequence 0.
        QCOMPARE(dumpRegister(db()).at(3), QStringLiteral("4|'9号楼'|'9单元'|'新梯'|'00000001'|0|'1'"));
        QCOMPARE(shownRows(), reloadedRows());
    }

    // While another program holds the register, the window goes on handling
    // its events; the add waits on the register's thread and is stored once
    // the lock is gone.
    void theWindowAnswersWhileTheRegisterIsLocked()
    {
        const QStringList before = dumpRegister(db());
        fillBoxes("9", "锁楼", "1单元", "锁梯", "11100000", "1");
        // The 10 ms timer counts ticks while the click waits on the lock. More than 20 ticks in
        // the 1000 ms wait shows the window's event loop kept running.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks]() { ++ticks; });
        timer.start(10);
        {
            // The lock lasts 1500 ms, longer than the 1000 ms wait, so the add is still pending
            // and the register unchanged when checked. The lock is released when the block ends.
            RegisterLock lock(db(), 1500);
            QVERIFY(lock.held());
            QTest::mouseClick(f->control<QPushButton>("AddElevatorButton"), Qt::LeftButton);
            QTest::qWait(1000);
            QVERIFY(form->isRegisterBusy());
            QCOMPARE(dumpRegister(db()), before);
            QVERIFY2(ticks > 20, qPrintable(QString::number(ticks)));
        }
        QVERIFY(f->waitIdle());
        QVERIFY(f->dialogs->shown.isEmpty());
        QCOMPARE(dumpRegister(db()).size(), 4);
        QCOMPARE(shownRows(), reloadedRows());
    }

    // Writes handed over are made before the window goes, whether it is
    // closed or destroyed.
    void closingWaitsForPendingWrites()
    {
        // Shown so that close() and isVisible() mean something.
        form->show();
        fillBoxes("9", "关楼", "1单元", "关梯", "11100000", "1");
        {
            RegisterLock lock(db(), 500);
            QVERIFY(lock.held());
            QTest::mouseClick(f->control<QPushButton>("AddElevatorButton"), Qt::LeftButton);
            // close() is refused while a write is pending. The window closes by itself once the
            // write is stored, which QTRY waits up to 10 s for.
            QVERIFY(!form->close());
            QVERIFY(form->isVisible());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
        QVERIFY(dumpRegister(db()).join(' ').contains(QStringLiteral("关梯")));

        // Starts the window again on the same register for the second case, destroying the form.
        f->start();
        form = f->form.get();
        fillBoxes("9", "毁楼", "1单元", "毁梯", "11100000", "1");
        {
            RegisterLock lock(db(), 500);
            QVERIFY(lock.held());
            QTest::mouseClick(f->control<QPushButton>("AddElevatorButton"), Qt::LeftButton);
            // The form is destroyed while the add is still pending. The dump right after the block
            // uses no wait, so the destruction must have finished the write.
            f->form.reset();
            form = nullptr;
        }
        QVERIFY(dumpRegister(db()).join(' ').contains(QStringLiteral("毁梯")));
    }

    void cleanup()
    {
        // Also called directly by tests that rebuild the fixture with other options.
        f.reset();
        form = nullptr;
    }

    void listShowsTheRegisterInSequenceOrder()
    {
        QTableView* list = form->ElevatorList;
        QCOMPARE(viewRowCount(list), 3);
        // Row 0 is sequence 1, 西梯. Its floor text is shown as stored.
        QCOMPARE(rowTexts(list, 0), (QStringList{"1", "2号楼", "2单元", "西梯", "01000000", "-1,1,2,6A"}));
        QCOMPARE(columnTexts(list, 0), (QStringList{"1", "2", "3"}));
        QList<qint64> ids;
        for (int r = 0; r < 3; ++r)
            ids << form->elevatorModel->idAt(r);
        QCOMPARE(ids, (QList<qint64>{2, 3, 1}));
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(list->selectionModel()->selectedRows().first().row(), 0);
        QCOMPARE(editorTexts(), rowTexts(list, 0));
        // Floors in stored order map to ports X1, X2 and so on. Each entry is checkable, starts
        // unchecked and keeps its 1-based port number under Qt::UserRole.
        QCOMPARE(entries(form->FloorPortList),
                 (QStringList{"-1    -> X1", "1    -> X2", "2    -> X3", "6A    -> X4"}));
        for (int i = 0; i < form->FloorPortList->count(); ++i) {
            QCOMPARE(form->FloorPortList->item(i)->checkState(), Qt::Unchecked);
            QCOMPARE(form->FloorPortList->item(i)->data(Qt::UserRole).toInt(), i + 1);
            QVERIFY(form->FloorPortList->item(i)->flags() & Qt::ItemIsUserCheckable);
        }
        QVERIFY(f->dialogs->shown.isEmpty());
    }

    void choosingARowShowsIt()
    {
        // Row 2 is 东梯. The Up key then moves the selection to 货梯, and the editor and floor list
        // follow a keyboard move just as they follow a click.
        clickRow(2);
        QCOMPARE(editorTexts(), (QStringList{"3", "1号楼", "1单元", "东梯", "10000000", "1,2,3"}));
        QCOMPARE(entries(form->FloorPortList), (QStringList{"1    -> X1", "2    -> X2", "3    -> X3"}));
        form->ElevatorList->setFocus();
        QTest::keyClick(form->ElevatorList, Qt::Key_Up);
        QCOMPARE(editorTexts().at(3), QStringLiteral("货梯"));
        QCOMPARE(entries(form->FloorPortList), QStringList{"B2    -> X1"});
    }

    void reloadShowsTheFirstRowOnce()
    {
        clickRow(2);
        // The tick is made before the reload, so the check below shows the reload cleared it.
        form->FloorPortList->item(0)->setCheckState(Qt::Checked);
        QSignalSpy rebuilt(form->FloorPortList->model(), &QAbstractItemModel::modelReset);
        form->reloadElevatorList();
        QVERIFY(f->waitIdle());
        // The reload changes the selection back to row 0, yet the floor list model is reset only
        // once.
        QCOMPARE(rebuilt.count(), 1);
        QCOMPARE(editorTexts().at(3), QStringLiteral("西梯"));
        QCOMPARE(form->floorBitsFromList(), QString(32, '0'));
    }

    void ticksAreReadByPosition()
    {
        form->FloorPortList->item(0)->setCheckState(Qt::Checked);
        form->FloorPortList->item(3)->setCheckState(Qt::Checked);
        // The bit string is always 32 characters long, and character i is '1' when entry i is
        // ticked. Entries 0 and 3 give "1001" followed by 28 zeros.
        QCOMPARE(form->floorBitsFromList(), QStringLiteral("1001") + QString(28, '0'));
        QStringList many;
        for (int i = 1; i <= 40; ++i)
            many << QString::number(i);
        form->rebuildFloorList(many.join(','));
        // 40 floors give only 32 entries, so entry 31 is the last and sets the last character.
        QCOMPARE(form->FloorPortList->count(), 32);
        form->FloorPortList->item(31)->setCheckState(Qt::Checked);
        QCOMPARE(form->floorBitsFromList(), QString(31, '0') + '1');
        // Empty floor text gives no entries, and the bits are still 32 zeros.
        form->rebuildFloorList(QString());
        QCOMPARE(form->FloorPortList->count(), 0);
        QCOMPARE(form->floorBitsFromList(), QString(32, '0'));
    }

    void addStoresTheBoxesAndReloads()
    {
        const QStringList before = dumpRegister(db());
        // The sequence "12-3" is stored as 9, and the floors "1 2；3" as "1,2,3". The empty unit is
        // stored as ''. The new elevator gets id 4.
        fillBoxes("12-3", "4号楼", "", "新梯", "00000001", "1 2；3");
        f->click("AddElevatorButton");
        QVERIFY(f->dialogs->shown.isEmpty());
        QCOMPARE(dumpRegister(db()),
                 before + QStringList{"4|'4号楼'|''|'新梯'|'00000001'|9|'1,2,3'"});
        // The add re-sorts the list and selects the first row rather than the new one.
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"1", "2", "3", "9"}));
        QCOMPARE(editorTexts().at(3), QStringLiteral("西梯"));   // the first row, not the new one
    }

    void refusedCodes_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("boxes");
        for (const char* button : {"AddElevatorButton", "ModifyElevatorButton"}) {
            const QByteArray b(button);
            // All cases use codes of 7 or 8 characters; the zero code is the one that gets two
            // messages. "0000000" has only seven characters and is refused.
            QTest::newRow(b + " zero") << QString(b) << "00000000" << QStringList{kZero, kBad};
            QTest::newRow(b + " seven") << QString(b) << "0000000" << QStringList{kBad};
            QTest::newRow(b + " minus") << QString(b) << "1000-000" << QStringList{kBad};
            QTest::newRow(b + " quote") << QString(b) << "'1000000" << QStringList{kBad};
            QTest::newRow(b + " empty") << QString(b) << "" << QStringList{kBad};
        }
    }
    void refusedCodes()
    {
        QFETCH(QString, button);
        QFETCH(QString, code);
        QFETCH(QStringList, boxes);
        const QStringList before = dumpRegister(db());
        fillBoxes("7", "a", "b", "c", code, "1;2 3");
        f->click(button.toLatin1().constData());
        QCOMPARE(f->dialogs->log(), boxes);
        QCOMPARE(dumpRegister(db()), before);
        // The floor box is normalised even though the write is refused.
        QCOMPARE(form->FloorsEdit->toPlainText(), QStringLiteral("1,2,3"));   // normalised regardless
        QCOMPARE(rowTexts(form->ElevatorList, 0).at(0), QStringLiteral("1"));
    }

    // Whatever is typed or pasted into one box changes that one value of
    // that one elevator, or nothing at all.
    void hostileTexts_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("box");      // position in editorTexts()
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");   // as dumped; empty: refused
        // Boxes 1 to 3 are stored exactly as typed. The expected dump shows each single quote
        // doubled by the dump's own quoting.
        const QString drop = QStringLiteral("'); DROP TABLE kavrolin; --");
        for (const char* button : {"AddElevatorButton", "ModifyElevatorButton"}) {
            const QByteArray b(button);
            for (int box : {1, 2, 3}) {
                QTest::newRow(b + " drop in box " + QByteArray::number(box))
                    << QString(b) << box << drop << "'''); DROP TABLE kavrolin; --'";
                QTest::newRow(b + " quotes in box " + QByteArray::number(box))
                    << QString(b) << box << "a'b\"c" << "'a''b\"c'";
            }
            // In floors, spaces and semicolons become commas and empty entries are kept. The "; "
            // pairs each become two commas, and the dump then doubles the quote.
            QTest::newRow(b + " drop in floors") << QString(b) << 5 << drop << "'''),,DROP,TABLE,kavrolin,,--'";
            QTest::newRow(b + " quote in floors") << QString(b) << 5 << "1','2" << "'1'',''2'";
            QTest::newRow(b + " drop as code") << QString(b) << 4 << drop << "";
            QTest::newRow(b + " drop as sequence") << QString(b) << 0 << drop << "";
            QTest::newRow(b + " comment sequence") << QString(b) << 0 << "5--" << "";
            QTest::newRow(b + " empty sequence") << QString(b) << 0 << "" << "";
            // The sequence text is worked out before storing. "12-3" is stored as 9 and "-1-2" as
            // -3.
            QTest::newRow(b + " sequence 12-3") << QString(b) << 0 << "12-3" << "9";
            QTest::newRow(b + " sequence -1-2") << QString(b) << 0 << "-1-2" << "-3";
        }
    }
    void hostileTexts()
    {
        QFETCH(QString, button);
        QFETCH(int, box);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const bool add = button == QLatin1String("AddElevatorButton");
        // Modify acts on the selected elevator: id 2, shown in row 0.
        QStringList values = {"5", "楼", "单元", "名称", "11000000", "1,2"};
        QStringList dumped = {"5", "'楼'", "'单元'", "'名称'", "'11000000'", "'1,2'"};
        values[box] = typed;
        const QStringList before = dumpRegister(db());
        fillBoxes(values[0], values[1], values[2], values[3], values[4], values[5]);
        f->click(button.toLatin1().constData());

        QStringList expected = before;
        if (!stored.isEmpty()) {
            dumped[box] = stored;
            // Follows the dump layout id|building|unit|name|code|sequence|floors. An add appends
            // id 4; a modify replaces dump row 1, which is id 2.
            const QString row = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                                    .arg(add ? 4 : 2)
                                    .arg(dumped[1], dumped[2], dumped[3], dumped[4], dumped[0], dumped[5]);
            if (add)
                expected << row;
            else
                expected[1] = row;
        }
        QCOMPARE(dumpRegister(db()), expected);
        // Only a refused code shows a message.
        QCOMPARE(f->dialogs->log(), box == 4 ? QStringList{kBad} : QStringList{});
        if (!add && !stored.isEmpty()) {
            // The modified row shows the boxes exactly as typed until the next reload.
            values[5] = normalizeFloorText(values[5]);
            QCOMPARE(rowTexts(form->ElevatorList, 0), values);
        }
        if (!add && stored.isEmpty())
            QCOMPARE(rowTexts(form->ElevatorList, 0).at(3), QStringLiteral("西梯"));
    }

    void modifiedRowStaysInPlaceUntilF5()
    {
        // 西梯 gets sequence 99 and stays in row 0. The floor list is rebuilt from "5,6", which
        // drops the tick made just before the click.
        fillBoxes("99", "2号楼", "2单元", "西梯", "01000000", "5,6");
        form->FloorPortList->item(0)->setCheckState(Qt::Checked);
        f->click("ModifyElevatorButton");
        QVERIFY(f->dialogs->shown.isEmpty());
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"99", "2", "3"}));
        QCOMPARE(entries(form->FloorPortList), (QStringList{"5    -> X1", "6    -> X2"}));
        QCOMPARE(form->floorBitsFromList(), QString(32, '0'));

        // F5 in an edit box does nothing; in the list it reloads, with any modifier.
        QTest::keyClick(form->BuildingEdit, Qt::Key_F5);
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"99", "2", "3"}));
        // Shift+F5 in the list still reloads, and the reload moves 99 to the end.
        pressF5(Qt::ShiftModifier);
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"2", "3", "99"}));

        fillBoxes("0", "2号楼", "2单元", "西梯", "01000000", "5,6");
        // Row 2 is now 西梯. Clicking it refills the boxes, so they are filled again before the
        // modify to sequence 0, which stays at row 2 until F5 moves it to the top.
        clickRow(2);   // the boxes show the chosen elevator again
        fillBoxes("0", "2号楼", "2单元", "西梯", "01000000", "5,6");
        f->click("ModifyElevatorButton");
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"2", "3", "0"}));
        pressF5();
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"0", "2", "3"}));
    }

    void withoutASelection()
    {
        const QStringList before = dumpRegister(db());
        // With no selection, modify writes nothing and shows nothing. The floor box is still
        // normalised and the other boxes keep what was typed.
        form->ElevatorList->clearSelection();
        fillBoxes("1", "x", "y", "z", "11110000", "1 2");
        f->click("ModifyElevatorButton");
        QCOMPARE(dumpRegister(db()), before);
        QCOMPARE(form->FloorsEdit->toPlainText(), QStringLiteral("1,2"));
        QCOMPARE(form->BuildingEdit->text(), QStringLiteral("x"));

        // Nothing to ask about: the list is read again.
        f->click("DeleteElevatorButton");
        QCOMPARE(dumpRegister(db()), before);
        QCOMPARE(form->ElevatorList->selectionModel()->selectedRows().first().row(), 0);
        QCOMPARE(form->BuildingEdit->text(), QStringLiteral("2号楼"));
        QVERIFY(f->dialogs->shown.isEmpty());
    }

    void deleteRemovesTheSelectedElevator()
    {
        // Row 1 is 货梯, id 3. After the delete the list shows sequences 1 and 3, and row 0 (西梯) is
        // selected.
        clickRow(1);
        const QStringList before = dumpRegister(db());
        confirmDelete();
        QVERIFY(f->dialogs->shown.isEmpty());
        QCOMPARE(dumpRegister(db()), (QStringList{before[0], before[1]}));   // id 3 gone
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"1", "3"}));
        QCOMPARE(editorTexts().at(3), QStringLiteral("西梯"));
        // These two deletes remove 西梯 and then 东梯, each the selected row 0 at the time.
        confirmDelete();
        confirmDelete();
        QCOMPARE(dumpRegister(db()), QStringList());
        // The emptied list leaves the editor and the floor list as they were.
        QCOMPARE(viewRowCount(form->ElevatorList), 0);
        // The editor still shows 东梯, the last elevator deleted, and its three floor entries.
        QCOMPARE(editorTexts().at(3), QStringLiteral("东梯"));
        QCOMPARE(entries(form->FloorPortList).size(), 3);
        // Delete on an empty list asks nothing and changes nothing.
        f->click("DeleteElevatorButton");
        QCOMPARE(viewRowCount(form->ElevatorList), 0);
        QVERIFY(f->dialogs->shown.isEmpty());
    }

    void missingRegister()
    {
        cleanup();
        FormFixture::Options o = noReader();
        o.withRegister = false;
        f = std::make_unique<FormFixture>(o);
        f->start();
        form = f->form.get();
        QCOMPARE(viewRowCount(form->ElevatorList), 0);
        // With no register the list is empty, and the floor list keeps its 32 entries from
        // start-up.
        QCOMPARE(form->FloorPortList->count(), 32);   // the initial entries stay
        // Said once at start; then each write that cannot be stored says so.
        QCOMPARE(f->dialogs->shown.size(), 1);
        QVERIFY(f->dialogs->shown[0].text.startsWith(QStringLiteral("无法读取电梯数据库")));
        f->dialogs->clear();
        fillBoxes("1", "a", "b", "c", "10000000", "1");
        // The add can't be stored and says so. With no row, modify and delete do nothing and show
        // nothing.
        f->click("AddElevatorButton");
        QCOMPARE(f->dialogs->shown.size(), 1);
        QVERIFY(f->dialogs->shown[0].text.startsWith(QStringLiteral("写入电梯数据库失败")));
        // With no row there is nothing to modify or delete.
        f->click("ModifyElevatorButton");
        f->click("DeleteElevatorButton");
        QCOMPARE(f->dialogs->shown.size(), 1);
        QCOMPARE(viewRowCount(form->ElevatorList), 0);
        QCOMPARE(editorTexts(), (QStringList{"1", "a", "b", "c", "10000000", "1"}));
        // None of these clicks creates the register file.
        QVERIFY(!QFile::exists(db()));
    }
};

QTEST_MAIN(TestElevatorEditor)
#include "tst_elevator_editor.moc"
