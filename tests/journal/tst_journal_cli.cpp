// morvanta --export-journal, run as a nightly job would: the built program, no display.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

#include "journal/journal.h"
#include "tests/journal/journal_files.h"
#include "tests/support/test_support.h"

// Runs the built program as a child process with --export-journal inside a private copy of the
// program folder, then checks its exit code, its stderr and the file it writes. The data-driven
// case seeds the journal beside the copy with two records, with nothing, or with a folder in its
// place. It strips the display variables and checks the CSV or XLSX contents, or a single error
// line. The second case fills a large journal and holds a write lock on it so the export stalls.
// Once the output's temporary file appears, it sends SIGINT and checks that the older backup
// survived untouched.
class JournalCliTest : public QObject {
    Q_OBJECT
private slots:
    void exportsWithoutAWindow_data();
    void exportsWithoutAWindow();
    void interruptedExportLeavesNoFile();
};

void JournalCliTest::exportsWithoutAWindow_data()
{
    QTest::addColumn<QString>("journal");   // records, none, folder
    QTest::addColumn<QString>("target");    // relative to the program folder
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");   // expected in stderr; empty: none

    QTest::newRow("written") << "records" << "备份/journal.csv" << 0 << "";
    // Only the upper-case ".XLSX" ending sends a row down the spreadsheet checks, because the test
    // matches that suffix case-sensitively.
    QTest::newRow("spreadsheet") << "records" << "备份/journal.XLSX" << 0 << "";
    QTest::newRow("no journal") << "none" << "备份/journal.csv" << 1 << "journal.db";
    QTest::newRow("unusable journal") << "folder" << "备份/journal.csv" << 1 << "journal.db";
    // The folder "no-such-folder" is never created, so writing fails, and the message must name
    // the target file.
    QTest::newRow("unwritable file") << "records" << "no-such-folder/journal.csv" << 1 << "journal.csv";
}

void JournalCliTest::exportsWithoutAWindow()
{
    QFETCH(QString, journal);
    QFETCH(QString, target);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // A portable program folder of its own (a register beside the program):
    // the journal exported is the one beside it.
    ProgramDir dir;
    QVERIFY(dir.createRegister());
    const QString program = dir.file(QStringLiteral("morvanta"));
    // Running a copy from the temporary folder makes the program use the journal beside that copy
    // rather than any other.
    QVERIFY(QFile::copy(QStringLiteral(MORVANTA_PROGRAM), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The folder 备份 exists for every row, so only the "unwritable file" row lacks its target
    // folder.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("备份")));
    if (journal == QLatin1String("records")) {
        Journal j(dir.path());
        // The older record is appended first, so it gets id 1 and the newer one gets id 2. The
        // export lists the newer one first.
        JournalRecord older = JournalRecord::stamped(QStringLiteral("乘梯卡"), QStringLiteral("1A2B3C4D"));
        older.outcome = journalSuccess();
        QVERIFY(j.append(older).ok());
        JournalRecord newer = JournalRecord::stamped(QStringLiteral("清除卡片"), QStringLiteral("0A0B0C0D"));
        newer.outcome = QStringLiteral("清除卡片失败");
        QVERIFY(j.append(newer).ok());
    } else if (journal == QLatin1String("folder")) {
        // A directory named journal.db stands where the journal file belongs, so opening it must
        // fail and the error must name it.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("journal.db")));
    }

    // No display at all: the command must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM is removed as well, so the program cannot fall back on an offscreen platform
    // someone set in the environment.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(program, {QStringLiteral("--export-journal"), dir.file(target)});
    QVERIFY(process.waitForFinished(30000));
    // A crash would give CrashExit, so the exit code is compared only after a normal exit is
    // confirmed.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    QCOMPARE(process.exitCode(), exitCode);

    if (exitCode == 0 && target.endsWith(QLatin1String(".XLSX"))) {
        QCOMPARE(err, QString());
        // An XLSX file is a zip archive, so it starts with the zip signature "PK".
        QVERIFY(dir.readFile(target).startsWith("PK"));
        if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
            QSKIP("no unzip to look inside the file");
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), dir.file(target), QStringLiteral("xl/worksheets/sheet1.xml")});
        QVERIFY(unzip.waitForFinished(20000));
        const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
        // The window's titles, then the newest record; card numbers are text, ids numbers.
        QVERIFY2(sheet.contains(QStringLiteral("<t>编号</t>")) && sheet.contains(QStringLiteral("<t>乘梯数据块</t>")),
                 qPrintable(sheet.left(2000)));
        // The newest record's card number must come before the older one's in the sheet.
        QVERIFY(sheet.indexOf(QStringLiteral("<t>0A0B0C0D</t>")) < sheet.indexOf(QStringLiteral("<t>1A2B3C4D</t>")));
        QVERIFY(sheet.contains(QStringLiteral("<c r=\"A2\"")) && sheet.contains(QStringLiteral("<v>2</v>")));
        // The header fills row 1 and the two records fill rows 2 and 3, so no cell A4 may exist.
        QVERIFY(!sheet.contains(QStringLiteral("<c r=\"A4\"")));
    } else if (exitCode == 0) {
        QCOMPARE(err, QString());
        const QByteArray csv = dir.readFile(target);
        // The file opens with the UTF-8 byte-order mark, followed by the header.
        QVERIFY(csv.startsWith("\xEF\xBB\xBF" "编号,时间,工作站,操作,卡号,扇区,乘梯信息,"));
        const QList<QByteArray> lines = csv.split('\n');
        // The header, the two records and the empty piece after the final newline make four parts.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(1).startsWith("2,") && lines.at(1).contains("清除卡片失败"));
        QVERIFY(lines.at(2).startsWith("1,") && lines.at(2).contains("1A2B3C4D"));
    } else {
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1Char('\n')), qPrintable(err));   // one line
        // A failed export must not leave a partial file behind.
        QVERIFY(!QFile::exists(dir.file(target)));
    }
}

// Ctrl+C during a long export: it stops, says so, and leaves neither the file
// nor its temporary one. Another program's lock keeps the export at its start
// long enough to be interrupted there.
void JournalCliTest::interruptedExportLeavesNoFile()
{
#ifdef Q_OS_UNIX
    ProgramDir dir;
    QVERIFY(dir.createRegister());
    const QString program = dir.file(QStringLiteral("morvanta"));
    QVERIFY(QFile::copy(QStringLiteral(MORVANTA_PROGRAM), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    std::vector<JournalRecord> records;
    for (int i = 0; i < 30000; ++i) {
        // Card numbers are i as 8-digit zero-padded hex, so for example i = 255 gives "000000ff".
        JournalRecord r = JournalRecord::stamped(QStringLiteral("清除卡片"), QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')));
        r.outcome = journalSuccess();
        records.push_back(r);
    }
    QVERIFY(writeOlderJournal(dir.file(QStringLiteral("journal.db")), records));
    // The existing journal.csv must come through the cancelled export byte for byte.
    QVERIFY(dir.writeFile(QStringLiteral("journal.csv"), "older backup"));
    WriteLock lock(dir.file(QStringLiteral("journal.db")));
    QVERIFY(lock.held());

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(program, {QStringLiteral("--export-journal"), dir.file(QStringLiteral("journal.csv"))});
    QVERIFY(process.waitForStarted());
    auto written = [&dir]() { return QDir(dir.path()).entryList({QStringLiteral("journal.csv*")}, QDir::Files); };
    // journal.csv plus one more matching file means the export has created its temporary file. The
    // wait gives up after 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(written().size(), 2, 10000);   // the export has begun its file
    // SIGINT is sent while the lock is still held, so the interrupt lands while the export is
    // stalled at its start. The lock is released only afterwards, so the program can go on and
    // notice the cancellation.
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    lock.release();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 1 shows that the program handled SIGINT rather than being killed by
    // it.
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    QVERIFY2(err.contains(QStringLiteral("cancelled")), qPrintable(err));
    // Only the original file may remain, so the temporary file must be gone.
    QCOMPARE(written(), QStringList{QStringLiteral("journal.csv")});
    QCOMPARE(dir.readFile(QStringLiteral("journal.csv")), QByteArray("older backup"));
#else
    QSKIP("signals are a Unix matter");
#endif
}

QTEST_GUILESS_MAIN(JournalCliTest)
#include "tst_journal_cli.moc"
