// The reader simulator as a trainer uses it: the tool as a real process on a
// real pseudo-terminal (help, link, commands on its input, card file), and its
// console and frame log directly.
#include <QDeadlineTimer>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "reader/reader_protocol.h"
#include "reader/sim/reader_simulator.h"
#include "reader/sim/simulator_console.h"

namespace {
using Fault = ReaderSimulator::Fault;
using FaultList = QList<QPair<QString, Fault>>;

// Thirty-two hex digits, so 16 bytes: one block's worth of data, written by the card tests and
// expected back in read answers.
const QString kData = QStringLiteral("00112233445566778899AABBCCDDEEFF");

// Builds a request frame by command name, with the block parsed as hex ("09" gives 9, "2A" gives
// 42) and the data from hex. Gives an empty string when composeFrame refuses, so a later
// comparison fails instead of dereferencing an empty optional.
QString frame(const QString& name, const QString& block = QStringLiteral("00"),
              const QString& data = bytesToHex(kNoData))
{
    const std::optional<QByteArray> f = composeFrame(name, quint8(block.toUInt(nullptr, 16)), hexToBytes(data));
    return f ? bytesToHex(*f) : QString();
}

// Uses lstat rather than QFileInfo::exists, so a symlink whose target is gone still counts as
// present; the check must see the link itself, not the port behind it.
bool linkExists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The tool as a process, with its output gathered as it comes.
struct SimProcess {
    // The tool's standard output, in the order it arrived. Standard error is kept apart and never
    // appended.
    QProcess process;
    QString output;

    // A QVERIFY that fails returns early, so the destructor is what stops a tool still running and
    // keeps it from outliving the test.
    ~SimProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool start(const QStringList& args)
    {
        // Separate channels keep error text out of output, so its first line stays the port path
        // read by portPath.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(MORVANTA_READER_SIM), args);
        // Startup counts as done only once the banner ending in "type help" has been printed,
        // which is also when the port path line is already in output.
        return process.waitForStarted(5000) && waitFor(QStringLiteral("type help"));
    }
    // The tool prints the pseudo-terminal path as its first line of output; the tests expect it
    // under /dev/.
    QString portPath() const { return output.section(QLatin1Char('\n'), 0, 0); }
    // Waits for text in the output from position from on.
    bool waitFor(const QString& text, qsizetype from = 0)
    {
        // Polls in 20 ms steps for at most 3 s. The last check is repeated after the loop, so text
        // that came with the final read still counts.
        QDeadlineTimer deadline(3000);
        while (output.indexOf(text, from) < 0 && !deadline.hasExpired()) {
            process.waitForReadyRead(20);
            output += QString::fromUtf8(process.readAllStandardOutput());
        }
        return output.indexOf(text, from) >= 0;
    }
    // Types a command and waits for its answer.
    bool type(const QString& line, const QString& answer)
    {
        // Searching only from the output's size before the write keeps an earlier copy of the
        // answer from matching. For example, a second "remove" must not be satisfied by the first
        // one's "taken off".
        const qsizetype from = output.size();
        process.write((line + QLatin1Char('\n')).toUtf8());
        return waitFor(answer, from);
    }
};

// A serial port on the tool's path: one request, its answer (empty when none comes).
QString exchange(QSerialPort& port, const QString& request, int frames = 1)
{
    // Drops bytes left over from an earlier exchange, so they are not taken as this request's
    // answer.
    port.readAll();
    port.write(hexToBytes(request));
    port.flush();
    QByteArray answer;
    QDeadlineTimer deadline(500);
    // Stops once frames * kFrameLength bytes have arrived or after 500 ms. A request the simulator
    // does not answer therefore yields an empty string after the full wait.
    while (answer.size() < frames * kFrameLength && !deadline.hasExpired()) {
        port.waitForReadyRead(20);
        answer += port.readAll();
    }
    return bytesToHex(answer);
}
} // namespace

// Slots ending in _data supply the rows that QTest runs through the slot of the same name.
class ReaderSimTest : public QObject {
    Q_OBJECT
private slots:
    void helpNamesTheOptionsAndCommands();
    void linkServesTheReaderAndTheCommandsChangeTheCard();
    void foreignFilesAreLeftAlone_data();
    void foreignFilesAreLeftAlone();
    void cardFileKeepsTheBlocksAcrossRuns();
    void cardFileRefusesWhatIsNotACard_data();
    void cardFileRefusesWhatIsNotACard();
    void cardFileFailureNamesTheReason();
    void framesAreLoggedWithTheirCommand_data();
    void framesAreLoggedWithTheirCommand();
    void cardsSwappedKeepTheirBlocks();
    void faultCommands_data();
    void faultCommands();
};

void ReaderSimTest::helpNamesTheOptionsAndCommands()
{
    QProcess p;
    // --help must exit normally with code 0 and mention every option, command and fault name
    // listed below.
    p.start(QStringLiteral(MORVANTA_READER_SIM), {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* word : {"--link", "--card-file", "--card-number", "--no-card", "insert [NUMBER]", "remove",
                             "show", "fault NAME", "clear", "help", "no-answer", "wrong-echo", "split-reply",
                             "stray-byte", "late-reply", "blank-filler"})
        QVERIFY2(help.contains(QLatin1String(word)), word);

    // The same QProcess is reused once the first run has finished. An unknown option must end with
    // exit code 2.
    p.start(QStringLiteral(MORVANTA_READER_SIM), {QStringLiteral("--bogus")});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 2);
}

void ReaderSimTest::linkServesTheReaderAndTheCommandsChangeTheCard()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("reader"));
    // A link left by an earlier run that did not end cleanly is replaced.
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/no-such-port"), link));

    SimProcess sim;
    // The dangling link made above must not stop startup. Afterwards it has to point at the port
    // the tool printed.
    QVERIFY(sim.start({QStringLiteral("--link"), link}));
    QVERIFY(sim.portPath().startsWith(QLatin1String("/dev/")));
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.portPath());

    QSerialPort port(link);
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    const QString verify = frame(QStringLiteral("验证读写器"));
    // The verify command is answered with an exact copy of the request. The console then logs it
    // received ("<-") and sent ("->") under its command name.
    QCOMPARE(exchange(port, verify), verify);
    QVERIFY(sim.waitFor(QStringLiteral("<- 验证读写器 ") + verify));
    QVERIFY(sim.waitFor(QStringLiteral("-> 验证读写器 ") + verify));

    const QString query = frame(QStringLiteral("查询卡号"));
    // Characters 6 to 13 of the answer are the card number after the three header bytes; in
    // "1CEF03A1B2C3D4…" this gives "A1B2C3D4". With no --card-number, the card on the reader is
    // 1A2B3C4D.
    QCOMPARE(exchange(port, query).mid(6, 8), QStringLiteral("1A2B3C4D"));
    QVERIFY(sim.type(QStringLiteral("remove"), QStringLiteral("card 1A2B3C4D taken off the reader")));
    // With the card removed the query gets no answer at all, so exchange returns empty after its
    // deadline.
    QCOMPARE(exchange(port, query), QString());
    // A lowercase number is accepted and reported in uppercase.
    QVERIFY(sim.type(QStringLiteral("insert a1b2c3d4"), QStringLiteral("card A1B2C3D4 (blank) on the reader")));
    QCOMPARE(exchange(port, query).mid(6, 8), QStringLiteral("A1B2C3D4"));
    // insert without a number puts a blank card with a new number, different from both earlier
    // ones.
    QVERIFY(sim.type(QStringLiteral("insert"), QStringLiteral("(blank) on the reader")));
    const QString fresh = exchange(port, query).mid(6, 8);
    QCOMPARE(fresh.size(), 8);
    QVERIFY(fresh != QLatin1String("A1B2C3D4") && fresh != QLatin1String("1A2B3C4D"));

    port.close();
    // On terminate the tool must exit with code 0 and remove the link it made.
    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(5000));
    QCOMPARE(sim.process.exitCode(), 0);
    QVERIFY(!linkExists(link));
}

void ReaderSimTest::foreignFilesAreLeftAlone_data()
{
    QTest::addColumn<QString>("option");
    // Each row hands the tool an existing regular file: as a link path, or as a card file that is
    // not JSON of cards.
    QTest::newRow("link onto a regular file") << QStringLiteral("--link");
    QTest::newRow("card file that is not one") << QStringLiteral("--card-file");
}

void ReaderSimTest::foreignFilesAreLeftAlone()
{
    QFETCH(QString, option);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tk_config.ini"));
    // The file looks like real settings so that a tool overwriting it would be caught by the
    // byte-for-byte comparison below.
    const QByteArray content("[系统设置]\n存取扇区=0\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    QProcess p;
    p.start(QStringLiteral(MORVANTA_READER_SIM), {option, path});
    QVERIFY(p.waitForFinished(5000));
    // The refusal must be exit code 2 with a message on standard error, and the file must come
    // back unchanged.
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QLatin1String("left as it is")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

void ReaderSimTest::cardFileKeepsTheBlocksAcrossRuns()
{
    QTemporaryDir dir;
    const QString cards = dir.filePath(QStringLiteral("cards.json"));
    {
        SimProcess sim;
        QVERIFY(sim.start({QStringLiteral("--card-file"), cards, QStringLiteral("--card-number"),
                           QStringLiteral("A1B2C3D4")}));
        QSerialPort port(sim.portPath());
        QVERIFY(port.open(QIODevice::ReadWrite));
        const QString write = frame(QStringLiteral("写入卡片"), QStringLiteral("09"), kData);
        QCOMPARE(exchange(port, write), write);
        QVERIFY(sim.waitFor(QStringLiteral("<- 写入卡片 block 09 ") + write));
        // Leaving the reader empty at the end makes the second run start with "no card on the
        // reader", which shows the state on the reader is saved too.
        QVERIFY(sim.type(QStringLiteral("insert B2C3D4E5"), QStringLiteral("card B2C3D4E5")));
        QVERIFY(sim.type(QStringLiteral("remove"), QStringLiteral("taken off")));
        // Killed outright: what was written is already in the file.
        sim.process.kill();
        QVERIFY(sim.process.waitForFinished(5000));
    }
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--card-file"), cards}));
    QVERIFY(sim.output.contains(QLatin1String("no card on the reader")));
    // The card written in the first run comes back marked as written.
    QVERIFY(sim.type(QStringLiteral("insert A1B2C3D4"), QStringLiteral("card A1B2C3D4 (written)")));
    QSerialPort port(sim.portPath());
    QVERIFY(port.open(QIODevice::ReadWrite));
    // The expected answer is the header "1CAB", block 09, the 16 data bytes and "C1": 40 hex
    // digits, showing the block survived the kill.
    QCOMPARE(exchange(port, frame(QStringLiteral("读取卡片指定行"), QStringLiteral("09"))),
             QStringLiteral("1CAB09") + kData + QStringLiteral("C1"));
    // A card only inserted and removed is still kept, but stays blank.
    QVERIFY(sim.type(QStringLiteral("insert B2C3D4E5"), QStringLiteral("card B2C3D4E5 (blank)")));
}

// Block keys are two hex digits naming one of the 64 blocks; anything else
// makes the file not a card file, and it is left as it is.
void ReaderSimTest::cardFileRefusesWhatIsNotACard_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("before the first block") << QStringLiteral("-1");
    // "40" is block 64, one past the last block, which is 3F.
    QTest::newRow("after the last block") << QStringLiteral("40");
    QTest::newRow("signed") << QStringLiteral("+1");
    QTest::newRow("not hex") << QStringLiteral("0g");
    // Full-width digits are Unicode digits that a loose number parser would accept, so they must
    // still be refused.
    QTest::newRow("full-width digits") << QStringLiteral("０１");
}

void ReaderSimTest::cardFileRefusesWhatIsNotACard()
{
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cards.json"));
    // One written card whose single block key is taken from the row. The rest of the JSON is
    // valid, so the key alone decides the refusal.
    const QByteArray content = QStringLiteral(
        "{\"reader\":\"\",\"cards\":[{\"number\":\"A1B2C3D4\",\"blank\":false,\"lastSector\":0,"
        "\"blocks\":{\"%1\":\"00112233445566778899AABBCCDDEEFF\"}}]}").arg(key).toUtf8();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    ReaderSimulator sim;
    // Runs in-process through the console, without the tool. openCardFile returns false and fills
    // error.
    SimulatorConsole console(sim);
    QString error;
    QVERIFY(!console.openCardFile(path, &error));
    QVERIFY2(error.contains(QLatin1String("not a card file")), qPrintable(error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

void ReaderSimTest::cardFileFailureNamesTheReason()
{
    QTemporaryDir dir;
    // The parent folder is missing. The error must name both the path and the system's reason
    // text.
    const QString path = dir.filePath(QStringLiteral("no-such-folder/cards.json"));
    ReaderSimulator sim;
    SimulatorConsole console(sim);
    QString error;
    QVERIFY(!console.openCardFile(path, &error));
    QVERIFY2(error.contains(path) && error.contains(QLatin1String("No such file or directory")), qPrintable(error));
}

void ReaderSimTest::framesAreLoggedWithTheirCommand_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");   // empty: the request as received
    QTest::addColumn<QString>("expected");
    const QString write = frame(QStringLiteral("写入卡片"), QStringLiteral("09"), kData);
    QTest::newRow("write received") << write << QString() << QStringLiteral("<- 写入卡片 block 09 ") + write;
    QTest::newRow("write echo") << write << write << QStringLiteral("-> 写入卡片 block 09 ") + write;
    const QString readRow = frame(QStringLiteral("读取卡片指定行"), QStringLiteral("2A"));
    QTest::newRow("read one block") << readRow << QString() << QStringLiteral("<- 读取卡片指定行 block 2A ") + readRow;
    const QString read = frame(QStringLiteral("读取卡片"));
    QTest::newRow("read") << read << QString() << QStringLiteral("<- 读取卡片 ") + read;
    const QString header = QStringLiteral("1CAB05") + kData + QStringLiteral("C1");
    QTest::newRow("read answer") << read << header << QStringLiteral("-> 读取卡片 block 05 ") + header;
    // A read answer with header "1CEE02" and zero data is logged as "blank card" rather than with
    // a block.
    const QString blank = QStringLiteral("1CEE02") + QString(32, QLatin1Char('0')) + QStringLiteral("C1");
    QTest::newRow("blank answer") << read << blank << QStringLiteral("-> 读取卡片 blank card ") + blank;
    const QString number = QStringLiteral("1CEF03A1B2C3D4") + QString(24, QLatin1Char('0')) + QStringLiteral("C1");
    QTest::newRow("card number") << frame(QStringLiteral("查询卡号")) << number
                                 << QStringLiteral("-> 查询卡号 card A1B2C3D4 ") + number;
    // A frame matching no command in the table is logged under "未知命令" with its bytes.
    const QString odd = QStringLiteral("1CEF0501010101010101010101010101010101C1");
    QTest::newRow("not in the table") << odd << QString() << QStringLiteral("<- 未知命令 ") + odd;
}

void ReaderSimTest::framesAreLoggedWithTheirCommand()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    // Received lines are named from the request alone. Sent lines take the request to name the
    // command and the answer for details; for example, "read answer" logs block 05, taken from the
    // answer, under 读取卡片.
    QCOMPARE(answer.isEmpty() ? receivedLogLine(request) : sentLogLine(answer, request), expected);
}

void ReaderSimTest::cardsSwappedKeepTheirBlocks()
{
    ReaderSimulator sim;
    SimulatorConsole console(sim);
    // Gives the first card, 1A2B3C4D, a written block, a written flag and a last sector. The swap
    // below must keep all three with that card.
    sim.setBlock(9, kData);
    sim.setBlank(false);
    sim.setLastWrittenSector(2);

    // Inserting another card while one is present keeps the first. The new card starts blank, with
    // block 9 zero.
    QCOMPARE(console.execute(QStringLiteral("insert B2C3D4E5")), QStringLiteral("card B2C3D4E5 (blank) on the reader"));
    QCOMPARE(sim.block(9), QString(32, QLatin1Char('0')));
    // A number that is not 8 hex digits is refused, and the card on the reader stays B2C3D4E5.
    QCOMPARE(console.execute(QStringLiteral("insert 12345")),
             QStringLiteral("insert takes 8 hex digits, for example: insert A1B2C3D4"));
    QCOMPARE(sim.cardNumber(), QStringLiteral("B2C3D4E5"));
    QCOMPARE(console.execute(QStringLiteral("remove")), QStringLiteral("card B2C3D4E5 taken off the reader"));
    QVERIFY(!sim.cardPresent());
    // A second remove answers that the reader is already empty.
    QCOMPARE(console.execute(QStringLiteral("remove")), QStringLiteral("no card on the reader"));

    // The first card comes back as it was written.
    QCOMPARE(console.execute(QStringLiteral("insert 1a2b3c4d")), QStringLiteral("card 1A2B3C4D (written) on the reader"));
    QVERIFY(sim.cardPresent());
    QCOMPARE(sim.block(9), kData);
    QCOMPARE(sim.lastWrittenSector(), 2);
    // show lists only the non-zero blocks, the sector a read answers from, how many of the 64
    // blocks are zero, and every card kept.
    QCOMPARE(console.execute(QStringLiteral("show")),
             QStringLiteral("card 1A2B3C4D (written) on the reader\n"
                            "  block 09  %1\n"
                            "  a read answers from sector 2\n"
                            "  the other 63 blocks are zero\n"
                            "cards kept: 1A2B3C4D, B2C3D4E5").arg(kData));
    QVERIFY(console.execute(QStringLiteral("help")).contains(QLatin1String("insert [NUMBER]")));
    QCOMPARE(console.execute(QStringLiteral("eject")), QStringLiteral("unknown command: eject (type help for the list)"));
    // A line of blanks gives an empty answer instead of "unknown command".
    QCOMPARE(console.execute(QStringLiteral("   ")), QString());
}

void ReaderSimTest::faultCommands_data()
{
    // Each row runs its console lines in order. It checks the answer to the last one and the fault
    // list that results.
    QTest::addColumn<QStringList>("lines");
    // An empty prefix in a fault entry means the fault applies to every request.
    QTest::addColumn<FaultList>("faults");
    QTest::addColumn<QString>("lastAnswer");
    QTest::newRow("every request") << QStringList{QStringLiteral("fault late-reply")}
                                   << FaultList{{QString(), Fault::LateReply}}
                                   << QStringLiteral("late-reply on every request");
    // A command name is turned into the hex prefix of its requests; 写入卡片 becomes 1CCD.
    QTest::newRow("by command name") << QStringList{QStringLiteral("fault wrong-echo 写入卡片")}
                                     << FaultList{{QStringLiteral("1CCD"), Fault::WrongEchoDigit}}
                                     << QStringLiteral("wrong-echo on requests starting 1CCD");
    // Hex given in lowercase is stored in uppercase, and a bare "fault" lists the entries in the
    // order they were added.
    QTest::newRow("by hex, listed") << QStringList{QStringLiteral("fault split-reply 1cab"),
                                                   QStringLiteral("fault stray-byte 1CEF03"), QStringLiteral("fault")}
                                    << FaultList{{QStringLiteral("1CAB"), Fault::SplitReply},
                                                 {QStringLiteral("1CEF03"), Fault::StrayByte}}
                                    << QStringLiteral("split-reply on requests starting 1CAB\n"
                                                      "stray-byte on requests starting 1CEF03");
    // "none" removes only the entry for that prefix, here given by command name. The fault set for
    // every request stays.
    QTest::newRow("none removes one") << QStringList{QStringLiteral("fault no-answer 1CCD"),
                                                     QStringLiteral("fault blank-filler"),
                                                     QStringLiteral("fault none 写入卡片")}
                                      << FaultList{{QString(), Fault::BlankFiller}}
                                      << QStringLiteral("no fault on requests starting 1CCD");
    QTest::newRow("clear") << QStringList{QStringLiteral("fault no-answer"), QStringLiteral("clear"),
                                          QStringLiteral("fault")}
                           << FaultList{} << QStringLiteral("no faults");
    // Unknown fault names and targets are answered with a message and add no entry.
    QTest::newRow("unknown name") << QStringList{QStringLiteral("fault slow")} << FaultList{}
                                  << QStringLiteral("no fault is named slow (type help for the names)");
    QTest::newRow("unknown where") << QStringList{QStringLiteral("fault no-answer 写卡")} << FaultList{}
                                   << QStringLiteral("写卡 is neither hex digits nor a command of the reader");
}

void ReaderSimTest::faultCommands()
{
    QFETCH(QStringList, lines);
    QFETCH(FaultList, faults);
    QFETCH(QString, lastAnswer);
    ReaderSimulator sim;
    SimulatorConsole console(sim);
    QString answer;
    for (const QString& line : lines)
        answer = console.execute(line);
    QCOMPARE(answer, lastAnswer);
    // Compares the whole list in order, so an extra or reordered entry fails the row.
    QCOMPARE(sim.faults(), faults);
}

// Only the core event loop is needed here: QProcess and QSerialPort wait on it and no widgets are
// made.
QTEST_GUILESS_MAIN(ReaderSimTest)
#include "test_reader_sim.moc"
