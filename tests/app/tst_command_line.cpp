// The built program's command-line options, run as an operator would run
// them: on a machine without a display, where no window may be needed.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void runsWithoutADisplay_data();
    void runsWithoutADisplay();
};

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
    QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << QStringList()
                                    << "unknown option --colour";
    QTest::newRow("--version with an argument") << QStringList{"--version", "x"} << 2
                                                << QStringList() << "takes no argument";
}

void CommandLineTest::runsWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stdoutHas);
    QFETCH(QString, stderrHas);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(MORVANTA_PROGRAM), arguments);
    QVERIFY2(program.waitForFinished(20000), "the program did not end");
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, qPrintable(out + err));
    const QStringList lines = out.split(QLatin1Char('\n'));
    for (const QString& line : stdoutHas)
        QVERIFY2(lines.contains(line), qPrintable(out));
    if (exitCode == 0)
        QVERIFY2(err.isEmpty(), qPrintable(err));
    else
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
