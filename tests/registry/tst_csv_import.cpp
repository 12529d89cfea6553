// The CSV file beside the program, offered at start-up, through the real
// window; the import runs on the register's thread and can be cancelled.
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QStringEncoder>
#include <QTableView>
#include <QTest>

#include "registry/csv_import.h"
#include "tests/registry/registry_test_util.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"
#include "app/main_form.h"

namespace {

// Caption and text are joined by a bar, the form dialogs->log() is compared against.
const QString kQuestion = QStringLiteral("导入提示|需要生成[导入.csv]电梯信息么?");
const QString kCsv = QStringLiteral("导入.csv");

const QByteArray kGoodFile =
    "序号,楼号,单元,电梯名称,电梯码,有效楼层\r\n"
    "2,1号楼,1单元,\"东梯\",10000000,-1,1,2,3\r\n"
    "\r\n"
    "1,1号楼,2单元,O'Brien,01000000,1,2,,,\r\n"
    "1,1号楼,2单元,O'Brien,01000000,1,2\r\n";
// Ids follow file order. The file's sequence number lands in `by` as an integer, and the floor
// fields are rejoined with commas.
const QStringList kGoodRows = {"1|'1号楼'|'1单元'|'东梯'|'10000000'|2|'-1,1,2,3'",
                               "2|'1号楼'|'2单元'|'O''Brien'|'01000000'|1|'1,2'"};

}  // namespace

class TestCsvImport : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ProgramDir> dir;
    // Does not own its target; it points at the ScriptedDialogs owned by the form from the latest
    // start().
    ScriptedDialogs* dialogs = nullptr;
    QString db() const { return dir->file(QStringLiteral("kavrolin.db")); }

    // One start of the program in the folder, answering the questions in turn.
    std::unique_ptr<MainForm> start(QList<Dialogs::Answer> answers)
    {
        auto scripted = std::make_unique<ScriptedDialogs>();
        scripted->yesNoAnswers = answers;
        dialogs = scripted.get();
        MainFormOptions options;
        options.dialogs = std::move(scripted);
        options.portLister = []() { return QStringList(); };
        auto form = std::make_unique<MainForm>(dir->path(), std::move(options));
        // Waits for the register's start-up work, including any import that was answered Yes,
        // before the test inspects anything.
        waitForRegister(*form);
        return form;
    }

private slots:
    void init()
    {
        dir = std::make_unique<ProgramDir>();
        QVERIFY(dir->createRegister());
        QVERIFY(dir->writeFile("tk_config.ini", "[系统设置]\n存取扇区=0\n卡片密码=12345678\n"));
    }

    void noFileNoQuestion()
    {
        auto form = start({});
        // With no CSV beside the program, no dialog is shown at all.
        QVERIFY(dialogs->shown.isEmpty());
    }

    void answeringNoReadsNothing()
    {
        QVERIFY(dir->writeFile(kCsv, kGoodFile));
        auto form = start({Dialogs::Answer::No});
        QCOMPARE(dialogs->log(), QStringList{kQuestion});
        QCOMPARE(dialogs->shown.first().buttons, Dialogs::Buttons::YesNo);
        QCOMPARE(dialogs->shown.first().icon, Dialogs::Icon::None);
        // An empty dump means the register created by init() is still without rows.
        QCOMPARE(dumpRegister(db()), QStringList());
    }

    void importedOnceHoweverOftenYes()
    {
        QVERIFY(dir->writeFile(kCsv, kGoodFile));
        {
            auto form = start({Dialogs::Answer::Yes});
            QCOMPARE(dialogs->log(),
                     (QStringList{kQuestion, QStringLiteral("导入提示|已添加电梯2部，跳过1行。\n"
                                                            "跳过的行（文件中的行号）：\n"
                                                            "第5行：与文件中前面的行重复")}));
            QCOMPARE(dumpRegister(db()), kGoodRows);
            // The list is reloaded: the new elevators show in sequence order.
            QCOMPARE(viewRowCount(form->ElevatorList), 2);
            QCOMPARE(viewRowTexts(form->ElevatorList, 0).at(3), QStringLiteral("O'Brien"));
            QCOMPARE(form->ElevatorNameEdit->text(), QStringLiteral("O'Brien"));
        }
        {
            auto form = start({Dialogs::Answer::Yes});
            QCOMPARE(dialogs->shown.size(), 2);
            QVERIFY2(dialogs->shown[1].text.startsWith(QStringLiteral("已添加电梯0部，跳过3行。")),
                     qPrintable(dialogs->shown[1].text));
            QVERIFY(dialogs->shown[1].text.contains(QStringLiteral("第2行：与已有电梯重复")));
            QCOMPARE(dumpRegister(db()), kGoodRows);
        }
        // Because the file is not removed, every later start offers it again.
        QVERIFY(QFile::exists(dir->file(kCsv)));   // left where it was
    }

    void utf16FileImportsTheSame()
    {
        QStringEncoder toUtf16(QStringEncoder::Utf16LE);
        // The FF FE byte order mark followed by UTF-16LE text.
        QVERIFY(dir->writeFile(kCsv, QByteArray("\xFF\xFE", 2)
                                         + QByteArray(toUtf16(QString::fromUtf8(kGoodFile)))));
        auto form = start({Dialogs::Answer::Yes});
        QCOMPARE(dumpRegister(db()), kGoodRows);
    }

    void aDirectoryOfThatNameIsAskedAbout()
    {
        // A directory in place of the file is still offered, but reading it fails and the reason
        // is appended.
        QVERIFY(QDir(dir->path()).mkdir(kCsv));
        auto form = start({Dialogs::Answer::Yes});
        QCOMPARE(dialogs->shown.size(), 2);
        QVERIFY2(dialogs->shown[1].text.startsWith(QStringLiteral("读取文件失败，未添加任何电梯。\n原因：")),
                 qPrintable(dialogs->shown[1].text));
    }

    void allOrNone()
    {
        // One row already exists, and the trigger aborts any insert whose dtmc is 坏. That insert
        // is the CSV's second line, after the first was written.
        QVERIFY(execOnFile(db(), "INSERT INTO kavrolin(lh,dtm,`by`) VALUES('已有','11111111',1);"
                                 "CREATE TRIGGER refuse BEFORE INSERT ON kavrolin WHEN NEW.dtmc='坏' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        const QStringList before = dumpRegister(db());
        QVERIFY(dir->writeFile(kCsv, "1,a,b,好,10000000\n2,a,b,坏,10000000\n3,a,b,好,01000000\n"));
        auto form = start({Dialogs::Answer::Yes});
        QCOMPARE(dumpRegister(db()), before);
        QCOMPARE(dialogs->shown.size(), 2);
        QVERIFY2(dialogs->shown[1].text.contains(QStringLiteral("未添加任何电梯")),
                 qPrintable(dialogs->shown[1].text));
        // The register is usable afterwards: no transaction was left open.
        QVERIFY(execOnFile(db(), "DROP TRIGGER refuse"));
        form->importCsv();
        QVERIFY(waitForRegister(*form));
        // The existing row plus the three CSV lines, which differ in code or name.
        QCOMPARE(dumpRegister(db()).size(), 4);
    }

    // While the rows wait for another program's lock, the window shows how far
    // the import got, and 取消 keeps none of them.
    void cancelledBeforeItIsKept()
    {
        QVERIFY(dir->writeFile(kCsv, kGoodFile));
        // Answering No leaves the import to be started by hand while the lock is held.
        auto form = start({Dialogs::Answer::No});
        dialogs->clear();
        const QStringList before = dumpRegister(db());
        {
            // The 1.5 s hold keeps the import's writes waiting, which gives time for the progress
            // dialog and the click.
            RegisterLock lock(db(), 1500);
            QVERIFY(lock.held());
            form->importCsv();
            QPointer<QDialog> progress;
            // Polls until the dialog exists and is visible. The QPointer clears itself if the
            // dialog is deleted.
            QTRY_VERIFY((progress = form->findChild<QDialog*>(QStringLiteral("ImportProgress")))
                        && progress->isVisible());
            QCOMPARE(progress->findChild<QLabel*>()->text(), QStringLiteral("正在导入电梯：已写入0部"));
            QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("CancelImportButton")),
                              Qt::LeftButton);
            // Cancelling does not end the work at once: the register stays busy while the lock is
            // still held.
            QVERIFY(form->isRegisterBusy());
        }
        // Leaving the block joined the lock's thread after its commit, so the import can now
        // finish.
        QVERIFY(waitForRegister(*form));
        QCOMPARE(dialogs->log(), QStringList{QStringLiteral("导入提示|导入已取消，未添加任何电梯。")});
        QCOMPARE(dumpRegister(db()), before);
        QTRY_VERIFY(!form->findChild<QDialog*>(QStringLiteral("ImportProgress")));
    }

    void withoutARegister()
    {
        // Without the file, the elevator list cannot be read, and the import is expected to fail
        // rather than create the file.
        QVERIFY(QFile::remove(db()));
        QVERIFY(dir->writeFile(kCsv, kGoodFile));
        auto form = start({Dialogs::Answer::Yes});
        // The question, asked while the list is read; the notice of the
        // unreadable register; the outcome.
        QCOMPARE(dialogs->shown.size(), 3);
        QCOMPARE(dialogs->shown[0].text, QStringLiteral("需要生成[导入.csv]电梯信息么?"));
        QVERIFY(dialogs->shown[1].text.startsWith(QStringLiteral("无法读取电梯数据库")));
        QCOMPARE(dialogs->shown[2].caption, QStringLiteral("导入提示"));
        QVERIFY2(dialogs->shown[2].text.startsWith(csvNoDatabaseText() + QStringLiteral("\n原因：")),
                 qPrintable(dialogs->shown[2].text));
        QVERIFY(!QFile::exists(db()));
    }
};

QTEST_MAIN(TestCsvImport)
#include "tst_csv_import.moc"
