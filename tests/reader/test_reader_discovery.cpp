// The walk over the serial ports and the status label, on a real main window
// whose port list holds simulator pseudo-terminals.
#include <QLabel>
#include <QProcess>
#include <QSerialPort>
#include <QTest>
#include <QTimer>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/main_form.h"
#include "reader/reader_session.h"
#include "reader/reader_station.h"
#include "reader/sim/reader_simulator.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace {
using Fault = ReaderSimulator::Fault;
// Background colours that colour() reads back from the status label: yellow while a port is being
// tried or has failed, green once the reader has answered.
const QColor kYellow(255, 255, 0);
const QColor kGreen(0, 255, 0);
// The frame each simulator should have received when its port is tried; the tests count received
// frames to tell how many times a port was tried.
const QString kVerifyFrame = QStringLiteral("1CEF0101010101010101010101010101010101C1");

// Two pseudo-terminals: `mute` never answers, `reader` is the card reader.
struct Machine {
    // The simulators and the program folder are declared before the form, so the form is destroyed
    // first while its pseudo-terminals still exist.
    ReaderSimulator mute;
    ReaderSimulator reader;
    ProgramDir dir;
    std::unique_ptr<MainForm> form;

    // Both simulators start before any window is built, so their port paths are ready for open();
    // the fault makes mute drop every command it receives.
    Machine()
    {
        mute.start();
        reader.start();
        mute.setFault(Fault::NoAnswer);
    }
    // Builds the window, whose start-up makes the first attempt.
    void open(const QStringList& ports, const QByteArray& extraSettings = QByteArray())
    {
        // The settings file always carries the section and the sector and password keys;
        // extraSettings adds lines such as a reader port key at the end of that section.
        dir.createRegister();
        dir.writeFile(QStringLiteral("tk_config.ini"),
                      QByteArray("[系统设置]\n存取扇区=0\n卡片密码=12345678\n") + extraSettings);
        MainFormOptions options;
        options.dialogs = std::make_unique<ScriptedDialogs>();
        // The lister captures the list by value, so every rescan of the ports returns this same
        // fixed list, whatever serial ports the system really has.
        options.portLister = [ports] { return ports; };
        // Construction already opens the first port, so tests can check portName() straight after
        // open() without a tick.
        form = std::make_unique<MainForm>(dir.path(), std::move(options));
        // The test drives the ticks itself.
        form->ReaderPollTimer->stop();
    }
    ReaderStation& link() { return form->reader(); }
    // With the poll timer stopped, each call is exactly one step of the walk, and nothing moves
    // between calls except replies already in flight.
    void tick() { form->onReaderPollTick(); }
    QString text() const { return form->ReaderStatusLabel->text(); }
    // Reads the Window role, the background the label paints its yellow or green in.
    QColor colour() const { return form->ReaderStatusLabel->palette().color(QPalette::Window); }
};
} // namespace

// Each slot builds its own Machine, so no port, window or settings file is shared between cases.
class ReaderDiscoveryTest : public QObject {
    Q_OBJECT
private slots:
    void walksToTheReaderOnTheSecondPort();
    void noPortsOpensNothing();
    void unopenablePortStillUsesItsTurn();
    void pressingTheLabelAtTheLastPortRestartsTheWalk();
    void pinnedPort_data();
    void pinnedPort();
    void tickDuringAnExchangeLeavesThePortAlone();
    void openFailureTexts_data();
    void openFailureTexts();
    void unopenablePortSaysWhy_data();
    void unopenablePortSaysWhy();
};

void ReaderDiscoveryTest::walksToTheReaderOnTheSecondPort()
{
    Machine m;
    const QString first = m.mute.portPath(), second = m.reader.portPath();
    m.open({first, second});

    // Start-up opened the first port and sent it the verify command.
    QCOMPARE(m.link().portName(), first);
    QTRY_VERIFY(m.link().isOpen());
    QTRY_COMPARE(m.mute.receivedFrames(), QStringList{kVerifyFrame});

    // This tick gives up on the silent first port and opens the second; the label shows the verify
    // text with that port in yellow until an answer is seen.
    m.tick();
    QCOMPARE(m.text(), QStringLiteral("验证") + second);
    QCOMPARE(m.colour(), kYellow);
    QCOMPARE(m.link().portName(), second);
    QTRY_VERIFY(m.link().isConnected());
    QCOMPARE(m.reader.receivedFrames(), QStringList{kVerifyFrame});

    // The answer arrived between ticks, so this tick only reports it, in green.
    m.tick();
    QCOMPARE(m.text(), second + QStringLiteral("已连接！"));
    QCOMPARE(m.colour(), kGreen);

    // Connected: the ticks only repaint; no port is tried again.
    m.tick();
    QTest::qWait(50);
    QCOMPARE(m.text(), second + QStringLiteral("已连接！"));
    // One frame per simulator, the same as before the extra tick, proves no port was sent another
    // command once connected.
    QCOMPARE(m.reader.receivedFrames().size(), 1);
    QCOMPARE(m.mute.receivedFrames().size(), 1);
}

void ReaderDiscoveryTest::noPortsOpensNothing()
{
    Machine m;
    m.open({});
    QVERIFY(!m.link().isOpen());
    // Two rounds show an empty list stays put on every tick, not only the first: index 0, no port
    // name, nothing opened.
    for (int i = 0; i < 2; ++i) {
        m.tick();
        QCOMPARE(m.text(), QStringLiteral("验证"));
        QCOMPARE(m.colour(), kYellow);
        QVERIFY(!m.link().isOpen());
        QCOMPARE(m.link().nextPortIndex(), 0);
        QVERIFY(m.link().portName().isEmpty());
    }
}

void ReaderDiscoveryTest::unopenablePortStillUsesItsTurn()
{
    Machine m;
    const QString missing = QStringLiteral("/dev/morvanta-no-such-port");
    m.open({missing, m.reader.portPath()});
    QCOMPARE(m.link().portName(), missing);
    QVERIFY(!m.link().isOpen());
    // A port that fails to open still moves the index on to 1, so the next tick tries the next
    // entry instead of the same one.
    QCOMPARE(m.link().nextPortIndex(), 1);

    m.tick();
    QCOMPARE(m.text(), QStringLiteral("验证") + m.reader.portPath());
    QTRY_VERIFY(m.link().isConnected());
}

void ReaderDiscoveryTest::pressingTheLabelAtTheLastPortRestartsTheWalk()
{
    Machine m;
    const QString first = m.mute.portPath(), second = m.reader.portPath();
    m.open({first, second});
    m.tick();
    QTRY_VERIFY(m.link().isConnected());
    m.tick();
    QCOMPARE(m.colour(), kGreen);

    // The sector label shares the handler but leaves the connection alone.
    QTest::mousePress(m.form->SectorLabel, Qt::LeftButton);
    QVERIFY(m.link().isConnected());
    QTest::mousePress(m.form->ReaderStatusLabel, Qt::LeftButton);
    // The press drops the connection at once, but the port stays open until the next tick; index 2
    // equals the list's length, past its last entry.
    QVERIFY(!m.link().isConnected());
    QTRY_VERIFY(m.link().isOpen());
    QCOMPARE(m.link().nextPortIndex(), 2);

    // The list is read again and the walk starts over at its first entry.
    m.tick();
    QCOMPARE(m.text(), QStringLiteral("验证") + first);
    QCOMPARE(m.colour(), kYellow);
    QCOMPARE(m.link().nextPortIndex(), 1);
    // Two frames on mute: the one from start-up and the one from this fresh walk.
    QTRY_COMPARE(m.mute.receivedFrames().size(), 2);

    m.tick();
    QTRY_VERIFY(m.link().isConnected());
    m.tick();
    QCOMPARE(m.text(), second + QStringLiteral("已连接！"));
    QCOMPARE(m.reader.receivedFrames().size(), 2);
}

void ReaderDiscoveryTest::pinnedPort_data()
{
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("emptyKey");
    QTest::newRow("key names the reader") << true << false;
    // Both rows write the key: one holds the reader's path, the other holds nothing after the
    // equals sign.
    QTest::newRow("empty key walks every port") << false << true;
}

void ReaderDiscoveryTest::pinnedPort()
{
    QFETCH(bool, pinned);
    QFETCH(bool, emptyKey);
    Machine m;
    const QString first = m.mute.portPath(), second = m.reader.portPath();
    const QByteArray key = QByteArray("读写器串口=") + (pinned ? second.toUtf8() : QByteArray()) + "\n";
    m.open({first, second}, emptyKey || pinned ? key : QByteArray());
    // Kept so the end of the case can show the walk neither writes nor removes the port key.
    const QByteArray settingsBefore = m.dir.readFile(QStringLiteral("tk_config.ini"));

    // A pinned key makes start-up open the reader's port directly, so only the unpinned row needs
    // a tick to reach it.
    QCOMPARE(m.link().portName(), pinned ? second : first);
    if (!pinned)
        m.tick();
    QTRY_VERIFY(m.link().isConnected());

    // Pressed again, a pinned walk comes straight back to its one port.
    QTest::mousePress(m.form->ReaderStatusLabel, Qt::LeftButton);
    m.tick();
    QCOMPARE(m.link().portName(), pinned ? second : first);
    QTest::qWait(50);
    // Mute stays without frames only in the pinned row, where no walk ever opens the first port.
    QCOMPARE(m.mute.receivedFrames().isEmpty(), pinned);
    QCOMPARE(m.dir.readFile(QStringLiteral("tk_config.ini")).count("读写器串口"),
             settingsBefore.count("读写器串口"));
}

void ReaderDiscoveryTest::tickDuringAnExchangeLeavesThePortAlone()
{
    Machine m;
    m.open({m.mute.portPath()});
    m.tick();
    QCOMPARE(m.link().nextPortIndex(), 1);
    const QString before = m.text();
    bool done = false;
    // The queued exchange keeps the session busy for 300 ms; during that time neither a tick nor
    // tryNextPort may touch the port, index or label.
    QVERIFY(m.link().run([](ReaderSession& r) { r.pause(300); }, [&done] { done = true; }));
    m.tick();
    QTRY_VERIFY(m.link().isOpen());
    m.link().tryNextPort();
    QCOMPARE(m.link().nextPortIndex(), 1);
    QCOMPARE(m.text(), before);
    QTest::qWait(50);
    // Still two frames: nothing was sent while the exchange ran. Once it is done, the next tick
    // tries the port again and makes three.
    QCOMPARE(m.mute.receivedFrames().size(), 2);
    QTRY_VERIFY(done);
    m.tick();
    QTRY_COMPARE(m.mute.receivedFrames().size(), 3);
}

void ReaderDiscoveryTest::openFailureTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("qtText");
    // The denied flag alone picks the permission text; a PermissionError without it, as for a held
    // port, gets the general text with Qt's words.
    QTest::addColumn<bool>("denied");
    QTest::addColumn<QString>("text");

    QTest::newRow("no permission") << "ttyUSB0" << int(QSerialPort::PermissionError) << "Permission denied"
                                   << true << "无权限打开串口 /dev/ttyUSB0: 请将用户加入 dialout 组";
    // Qt also calls a port that another program holds a permission error.
    QTest::newRow("held by another program") << "ttyS0" << int(QSerialPort::PermissionError)
                                             << "The device is already locked" << false
                                             << "无法打开串口 /dev/ttyS0: The device is already locked";
    // As the expected texts show, a bare name is placed under /dev/ and a full path is kept as
    // given.
    QTest::newRow("gone") << "/dev/ttyUSB1" << int(QSerialPort::DeviceNotFoundError)
                          << "No such file or directory" << false
                          << "无法打开串口 /dev/ttyUSB1: No such file or directory";
    // When Qt only says "Unknown error", the expected text shows the numeric error code instead of
    // those words.
    QTest::newRow("no words from Qt") << "ttyS1" << int(QSerialPort::UnknownError) << "Unknown error"
                                      << false
                                      << QStringLiteral("无法打开串口 /dev/ttyS1: 错误 %1").arg(int(QSerialPort::UnknownError));
}

void ReaderDiscoveryTest::openFailureTexts()
{
    QFETCH(QString, name);
    QFETCH(int, error);
    QFETCH(QString, qtText);
    QFETCH(bool, denied);
    QFETCH(QString, text);
    QCOMPARE(portOpenFailureText(serialPortLocation(name), error, qtText, denied), text);
}

void ReaderDiscoveryTest::unopenablePortSaysWhy_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("no permission") << true;
    QTest::newRow("no such device") << false;
}

// A real port the program may not open: the label says why by the first tick,
// keeps saying it while the port is tried again, and the reader is found once
// the port opens.
void ReaderDiscoveryTest::unopenablePortSaysWhy()
{
    QFETCH(bool, exists);
    // Root can open a port even with mode 0, so the no-permission row runs again in a child under
    // the user and group ids passed to setpriv.
    if (exists && ::geteuid() == 0) {
        // Root opens any device: this case runs again as nobody.
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("setpriv"),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                     QCoreApplication::applicationFilePath(), "unopenablePortSaysWhy:no permission"});
        QVERIFY2(child.waitForFinished(60000), "the unprivileged run did not end");
        const QByteArray out = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
        // Requiring the PASS line for that exact row makes a child that ran no matching case fail
        // as well.
        QVERIFY2(out.contains("PASS   : ReaderDiscoveryTest::unopenablePortSaysWhy(no permission)"), out.constData());
        return;
    }
    Machine m;
    const QString port = exists ? m.reader.portPath() : QStringLiteral("/dev/morvanta-no-such-port");
    if (exists)
        QVERIFY(::chmod(QFile::encodeName(port).constData(), 0) == 0);
    m.open({port});

    m.tick();
    // For a missing device the reason after the colon comes from Qt, so only the prefix is fixed,
    // and the next check demands some text after it.
    const QString expected = exists ? QStringLiteral("无权限打开串口 %1: 请将用户加入 dialout 组").arg(port)
                                    : QStringLiteral("无法打开串口 %1: ").arg(port);
    QTRY_VERIFY2(m.text().startsWith(expected), qPrintable(m.text()));
    QVERIFY2(m.text().size() > expected.size() || exists, qPrintable(m.text()));
    QCOMPARE(m.colour(), kYellow);
    const QString reason = m.text();
    // Shown whole on the label, not cut at its ends.
    QLabel* label = m.form->ReaderStatusLabel;
    // Either the label wraps, or the whole reason fits within its width in the label's own font.
    QVERIFY(label->wordWrap() || QFontMetrics(label->font()).horizontalAdvance(reason) <= label->width());
    QVERIFY(label->font().pointSizeF() >= 7.0);

    // The search goes on, with the reason up the whole time.
    m.tick();
    // The text is unchanged after the retry tick and again 50 ms later, so the retry neither
    // clears the reason nor replaces it.
    QCOMPARE(m.text(), reason);
    QTest::qWait(50);
    QCOMPARE(m.text(), reason);
    QVERIFY(!m.link().isConnected());
    if (!exists)
        return;

    // With 0600 restored the next tick opens the port; it connects, and the tick after that turns
    // the label green.
    QVERIFY(::chmod(QFile::encodeName(port).constData(), 0600) == 0);
    m.tick();
    QTRY_VERIFY(m.link().isConnected());
    m.tick();
    QCOMPARE(m.text(), port + QStringLiteral("已连接！"));
    QCOMPARE(m.colour(), kGreen);
}

QTEST_MAIN(ReaderDiscoveryTest)
#include "test_reader_discovery.moc"
