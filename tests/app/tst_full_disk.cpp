// A full disk: nothing is reported written that was not, and nothing that
// was there is lost. The folder is a small tmpfs filled to the last byte where
// the tests may mount one; elsewhere the writer is made to fail instead.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTest>
#include <unistd.h>

#include "app/app_settings.h"
#include "common/verified_file.h"
#include "journal/journal.h"
#include "tests/support/form_fixture.h"
#include "tests/support/full_disk.h"

namespace {

const QString kIni = QStringLiteral("tk_config.ini");
const QByteArray kSettings("[系统设置]\n存取扇区=0\n卡片密码=31415926\n窗口宽度=950\n窗口高度=600\n");

// The folder made full for the length of a test: a real full file system
// where one can be mounted, else every verified write of this process fails.
struct FullFolder {
    explicit FullFolder(const QString& folder) : disk(folder)
    {
        if (!disk.mounted())
            verified_file_testing::failWritesAfter(0);
    }
    ~FullFolder() { verified_file_testing::failWritesAfter(-1); }
    FullDisk disk;
};

// The files of a folder, but the filler of the full file system.
QStringList filesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

} // namespace

class FullDiskTest : public QObject {
    Q_OBJECT
private slots:
    void inTheWindow_data();
    void inTheWindow();
    void commandLineExport_data();
    void commandLineExport();
};

void FullDiskTest::inTheWindow_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("start and close keep the settings") << "close";
    QTest::newRow("a first start says its code is not saved") << "first start";
    QTest::newRow("a sector picked says it is not saved") << "sector";
    QTest::newRow("a set-password card says its code is not saved") << "set password";
}

void FullDiskTest::inTheWindow()
{
    QFETCH(QString, what);
    FormFixture::Options options;
    options.settings = what == QLatin1String("first start") ? QByteArray() : kSettings;
    FormFixture fx(options);
    FullFolder full(fx.dir.path());
    const QString path = QDir::toNativeSeparators(fx.dir.file(kIni));

    if (what == QLatin1String("close")) {
        for (int round = 0; round < 2; ++round) {
            fx.start();
            QCOMPARE(fx.form->CampusCode, QStringLiteral("31415926"));
            fx.form->show();
            QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
            fx.form->resize(fx.form->width() + 40, fx.form->height() + 30);
            QTest::qWait(20);
            QVERIFY(fx.form->close());
            QCOMPARE(fx.dialogs->log(), QStringList());   // no box at start or close
            fx.form.reset();
            QCOMPARE(fx.dir.readFile(kIni), kSettings);
        }
        QCOMPARE(filesIn(fx.dir.path()), QStringList({QStringLiteral("kavrolin.db"), kIni}));
        return;
    }

    if (what == QLatin1String("first start")) {
        fx.start();
        const QString code = fx.form->CampusCode;
        QCOMPARE(fx.dialogs->shown.size(), 1);
        const ShownDialog& box = fx.dialogs->shown.first();
        QCOMPARE(box.icon, Dialogs::Icon::Warning);
        QVERIFY2(box.text.contains(path) && box.text.contains(code), qPrintable(box.text));
        QVERIFY(!QFile::exists(fx.dir.file(kIni)));
        QCOMPARE(filesIn(fx.dir.path()), QStringList{QStringLiteral("kavrolin.db")});
        return;
    }

    if (what == QLatin1String("sector")) {
        fx.start();
        emit fx.form->SectorCombo->activated(5);
        QCOMPARE(fx.form->accessSector, QStringLiteral("5"));
        QCOMPARE(fx.dialogs->shown.size(), 1);
        QVERIFY2(fx.dialogs->shown.first().text.contains(path), qPrintable(fx.dialogs->shown.first().text));
        QCOMPARE(fx.dir.readFile(kIni), kSettings);
        return;
    }

    // A set-password card: the card is made, the settings keep the old code,
    // and the box gives the code now on the boards and the file to put it in.
    fx.start();
    QVERIFY(fx.waitConnected());
    fx.dialogs->clear();
    fx.dialogs->yesNoAnswers = {Dialogs::Answer::Ok};
    fx.dialogs->inputAnswers = {QStringLiteral("31415926"), QStringLiteral("87654321"), QStringLiteral("87654321")};
    fx.form->MainTabs->setCurrentIndex(1);
    fx.form->FunctionCardCombo->setCurrentIndex(4);
    fx.click("MakeFunctionCardButton");

    QCOMPARE(fx.form->CampusCode, QStringLiteral("87654321"));
    QVERIFY(fx.sim.block(1).startsWith(QLatin1String("70")));
    QCOMPARE(fx.dir.readFile(kIni), kSettings);
    const QList<ShownDialog>& shown = fx.dialogs->shown;
    QVERIFY(shown.size() >= 5);
    const ShownDialog& box = shown.at(4);   // after the warning and the three inputs
    QCOMPARE(box.caption, QStringLiteral("制作卡片"));
    QCOMPARE(box.icon, Dialogs::Icon::Warning);
    QVERIFY2(box.text.startsWith(QStringLiteral("制作卡片成功!")) && box.text.contains(QStringLiteral("未能保存"))
                 && box.text.contains(path) && box.text.contains(QStringLiteral("87654321")),
             qPrintable(box.text));
    QVERIFY(fx.dialogs->unscripted.isEmpty());
}

void FullDiskTest::commandLineExport_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("register") << "--export-register";
    QTest::newRow("journal") << "--export-journal";
}

// A nightly backup onto a full disk: a non-zero exit with the system's reason,
// and yesterday's backup as it was.
void FullDiskTest::commandLineExport()
{
    QFETCH(QString, command);
    // A portable program folder of its own, with a register and a journal.
    ProgramDir dir;
    QVERIFY(dir.createRegister());
    const QString program = dir.file(QStringLiteral("morvanta"));
    QVERIFY(QFile::copy(QStringLiteral(MORVANTA_PROGRAM), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    JournalRecord record = JournalRecord::stamped(QStringLiteral("乘梯卡"), QStringLiteral("1A2B3C4D"));
    record.outcome = journalSuccess();
    QVERIFY(Journal(dir.path()).append(record).ok());

    ProgramDir backup;
    const QByteArray yesterday("\xEF\xBB\xBF" "yesterday's backup\r\n");
    QVERIFY(backup.writeFile(QStringLiteral("backup.csv"), yesterday));
    FullDisk disk(backup.path());
    QString reason = QStringLiteral("No space left on device");
    if (!disk.mounted()) {
        // The other process cannot be made to fail from here: a folder it may
        // not write to stands in, which only works for a user other than root.
        if (::geteuid() == 0)
            QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + disk.error()));
        QVERIFY(QFile::setPermissions(backup.path(), QFile::ReadOwner | QFile::ExeOwner));
        reason = QStringLiteral("Permission denied");
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, {command, backup.file(QStringLiteral("backup.csv"))});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(reason) && err.contains(backup.file(QStringLiteral("backup.csv"))), qPrintable(err));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(backup.readFile(QStringLiteral("backup.csv")), yesterday);
    QCOMPARE(filesIn(backup.path()), QStringList{QStringLiteral("backup.csv")});
    QFile::setPermissions(backup.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QTEST_MAIN(FullDiskTest)
#include "tst_full_disk.moc"
