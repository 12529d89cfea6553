// The built program's command-line options, run as an operator would run
// them: on a machine without a display, where no window may be needed.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/test_support.h"

// Runs the built program as a child process with every display variable removed, once per row of
// argument lists, and checks its exit code, whole lines of its standard output and a phrase of its
// error output. initTestCase runs before the data rows are built, so the register and the paths
// taken from data_ already exist when the --data-dir rows name them.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void runsWithoutADisplay_data();
    void runsWithoutADisplay();

private:
    ProgramDir data_;   // a data folder with an empty register, for --data-dir
};

void CommandLineTest::initTestCase()
{
    // The export row expects "0 elevators written", which holds only while this register has no
    // rows.
    QVERIFY(data_.createRegister());
}

void CommandLineTest::runsWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("stdoutHas");   // whole lines
    QTest::addColumn<QString>("stderrHas");

    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringList{"Morvanta " MORVANTA_VERSION} << QString();
    QTest::newRow("--help") << QStringList{"--help"} << 0
                            << QStringList{"Usage: morvanta [OPTION]",
                                           "Without an option the window opens."}
                            << QString();
    // Misused options all end with exit code 2, unlike the 0 of a successful command.
    QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << QStringList()
                                    << "unknown option --colour";
    QTest::newRow("--version with an argument") << QStringList{"--version", "x"} << 2
                                                << QStringList() << "takes no argument";

    // --data-dir goes with any command, before or after it.
    const QString data = data_.path();
    const QString out = data_.file(QStringLiteral("out.csv"));
    // A relative DIR is reported resolved against the test's working folder with a slash added, so
    // "some/where" becomes "<cwd>/some/where/".
    QTest::newRow("--data-dir names the folder in --help")
        << QStringList{"--data-dir", "some/where", "--help"} << 0
        << QStringList{"Data folder: " + QDir::current().absoluteFilePath("some/where") + "/"} << QString();
    QTest::newRow("--data-dir=DIR after the command")
        << QStringList{"--help", "--data-dir=" + data} << 0 << QStringList{"Data folder: " + data} << QString();
    QTest::newRow("--data-dir for an export")
        << QStringList{"--data-dir", data, "--export-register", out} << 0
        << QStringList{"0 elevators written to " + out} << QString();
    QTest::newRow("--data-dir without DIR") << QStringList{"--help", "--data-dir"} << 2 << QStringList()
                                            << "--data-dir takes DIR";
    // An empty value after "=" is refused with the same message as a missing DIR.
    QTest::newRow("--data-dir= empty") << QStringList{"--data-dir="} << 2 << QStringList()
                                       << "--data-dir takes DIR";
}

void CommandLineTest::runsWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stdoutHas);
    QFETCH(QString, stderrHas);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these variables the child has no display to open a window on.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(MORVANTA_PROGRAM), arguments);
    QVERIFY2(program.waitForFinished(20000), "the program did not end");
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // On a wrong code both outputs are printed so the cause can be seen.
    QVERIFY2(program.exitCode() == exitCode, qPrintable(out + err));
    // Splitting on '\n' makes each expected entry match a whole line, not a fragment of one.
    const QStringList lines = out.split(QLatin1Char('\n'));
    for (const QString& line : stdoutHas)
        QVERIFY2(lines.contains(line), qPrintable(out));
    // Success must leave standard error empty; an empty stderrHas would match any error text.
    if (exitCode == 0)
        QVERIFY2(err.isEmpty(), qPrintable(err));
    else
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
}

// The test process itself needs no GUI application object.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
