// The register out to CSV and back in: the export and import buttons of the
// window, and the export from the command line.
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "app/main_form.h"
#include "registry/csv_export.h"
#include "registry/csv_import.h"
#include "registry/sqlite_register_store.h"
#include "tests/registry/registry_test_util.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace {

// The file name the export picker proposes, checked as its initial text.
const QString kExported = QStringLiteral("电梯列表.csv");

// Elevators whose texts a careless CSV would change: quotes, commas, line
// breaks, blanks at the ends, empty texts and floor labels, a leading U+FEFF,
// sequence numbers beyond 32 bits, negative and equal ones, formula signs.
const char kAwkwardRegister[] =
    "INSERT INTO kavrolin(lh,dy,dtmc,dtm,`by`,yxlc) VALUES"
    "('1号楼','1单元','O\"Brien, \"东\"','10000000',1,'-1,1,2,3'),"
    "('1号楼','','无楼层','01000000',1,''),"
    "(' 前空格','后空格 ','换行'||char(13,10)||'名','00100000',-5,'1,,2'),"
    "(char(65279)||'带标记','单元','名','00010000',9999999999,','),"
    "('a'||char(10)||'b','\"','''','11111111',9223372036854775807,' 1 , 2 '),"
    "('全角'||char(12288),char(12288),'x','10000001',0,'6A'),"
    // Texts a spreadsheet would take for formulas.
    "('=HYPERLINK(\"x\")','+1','@名'||char(9),'00100000',-1,'-1,=1,''=2,'||char(9)||'x,-2.5')";

// Dumps the register with the first field, the id, cut off and the rows sorted, so two registers
// holding the same elevators under different ids compare equal.
QStringList rowsWithoutId(const QString& dbPath)
{
    QStringList rows;
    for (const QString& row : dumpRegister(dbPath))
        rows << row.section(QLatin1Char('|'), 1);
    rows.sort();
    return rows;
}

// The sheet of an .xlsx file, or nothing without unzip.
std::optional<QByteArray> xlsxSheet(const QString& file)
{
    // Without unzip the caller skips its look inside the workbook.
    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        return std::nullopt;
    QProcess p;
    // unzip -p writes the one member to standard output instead of extracting it.
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, QStringLiteral("xl/worksheets/sheet1.xml")});
    // The output is read even when the wait times out, giving whatever arrived by then.
    p.waitForFinished(20000);
    return p.readAllStandardOutput();
}

// Every row of the window's elevator list as its cell texts, in the order shown, so two windows
// can be compared.
QList<QStringList> listOf(const MainForm& form)
{
    QList<QStringList> rows;
    for (int r = 0; r < viewRowCount(form.ElevatorList); ++r)
        rows << viewRowTexts(form.ElevatorList, r);
    return rows;
}

}  // namespace

class TestRegisterCsv : public QObject {
    Q_OBJECT
private:
    // A fresh program folder for each test, made in init.
    std::unique_ptr<ProgramDir> dir;
    // Points at the scripted dialogs owned by the form that start made last; a second start moves
    // it to the new form.
    ScriptedDialogs* dialogs = nullptr;
    QString db() const { return dir->file(QStringLiteral("kavrolin.db")); }

    // Builds a window on the folder whose dialogs are scripted and whose port list is always
    // empty, then waits until its register is loaded.
    std::unique_ptr<MainForm> start(const ProgramDir& folder)
    {
        auto scripted = std::make_unique<ScriptedDialogs>();
        // The pointer is taken before ownership moves into the options and then the form.
        dialogs = scripted.get();
        MainFormOptions options;
        options.dialogs = std::move(scripted);
        options.portLister = []() { return QStringList(); };
        auto form = std::make_unique<MainForm>(folder.path(), std::move(options));
        // The export and import buttons must be visible for click(), which checks isVisibleTo; tab
        // index 1 is shown before the register is awaited.
        form->MainTabs->setCurrentIndex(1);
        waitForRegister(*form);
        return form;
    }
    // Clicks a named button and waits for the register to settle; a failed check here returns only
    // from this helper, so the calling test goes on after the failure is recorded.
    void click(MainForm& form, const char* name)
    {
        QPushButton* button = form.findChild<QPushButton*>(QString::fromLatin1(name));
        QVERIFY(button && button->isVisibleTo(&form));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(waitForRegister(form));
    }

private slots:
    // Each test starts from the seven awkward elevators in a new register.
    void init()
    {
        dir = std::make_unique<ProgramDir>();
        QVERIFY(dir->createRegister());
        QVERIFY(execOnFile(db(), QString::fromUtf8(kAwkwardRegister)));
    }

    // Out through one window, into an empty register through another: the same
    // elevators in the same order; a second import adds nothing.
    void exportThenImportGivesTheSameRegister()
    {
        const QString file = dir->file(kExported);
        auto form = start(*dir);
        // The next file picker answers with this path.
        dialogs->fileAnswers = {file};
        click(*form, "ExportRegisterButton");
        // Exactly two dialogs: the save picker and the message after it.
        QCOMPARE(dialogs->shown.size(), 2);
        QVERIFY(dialogs->shown[0].isInput);
        QCOMPARE(dialogs->shown[0].caption, QStringLiteral("导出电梯"));
        QCOMPARE(dialogs->shown[0].initialText, kExported);
        // The save picker offers CSV, Excel workbook and any file.
        QCOMPARE(dialogs->shown[0].text, QStringLiteral("CSV 文件 (*.csv);;Excel 工作簿 (*.xlsx);;所有文件 (*)"));
        QCOMPARE(dialogs->shown[1].caption, QStringLiteral("导出提示"));
        // The message gives the count, 7, and the path with the platform's separators.
        QCOMPARE(dialogs->shown[1].text,
                 QStringLiteral("已导出电梯7部到%1。").arg(QDir::toNativeSeparators(file)));

        const QByteArray bytes = dir->readFile(kExported);
        // UTF-8 with a byte order mark, a header row, and CRLF line ends.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF序号,楼号,单元,电梯名称,电梯码,有效楼层\r\n"));
        // Quotes are doubled and a text with a comma is quoted; each floor label gets its own
        // column after the code. The empty unit is written as "" while empty floors add no columns
        // at all.
        QVERIFY(bytes.contains("\r\n1,1号楼,1单元,\"O\"\"Brien, \"\"东\"\"\",10000000,-1,1,2,3\r\n"
                               "1,1号楼,\"\",无楼层,01000000\r\n"));
        // Rows come in sequence order, -5 first. Texts with blanks at the ends or a line break are
        // quoted, and "1,,2" keeps its empty middle label as "".
        QVERIFY(bytes.contains("\r\n-5,\" 前空格\",\"后空格 \",\"换行\r\n名\",00100000,1,\"\",2\r\n"));
        // The largest sequence is the last row; " 1 , 2 " splits into " 1 " and " 2 " with their
        // blanks kept and quoted.
        QVERIFY(bytes.endsWith(",11111111,\" 1 \",\" 2 \"\r\n"));
        // A spreadsheet shows a guarded cell as text: '=HYPERLINK("x").
        QVERIFY(bytes.contains("\r\n-1,\"'=HYPERLINK(\"\"x\"\")\",'+1,\"'@名\t\",00100000,-1,'=1,''=2,'\tx,-2.5\r\n"));

        // A second, empty register in its own folder for the import.
        ProgramDir other;
        QVERIFY(other.createRegister());
        auto second = start(other);
        // dialogs now belongs to the second window, so the answer goes to its picker.
        dialogs->fileAnswers = {file};
        click(*second, "ImportRegisterButton");
        // The import picker offers CSV only; all seven rows are added and none skipped.
        QCOMPARE(dialogs->log(), (QStringList{QStringLiteral("导入电梯|CSV 文件 (*.csv);;所有文件 (*)"),
                                              QStringLiteral("导入提示|已添加电梯7部，跳过0行。")}));
        const QString otherDb = other.file(QStringLiteral("kavrolin.db"));
        // Ids can differ between the two files, so rows are compared without them.
        QCOMPARE(rowsWithoutId(otherDb), rowsWithoutId(db()));
        // Both windows list the elevators in the same order.
        QCOMPARE(listOf(*second), listOf(*form));

        dialogs->clear();
        dialogs->fileAnswers = {file};
        click(*second, "ImportRegisterButton");
        // The same file again: every row equals one already stored, so all seven are skipped.
        QVERIFY2(dialogs->shown.last().text.startsWith(QStringLiteral("已添加电梯0部，跳过7行。")),
                 qPrintable(dialogs->shown.last().text));
        QCOMPARE(rowsWithoutId(otherDb), rowsWithoutId(db()));
    }

    // A name ending in .xlsx gives a spreadsheet file whose codes and floor
    // labels are text cells and whose formula-like texts stay text.
    void exportAsXlsx()
    {
        // The upper-case extension still selects the workbook format.
        const QString file = dir->file(QStringLiteral("电梯列表.XLSX"));
        auto form = start(*dir);
        dialogs->fileAnswers = {file};
        click(*form, "ExportRegisterButton");
        QCOMPARE(dialogs->shown.last().text,
                 QStringLiteral("已导出电梯7部到%1。").arg(QDir::toNativeSeparators(file)));
        // A workbook is a zip archive, which begins with PK.
        QVERIFY(dir->readFile(QStringLiteral("电梯列表.XLSX")).startsWith("PK"));
        const std::optional<QByteArray> sheet = xlsxSheet(file);
        if (!sheet)
            QSKIP("no unzip to look inside the file");
        // The code is a text cell with style 1, so its leading zeros survive.
        QVERIFY2(sheet->contains("<c r=\"E2\" s=\"1\" t=\"inlineStr\"><is><t>00100000</t></is></c>"),
                 sheet->constData());
        // A2 is the first data row, the smallest sequence, -5, stored as a number.
        QVERIFY(sheet->contains("<c r=\"A2\"><v>-5</v></c>"));
        // Beyond 2^53 a number would lose digits: text.
        QVERIFY(sheet->contains("<t>9223372036854775807</t>"));
        // In the workbook a formula-like text stays text without the apostrophe the CSV adds.
        QVERIFY(sheet->contains("<t>=HYPERLINK(\"x\")</t>"));
        QVERIFY(!sheet->contains("<f>"));
        QVERIFY(sheet->contains("<t>序号</t>"));
    }

    void cancelledPickersDoNothing()
    {
        auto form = start(*dir);
        const QStringList before = dumpRegister(db());
        // Both pickers are cancelled.
        dialogs->fileAnswers = {std::nullopt, std::nullopt};
        click(*form, "ExportRegisterButton");
        click(*form, "ImportRegisterButton");
        // Only the two pickers appear; a cancel shows no message.
        QCOMPARE(dialogs->shown.size(), 2);
        QVERIFY(dialogs->shown[0].isInput && dialogs->shown[1].isInput);
        QCOMPARE(dumpRegister(db()), before);
        QVERIFY(!QFile::exists(dir->file(kExported)));
    }

    void exportFailuresAreTold()
    {
        auto form = start(*dir);
        // The parent folder does not exist, so the write fails and the message says so.
        dialogs->fileAnswers = {dir->file(QStringLiteral("no such folder/") + kExported)};
        click(*form, "ExportRegisterButton");
        QCOMPARE(dialogs->shown.last().caption, QStringLiteral("导出提示"));
        QVERIFY2(dialogs->shown.last().text.startsWith(QStringLiteral("无法写入文件")),
                 qPrintable(dialogs->shown.last().text));

        // With the register file gone the export stops at reading, gives SQLite's reason, writes
        // no CSV and does not create the database.
        QVERIFY(QFile::remove(db()));
        dialogs->fileAnswers = {dir->file(kExported)};
        click(*form, "ExportRegisterButton");
        QCOMPARE(dialogs->shown.last().text,
                 QStringLiteral("无法读取电梯数据库，未导出电梯。\n原因：unable to open database file"));
        QVERIFY(!QFile::exists(dir->file(kExported)));
        QVERIFY(!QFile::exists(db()));
    }

    // A line with a text that could not be stored as given is refused; one
    // with a leading U+FEFF is stored as it is, so importing the same file
    // again adds nothing.
    void reimportingTheSameFileAddsNothing()
    {
        // Ids are not reused after this delete, so the imported row gets id 8.
        QVERIFY(execOnFile(db(), "DELETE FROM kavrolin"));
        const QString text = QStringLiteral("1,\uFEFF1号楼,1单元,东梯,10000000,1,2\r\n2,1号楼,2单元,西梯")
                             + QChar(0xDC00) + QStringLiteral(",01000000\r\n");
        // The file is UTF-16LE with its byte order mark, so the import has to find that encoding
        // itself.
        QStringEncoder toUtf16(QStringEncoder::Utf16LE);
        const QString path = dir->file(QStringLiteral("其他.csv"));
        QVERIFY(dir->writeFile(QStringLiteral("其他.csv"), QByteArray("\xFF\xFE", 2) + QByteArray(toUtf16(text))));
        auto form = start(*dir);
        // One answer for each of the two imports.
        dialogs->fileAnswers = {path, path};
        click(*form, "ImportRegisterButton");
        QCOMPARE(dialogs->shown.last().text,
                 QStringLiteral("已添加电梯1部，跳过1行。\n跳过的行（文件中的行号）：\n第2行：含有无法保存的字符"));
        const QStringList once = dumpRegister(db());
        // The first field, 1, is the sequence; the floor columns "1" and "2" are joined back into
        // "1,2".
        QCOMPARE(once, QStringList{QStringLiteral("8|'\uFEFF1号楼'|'1单元'|'东梯'|'10000000'|1|'1,2'")});
        click(*form, "ImportRegisterButton");
        QVERIFY(dialogs->shown.last().text.startsWith(QStringLiteral("已添加电梯0部，跳过2行。")));
        QCOMPARE(dumpRegister(db()), once);
        // The list shows the U+FEFF as part of the building text.
        QCOMPARE(viewRowTexts(form->ElevatorList, 0).at(1), QStringLiteral("\uFEFF1号楼"));
    }

    // morvanta --export-register FILE: no window, no display; the same bytes
    // as the window's export. Run from a copy of the program in the folder,
    // whose data folder is the folder.
    void exportFromTheCommandLine()
    {
#ifndef Q_OS_UNIX
        QSKIP("runs a copy of the program beside a register");
#else
        // The copy sits beside the register in the test folder.
        const QString program = dir->file(QStringLiteral("morvanta"));
        QVERIFY(QFile::copy(QStringLiteral(MORVANTA_PROGRAM), program));
        // A copied file is not necessarily executable; owner read, write and execute is set.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // XDG_DATA_HOME is pointed at this empty folder, so a run can never reach a register of
        // the person running the tests.
        ProgramDir userData;   // never the user's own register
        QByteArray out;
        // Runs the export, puts standard error into *err and standard output into out, and returns
        // the exit code, or -1 on a timeout or crash.
        auto run = [&](const QString& target, QByteArray* err) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Without any display variables the program cannot open a window, so it has to finish
            // without one.
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QString::fromLatin1(name));
            env.insert(QStringLiteral("XDG_DATA_HOME"), userData.path());
            p.setProcessEnvironment(env);
            p.start(program, {QStringLiteral("--export-register"), target});
            if (!p.waitForFinished(20000))
                return -1;
            *err = p.readAllStandardError();
            out = p.readAllStandardOutput();
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QByteArray err;
        // Success: exit code 0, nothing on standard error, the count and path on standard output.
        QCOMPARE(run(dir->file(QStringLiteral("cli.csv")), &err), 0);
        QCOMPARE(err, QByteArray());
        QCOMPARE(out, QStringLiteral("7 elevators written to %1\n").arg(dir->file(QStringLiteral("cli.csv"))).toLocal8Bit());
        // The library export on the same register must give byte for byte what the program wrote.
        SqliteRegisterStore store(db());
        QVERIFY(exportRegisterCsv(store, dir->file(kExported)).ok());
        QCOMPARE(dir->readFile(QStringLiteral("cli.csv")), dir->readFile(kExported));

        // The .xlsx extension selects the workbook here too.
        QCOMPARE(run(dir->file(QStringLiteral("cli.xlsx")), &err), 0);
        QCOMPARE(out, QStringLiteral("7 elevators written to %1\n").arg(dir->file(QStringLiteral("cli.xlsx"))).toLocal8Bit());
        QVERIFY(dir->readFile(QStringLiteral("cli.xlsx")).startsWith("PK"));
        // Looked inside only when unzip exists.
        if (const std::optional<QByteArray> sheet = xlsxSheet(dir->file(QStringLiteral("cli.xlsx"))))
            QVERIFY(sheet->contains("<t>00100000</t>"));

        // A missing folder: a non-zero exit and exactly one line on standard error.
        QVERIFY(run(dir->file(QStringLiteral("none/cli.csv")), &err) != 0);
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.startsWith("morvanta: cannot write"), err.constData());

        // A register beside the program that cannot be read: not a database,
        // or a table kavrolin without the register's columns.
        QVERIFY(execOnFile(db(), "DROP TABLE kavrolin; CREATE TABLE kavrolin(id INTEGER PRIMARY KEY, a, b)"));
        QVERIFY(run(dir->file(QStringLiteral("cli2.csv")), &err) != 0);
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.startsWith("morvanta: cannot read the register"), err.constData());
        QVERIFY2(err.contains("no such column: lh"), err.constData());
        // 4096 bytes of x: SQLite refuses it as a database.
        QVERIFY(dir->writeFile(QStringLiteral("kavrolin.db"), QByteArray(4096, 'x')));
        QVERIFY(run(dir->file(QStringLiteral("cli2.csv")), &err) != 0);
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.contains("file is not a database"), err.constData());
        // Neither failed read left an output file behind.
        QVERIFY(!QFile::exists(dir->file(QStringLiteral("cli2.csv"))));
#endif
    }
};

// Windows are created, so a full application object is needed.
QTEST_MAIN(TestRegisterCsv)
#include "tst_register_csv.moc"
