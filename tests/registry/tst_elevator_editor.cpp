// The elevator list and editor through the real window and a real register file.
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "registry/elevator_list_model.h"
#include "registry/elevator_store.h"
#include "registry/floor_ports.h"
#include "tests/registry/registry_test_util.h"
#include "tests/support/form_fixture.h"

namespace {

const QString kBad = QStringLiteral("信息:|电梯码输入错误!");
const QString kZero = QStringLiteral("信息:|电梯码输入错误!\"00000000\"不能被设置为电梯号,请更换其它!");

FormFixture::Options noReader()
{
    FormFixture::Options o;
    o.withReader = false;
    return o;
}

// Three elevators, added out of sequence order: ids 1, 2, 3 with by 3, 1, 2.
void seed(FormFixture& f)
{
    QVERIFY(f.addElevator(3, "1号楼", "1单元", "东梯", "10000000", "1,2,3"));
    QVERIFY(f.addElevator(1, "2号楼", "2单元", "西梯", "01000000", "-1,1,2,6A"));
    QVERIFY(f.addElevator(2, "3号楼", "1单元", "货梯", "10000000", "B2"));
}

QStringList rowTexts(const QTableView* list, int row) { return viewRowTexts(list, row); }
QStringList columnTexts(const QTableView* list, int column) { return viewColumnTexts(list, column); }

QStringList entries(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

}  // namespace

class TestElevatorEditor : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FormFixture> f;
    MainForm* form = nullptr;
    QString db() const { return f->dir.file(QStringLiteral("kavrolin.db")); }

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
    QStringList editorTexts() const
    {
        return {form->SequenceEdit->text(),     form->BuildingEdit->text(),
                form->UnitEdit->text(),         form->ElevatorNameEdit->text(),
                form->ElevatorCodeEdit->text(), form->FloorsEdit->toPlainText()};
    }
    void clickRow(int row)
    {
        QTableView* list = form->ElevatorList;
        const QRect cell = list->visualRect(list->model()->index(row, 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    }

private slots:
    void init()
    {
        f = std::make_unique<FormFixture>(noReader());
        seed(*f);
        f->start();
        form = f->form.get();
        f->dialogs->clear();
    }
    void cleanup()
    {
        f.reset();
        form = nullptr;
    }

    void listShowsTheRegisterInSequenceOrder()
    {
        QTableView* list = form->ElevatorList;
        QCOMPARE(viewRowCount(list), 3);
        QCOMPARE(rowTexts(list, 0), (QStringList{"1", "2号楼", "2单元", "西梯", "01000000", "-1,1,2,6A"}));
        QCOMPARE(columnTexts(list, 0), (QStringList{"1", "2", "3"}));
        QList<qint64> ids;
        for (int r = 0; r < 3; ++r)
            ids << form->elevatorModel->idAt(r);
        QCOMPARE(ids, (QList<qint64>{2, 3, 1}));
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(list->selectionModel()->selectedRows().first().row(), 0);
        QCOMPARE(editorTexts(), rowTexts(list, 0));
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
        form->FloorPortList->item(0)->setCheckState(Qt::Checked);
        QSignalSpy rebuilt(form->FloorPortList->model(), &QAbstractItemModel::modelReset);
        form->reloadElevatorList();
        QCOMPARE(rebuilt.count(), 1);
        QCOMPARE(editorTexts().at(3), QStringLiteral("西梯"));
        QCOMPARE(form->floorBitsFromList(), QString(32, '0'));
    }

    void ticksAreReadByPosition()
    {
        form->FloorPortList->item(0)->setCheckState(Qt::Checked);
        form->FloorPortList->item(3)->setCheckState(Qt::Checked);
        QCOMPARE(form->floorBitsFromList(), QStringLiteral("1001") + QString(28, '0'));
        QStringList many;
        for (int i = 1; i <= 40; ++i)
            many << QString::number(i);
        form->rebuildFloorList(many.join(','));
        QCOMPARE(form->FloorPortList->count(), 32);
        form->FloorPortList->item(31)->setCheckState(Qt::Checked);
        QCOMPARE(form->floorBitsFromList(), QString(31, '0') + '1');
        form->rebuildFloorList(QString());
        QCOMPARE(form->FloorPortList->count(), 0);
        QCOMPARE(form->floorBitsFromList(), QString(32, '0'));
    }

    void addStoresTheBoxesAndReloads()
    {
        const QStringList before = dumpRegister(db());
        fillBoxes("12-3", "4号楼", "", "新梯", "00000001", "1 2；3");
        f->click("AddElevatorButton");
        QVERIFY(f->dialogs->shown.isEmpty());
        QCOMPARE(dumpRegister(db()),
                 before + QStringList{"4|'4号楼'|''|'新梯'|'00000001'|9|'1,2,3'"});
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
        const QString drop = QStringLiteral("'); DROP TABLE kavrolin; --");
        for (const char* button : {"AddElevatorButton", "ModifyElevatorButton"}) {
            const QByteArray b(button);
            for (int box : {1, 2, 3}) {
                QTest::newRow(b + " drop in box " + QByteArray::number(box))
                    << QString(b) << box << drop << "'''); DROP TABLE kavrolin; --'";
                QTest::newRow(b + " quotes in box " + QByteArray::number(box))
                    << QString(b) << box << "a'b\"c" << "'a''b\"c'";
            }
            QTest::newRow(b + " drop in floors") << QString(b) << 5 << drop << "'''),,DROP,TABLE,kavrolin,,--'";
            QTest::newRow(b + " quote in floors") << QString(b) << 5 << "1','2" << "'1'',''2'";
            QTest::newRow(b + " drop as code") << QString(b) << 4 << drop << "";
            QTest::newRow(b + " drop as sequence") << QString(b) << 0 << drop << "";
            QTest::newRow(b + " comment sequence") << QString(b) << 0 << "5--" << "";
            QTest::newRow(b + " empty sequence") << QString(b) << 0 << "" << "";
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
            const QString row = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                                    .arg(add ? 4 : 2)
                                    .arg(dumped[1], dumped[2], dumped[3], dumped[4], dumped[0], dumped[5]);
            if (add)
                expected << row;
            else
                expected[1] = row;
        }
        QCOMPARE(dumpRegister(db()), expected);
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
        QTest::keyClick(form->ElevatorList, Qt::Key_F5, Qt::ShiftModifier);
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"2", "3", "99"}));

        fillBoxes("0", "2号楼", "2单元", "西梯", "01000000", "5,6");
        clickRow(2);   // the boxes show the chosen elevator again
        fillBoxes("0", "2号楼", "2单元", "西梯", "01000000", "5,6");
        f->click("ModifyElevatorButton");
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"2", "3", "0"}));
        QTest::keyClick(form->ElevatorList, Qt::Key_F5);
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"0", "2", "3"}));
    }

    void withoutASelection()
    {
        const QStringList before = dumpRegister(db());
        form->ElevatorList->clearSelection();
        fillBoxes("1", "x", "y", "z", "11110000", "1 2");
        f->click("ModifyElevatorButton");
        QCOMPARE(dumpRegister(db()), before);
        QCOMPARE(form->FloorsEdit->toPlainText(), QStringLiteral("1,2"));
        QCOMPARE(form->BuildingEdit->text(), QStringLiteral("x"));

        f->click("DeleteElevatorButton");
        QCOMPARE(dumpRegister(db()), before);
        QCOMPARE(form->ElevatorList->selectionModel()->selectedRows().first().row(), 0);
        QCOMPARE(form->BuildingEdit->text(), QStringLiteral("2号楼"));
        QVERIFY(f->dialogs->shown.isEmpty());
    }

    void deleteRemovesTheSelectedElevator()
    {
        clickRow(1);
        const QStringList before = dumpRegister(db());
        f->click("DeleteElevatorButton");
        QVERIFY(f->dialogs->shown.isEmpty());
        QCOMPARE(dumpRegister(db()), (QStringList{before[0], before[1]}));   // id 3 gone
        QCOMPARE(columnTexts(form->ElevatorList, 0), (QStringList{"1", "3"}));
        QCOMPARE(editorTexts().at(3), QStringLiteral("西梯"));
        f->click("DeleteElevatorButton");
        f->click("DeleteElevatorButton");
        QCOMPARE(dumpRegister(db()), QStringList());
        // The emptied list leaves the editor and the floor list as they were.
        QCOMPARE(viewRowCount(form->ElevatorList), 0);
        QCOMPARE(editorTexts().at(3), QStringLiteral("东梯"));
        QCOMPARE(entries(form->FloorPortList).size(), 3);
        f->click("DeleteElevatorButton");
        QCOMPARE(viewRowCount(form->ElevatorList), 0);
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
        QCOMPARE(form->FloorPortList->count(), 32);   // the initial entries stay
        // Said once at start; then each write that cannot be stored says so.
        QCOMPARE(f->dialogs->shown.size(), 1);
        QVERIFY(f->dialogs->shown[0].text.startsWith(QStringLiteral("无法读取电梯数据库")));
        f->dialogs->clear();
        fillBoxes("1", "a", "b", "c", "10000000", "1");
        f->click("AddElevatorButton");
        QCOMPARE(f->dialogs->shown.size(), 1);
        QVERIFY(f->dialogs->shown[0].text.startsWith(QStringLiteral("写入电梯数据库失败")));
        // With no row there is nothing to modify or delete.
        f->click("ModifyElevatorButton");
        f->click("DeleteElevatorButton");
        QCOMPARE(f->dialogs->shown.size(), 1);
        QCOMPARE(viewRowCount(form->ElevatorList), 0);
        QCOMPARE(editorTexts(), (QStringList{"1", "a", "b", "c", "10000000", "1"}));
        QVERIFY(!QFile::exists(db()));
    }
};

QTEST_MAIN(TestElevatorEditor)
#include "tst_elevator_editor.moc"
