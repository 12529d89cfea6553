// The link against the reader simulator on a real pseudo-terminal: framing of
// received bytes, the reply wait and its prefixes, the two-frame read.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <memory>

#include "reader/reader_link.h"
#include "reader/sim/reader_simulator.h"

namespace {
using Fault = ReaderSimulator::Fault;

// Frame of the verify command, as the protocol test composes it. The tests expect connect() to
// leave exactly these 20 bytes as the latest reply, so they move into the previous reply once one
// more frame is assembled.
const QString kVerifyFrame = QStringLiteral("1CEF0101010101010101010101010101010101C1");
// Two 20-byte data frames with the 1C start byte and the C1 end byte but different contents, so a
// test can tell which one ended up in each reply field.
const QString kFrameA = QStringLiteral("1CAB050102030405060708090A0B0C0D0E0F10C1");
const QString kFrameB = QStringLiteral("1CAB06F0E0D0C0B0A0908070605040302010FFC1");

// Turns the hex literals into raw bytes for sendRaw; as the protocol test shows, a trailing odd
// digit would be dropped without notice.
QByteArray bytes(const QString& hex) { return hexToBytes(hex); }

// The simulator, and a link that has opened its port and been answered.
struct Rig {
    // Members are destroyed in reverse order, so the link closes its port before the simulator and
    // its pseudo-terminal go away.
    ReaderSimulator sim;   // declared first: outlives the link
    std::unique_ptr<ReaderLink> link;

    // Starts the simulator and gives the link a port list holding only the simulator's path. It
    // tries that port and polls for up to 3000 ms. It returns true only when the port is open and
    // ReaderConnected is 1.
    bool connect()
    {
        if (!sim.start())
            return false;
        const QString path = sim.portPath();
        link = std::make_unique<ReaderLink>([path] { return QStringList{path}; });
        link->tryNextPort();
        QElapsedTimer t;
        t.start();
        // qWait runs this thread's events while polling, and that is what lets the link read the
        // simulator's answer.
        while (link->ReaderConnected != 1 && t.elapsed() < 3000)
            QTest::qWait(5);
        return link->isOpen() && link->ReaderConnected == 1;
    }
    // A command the simulator swallows, so only sendRaw bytes arrive after it.
    void quietCommand()
    {
        // Set without a prefix, the fault also covers the command sent next. The send still
        // empties the buffer and the completion flag, so later sendRaw bytes count from position
        // 0, while replyBytes keeps the verify answer from connect().
        sim.setFault(Fault::NoAnswer);
        link->sendCommand(QStringLiteral("重启读写器"));
    }
};
} // namespace

class ReaderLinkTest : public QObject {
    Q_OBJECT
private slots:
    void replyInPiecesIsAssembledAtTheTwentiethByte();
    void frameWithWrongEndByteIsNotAssembled();
    void twoFramesInOneChunkShiftTheReplyFields();
    void strayByteBreaksAlignmentUntilTheNextCommand_data();
    void strayByteBreaksAlignmentUntilTheNextCommand();
    void waitReplyPrefixes_data();
    void waitReplyPrefixes();
    void writeIsConfirmedOnlyByTheExactEcho();
    void unknownCommandWritesNothing();
    void earlierRepliesNeverSatisfyANewWait();
    void twoFrameReadSplitAtAnOddBoundary();
    void abortEndsTheWaitAndEveryLaterOne();
    void vanishedReaderClosesThePort();
    void quitDuringAWaitIsNotConsumed();
};

// The first 7 bytes must sit in the buffer without completing a frame. The remaining 13 bring the
// count to 20, which assembles the frame. The old latest reply, the verify answer, shifts into
// previousReplyBytes.
void ReaderLinkTest::replyInPiecesIsAssembledAtTheTwentiethByte()
{
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;

    rig.quietCommand();
    const QByteArray frame = bytes(kFrameA);
    rig.sim.sendRaw(frame.left(7));
    QTRY_COMPARE(link.receiveBuffer().size(), 7);
    QCOMPARE(link.replyComplete, 0);
    rig.sim.sendRaw(frame.mid(7));
    QTRY_COMPARE(link.replyComplete, 1);
    // replyBytes holds one hex string per byte, so joining them rebuilds the 40-digit frame.
    QCOMPARE(link.replyBytes.join(QString()), kFrameA);
    QCOMPARE(link.previousReplyBytes.join(QString()), kVerifyFrame);

    // The same through the simulator's own split answer, end to end.
    rig.sim.clearFaults();
    rig.sim.setCardNumber(QStringLiteral("DEADBEEF"));
    rig.sim.setFault(Fault::SplitReply, QStringLiteral("1CEF03"));
    // The simulator's answer to the card number query comes as pieces of 7 and 13 bytes, the same
    // cut used above.
    rig.sim.setSplitPieces({7, 13}, 40);
    link.sendCommand(QStringLiteral("查询卡号"));
    QVERIFY(link.waitReply(QStringLiteral("1CEF03")));
    // Bytes 3 to 6 of the answer carry the card number set on the simulator.
    QCOMPARE(link.replyBytes.mid(3, 4).join(QString()), QStringLiteral("DEADBEEF"));
}

void ReaderLinkTest::frameWithWrongEndByteIsNotAssembled()
{
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;
    // Copied now so the test can show that the bad frame leaves the latest reply untouched.
    const QStringList before = link.replyBytes;

    rig.quietCommand();
    QByteArray frame = bytes(kFrameA);
    // Only the last byte changes, from C1 to C0. The buffer still reaches 20 bytes, but no frame
    // is counted or copied.
    frame[kFrameLength - 1] = char(0xC0);
    rig.sim.sendRaw(frame);
    QTRY_COMPARE(link.receiveBuffer().size(), kFrameLength);
    QCOMPARE(link.replyComplete, 0);
    QCOMPARE(link.framesSinceSend(), 0);
    QCOMPARE(link.replyBytes, before);
    // An empty prefix accepts any complete frame, so false here means only that no frame was ever
    // assembled.
    QVERIFY(!link.waitReply(QString()));
}

void ReaderLinkTest::twoFramesInOneChunkShiftTheReplyFields()
{
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;

    rig.quietCommand();
    // Cleared so the final check proves the verify frame set it again, even though it arrives as
    // the earlier of the two frames.
    link.ReaderConnected = 0;
    // A verify answer counts wherever it arrives, also as the earlier of two frames.
    rig.sim.sendRaw(bytes(kVerifyFrame + kFrameB));
    // 40 bytes in one read give two aligned frames. previousReplyBytes gets the verify frame and
    // replyBytes gets kFrameB, holding that one frame's 20 bytes, not all 40.
    QTRY_COMPARE(link.framesSinceSend(), 2);
    QCOMPARE(link.replyComplete, 1);
    QCOMPARE(link.previousReplyBytes.join(QString()), kVerifyFrame);
    QCOMPARE(link.replyBytes.join(QString()), kFrameB);
    QCOMPARE(link.replyBytes.size(), kFrameLength);
    QCOMPARE(link.ReaderConnected, 1);
}

void ReaderLinkTest::strayByteBreaksAlignmentUntilTheNextCommand_data()
{
    // Frames are assembled only at buffer positions 0 to 19, 20 to 39 and so on. In row one,
    // kFrameA fills 0 to 19, the stray 55 takes 20, and kFrameB lands at 21 to 40, so it never
    // frames. In row two, a stray 1C start byte plus kFrameB without its own start byte reads
    // exactly as kFrameB at 20 to 39.
    QTest::addColumn<QString>("stray");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<int>("complete");
    QTest::addColumn<QString>("latest");
    // The next whole frame after a stray byte is misaligned and never assembled.
    QTest::newRow("misaligned frame") << QStringLiteral("55") << kFrameB << 0 << kFrameA;
    // Only a start byte followed by 19 bytes ending in C1 frames positions 20 to 39.
    QTest::newRow("frame at 20 to 39") << QStringLiteral("1C") << kFrameB.mid(2) << 1 << kFrameB;
}

void ReaderLinkTest::strayByteBreaksAlignmentUntilTheNextCommand()
{
    QFETCH(QString, stray);
    QFETCH(QString, rest);
    QFETCH(int, complete);
    QFETCH(QString, latest);
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;

    rig.quietCommand();
    rig.sim.sendRaw(bytes(kFrameA + stray));
    // The 20 bytes of kFrameA plus the stray make 21.
    QTRY_COMPARE(link.receiveBuffer().size(), kFrameLength + 1);
    QCOMPARE(link.replyComplete, 0);
    QCOMPARE(link.replyBytes.join(QString()), kFrameA);

    rig.sim.sendRaw(bytes(rest));
    // Hex digits divided by two give the byte count: 21 + 20 = 41 in the first row, 21 + 19 = 40
    // in the second.
    QTRY_COMPARE(link.receiveBuffer().size(), kFrameLength + 1 + rest.size() / 2);
    // Gives an assembly that lags the last read time to show up before the checks.
    QTest::qWait(20);
    QCOMPARE(link.replyComplete, complete);
    QCOMPARE(link.replyBytes.join(QString()), latest);

    // The next command starts from an empty, aligned buffer.
    rig.sim.clearFaults();
    // Sending empties the buffer, so the verify answer starts at position 0 and is aligned again.
    link.sendCommand(QStringLiteral("验证读写器"));
    QVERIFY(link.waitReply(QStringLiteral("1CEF01")));
}

void ReaderLinkTest::waitReplyPrefixes_data()
{
    // Each non-empty prefix is compared, as case-sensitive upper-case hex, with the start of the
    // whole buffer. An empty first prefix with the others empty accepts any complete frame, while
    // an empty second or third prefix matches nothing. So the third-prefix row passes only through
    // 1CAB.
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("prefix1");
    QTest::addColumn<QString>("prefix2");
    QTest::addColumn<QString>("prefix3");
    QTest::addColumn<bool>("accepted");
    // 3 header bytes, 16 zero bytes and C1 make a 20-byte frame.
    const QString blank = QStringLiteral("1CEE02") + QString(32, QLatin1Char('0')) + QStringLiteral("C1");
    // 3 header bytes, 4 card-number bytes, 12 zero bytes and C1 also make 20 bytes.
    const QString number = QStringLiteral("1CEF0312345678") + QString(24, QLatin1Char('0')) + QStringLiteral("C1");
    const QString none;
    QTest::newRow("blank card as second prefix") << blank << "1CAB" << "1CEE02" << none << true;
    QTest::newRow("card number is no read answer") << number << "1CAB" << "1CEE02" << none << false;
    QTest::newRow("data as first prefix") << kFrameA << "1CAB" << "1CEE02" << none << true;
    QTest::newRow("third prefix") << kFrameA << "1CEE02" << none << "1CAB" << true;
    QTest::newRow("empty prefixes accept any frame") << number << none << none << none << true;
    QTest::newRow("empty second prefix matches nothing") << number << "1CEE02" << none << none << false;
    QTest::newRow("whole echo") << kFrameA << kFrameA << none << none << true;
    QTest::newRow("echo one digit off") << kFrameA << QString(kFrameA).replace(37, 1, QLatin1Char('1'))
                                        << none << none << false;
    QTest::newRow("prefix longer than the buffer") << kFrameA << kFrameA + QStringLiteral("1C") << none
                                                   << none << false;
    // Judged by the start of everything received, not by the latest frame.
    QTest::newRow("second frame does not count") << kFrameA + number << "1CEF03" << none << none << false;
    QTest::newRow("prefix is case-sensitive") << kFrameA << "1cab" << none << none << false;
}

void ReaderLinkTest::waitReplyPrefixes()
{
    QFETCH(QString, received);
    QFETCH(QString, prefix1);
    QFETCH(QString, prefix2);
    QFETCH(QString, prefix3);
    QFETCH(bool, accepted);
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;

    rig.quietCommand();
    rig.sim.sendRaw(bytes(received));
    // Called right after sendRaw, before the bytes have arrived, so the wait itself must take them
    // in.
    QCOMPARE(link.waitReply(prefix1, prefix2, prefix3), accepted);
    // Judging changes nothing: asked again, the answer is the same and immediate.
    QTRY_COMPARE(link.receiveBuffer().size(), received.size() / 2);
    QElapsedTimer t;
    t.start();
    // Every row, rejected ones included, must be answered within 100 ms. So a complete but
    // unmatched buffer gives false at once, without waiting out the reply time.
    QCOMPARE(link.waitReply(prefix1, prefix2, prefix3), accepted);
    QVERIFY(t.elapsed() < 100);
}

void ReaderLinkTest::writeIsConfirmedOnlyByTheExactEcho()
{
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;
    const QString data = QStringLiteral("0a0b0c0d0e0f00112233445566778899");

    // Written in lower case, echoed in upper case: never confirmed.
    link.sendCommand(QStringLiteral("写入卡片"), QStringLiteral("0d"), data);
    // The expected echo spells block and data as sent, in lower case, so it cannot match the
    // upper-case reply.
    QVERIFY(!link.waitReply(QStringLiteral("1CCD0d") + data + QStringLiteral("C1")));
    // Block 13 is 0x0D; the simulator keeps the data as upper-case hex.
    QCOMPARE(rig.sim.block(13), data.toUpper());
    QCOMPARE(link.replyBytes.join(QString()), QStringLiteral("1CCD0D") + data.toUpper() + QStringLiteral("C1"));

    const QString upper = QStringLiteral("1CCD0D") + data.toUpper() + QStringLiteral("C1");
    link.sendCommand(QStringLiteral("写入卡片"), QStringLiteral("0D"), data.toUpper());
    QVERIFY(link.waitReply(upper));

    // The echo comes back complete but with one digit changed. The wait fails, while replyComplete
    // shows that a frame did arrive.
    rig.sim.setFault(Fault::WrongEchoDigit, QStringLiteral("1CCD"));
    link.sendCommand(QStringLiteral("写入卡片"), QStringLiteral("0D"), data.toUpper());
    QVERIFY(!link.waitReply(upper));
    QCOMPARE(link.replyComplete, 1);
}

void ReaderLinkTest::unknownCommandWritesNothing()
{
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;
    rig.sim.clearLog();

    QElapsedTimer t;
    t.start();
    // This name is not in the command table, so no frame is composed and nothing is written.
    link.sendCommand(QStringLiteral("读卡"));
    QVERIFY(!link.waitReply(QString()));
    // With nothing to answer, the wait runs its whole kReplyWaitMs, allowing 50 ms early.
    QVERIFY(t.elapsed() >= kReplyWaitMs - 50);
    QVERIFY(t.elapsed() < 2 * kReplyWaitMs);
    // clearLog above drops the verify frame from connect(), so an empty log means this command
    // wrote nothing.
    QVERIFY(rig.sim.receivedFrames().isEmpty());
}

void ReaderLinkTest::earlierRepliesNeverSatisfyANewWait()
{
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;

    link.sendCommand(QStringLiteral("查询卡号"));
    QVERIFY(link.waitReply(QStringLiteral("1CEF03")));
    // Only frames starting with 1CEF04, the clear command's frame in the protocol test, go
    // unanswered. The earlier query is still answered.
    rig.sim.setFault(Fault::NoAnswer, QStringLiteral("1CEF04"));
    link.sendCommand(QStringLiteral("清除信息及密码"));
    // Sending resets the completion flag and empties the buffer, so the card number answer still
    // held in replyBytes cannot satisfy the next wait.
    QCOMPARE(link.replyComplete, 0);
    QVERIFY(link.receiveBuffer().isEmpty());
    QVERIFY(!link.waitReply(QStringLiteral("1CEF03")));

    // An answer that comes after the wait has given up is not a success either.
    rig.sim.setFault(Fault::LateReply, QStringLiteral("1CEF03"));
    // The answer is held back 700 ms, and the wait must give up before then.
    rig.sim.setLateReplyMs(700);
    link.sendCommand(QStringLiteral("查询卡号"));
    QElapsedTimer t;
    t.start();
    QVERIFY(!link.waitReply(QStringLiteral("1CEF03")));
    QVERIFY(t.elapsed() < 700);
}

void ReaderLinkTest::twoFrameReadSplitAtAnOddBoundary()
{
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;
    const QString header = QStringLiteral("0123456789ABCDEF0011223344556677");
    const QString slotData = QStringLiteral("FEDCBA98765432108899AABBCCDDEEFF");
    rig.sim.setBlock(9, header);
    rig.sim.setBlock(10, slotData);
    rig.sim.setLastWrittenSector(2);
    rig.sim.setBlank(false);
    // Pieces of 13, 14 and 13 bytes: no piece ends at a frame boundary.
    rig.sim.setFault(Fault::SplitReply, QStringLiteral("1CAB01"));
    // The list gives the leading pieces and the remainder forms the last one: 13 + 14 + 13 = 40
    // bytes, two frames, cut at 13 and 27.
    rig.sim.setSplitPieces({13, 14}, 60);

    link.sendCommand(QStringLiteral("读取卡片"));
    // The first frame satisfies the wait. waitFrames(2) then waits for the second, after which
    // previousReplyBytes holds the first.
    QVERIFY(link.waitReply(QStringLiteral("1CAB"), QStringLiteral("1CEE02")));
    QVERIFY(link.waitFrames(2));
    QCOMPARE(link.previousReplyBytes.join(QString()), QStringLiteral("1CAB09") + header + QStringLiteral("C1"));
    QCOMPARE(link.replyBytes.join(QString()), QStringLiteral("1CAB0A") + slotData + QStringLiteral("C1"));
    // Still true after two frames, since the prefix is judged from the start of the buffer.
    QVERIFY(link.waitReply(QStringLiteral("1CAB")));

    // A blank card answers one frame; a second never comes.
    rig.sim.clearFaults();
    rig.sim.setBlank(true);
    link.sendCommand(QStringLiteral("读取卡片"));
    QVERIFY(link.waitReply(QStringLiteral("1CAB"), QStringLiteral("1CEE02")));
    // Bytes 1 and 2 of the blank-card answer are EE and 02, the second prefix given to the wait.
    QCOMPARE(link.replyBytes.mid(1, 2), (QStringList{QStringLiteral("EE"), QStringLiteral("02")}));
    QVERIFY(!link.waitFrames(2));
}

void ReaderLinkTest::abortEndsTheWaitAndEveryLaterOne()
{
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;

    rig.sim.setFault(Fault::NoAnswer);
    link.sendCommand(QStringLiteral("查询卡号"));
    // Fires inside waitReply, which runs this thread's events. With &link as context, the call is
    // dropped if the link is gone.
    QTimer::singleShot(30, &link, [&link] { link.abortWaits(); });
    QElapsedTimer t;
    t.start();
    QVERIFY(!link.waitReply(QString()));
    // The wait must end well short of kReplyWaitMs, which shows that the abort ended it.
    QVERIFY(t.elapsed() < kReplyWaitMs / 2);

    // A complete answer in the buffer no longer counts either.
    rig.sim.clearFaults();
    link.sendCommand(QStringLiteral("验证读写器"));
    // A complete verify answer arrives, yet the aborted link keeps refusing every later wait.
    QTRY_COMPARE(link.replyComplete, 1);
    QVERIFY(!link.waitReply(QString()));
    QVERIFY(!link.waitFrames(1));
}

void ReaderLinkTest::vanishedReaderClosesThePort()
{
    // Built on its own so the simulator can be destroyed while the link lives on, which Rig's
    // by-value member cannot allow.
    auto sim = std::make_unique<ReaderSimulator>();
    QVERIFY(sim->start());
    const QString path = sim->portPath();
    ReaderLink link([path] { return QStringList{path}; });
    link.tryNextPort();
    QTRY_COMPARE(link.ReaderConnected, 1);

    // Destroying the simulator removes the pseudo-terminal under the open port.
    sim.reset();
    QTRY_VERIFY(!link.isOpen());
    // Losing the reader is not noticed as a disconnection; exchanges just fail.
    QCOMPARE(link.ReaderConnected, 1);
    link.sendCommand(QStringLiteral("查询卡号"));
    // The port is closed, so nothing goes out and the wait fails.
    QVERIFY(!link.waitReply(QString()));
}

void ReaderLinkTest::quitDuringAWaitIsNotConsumed()
{
    Rig rig;
    QVERIFY(rig.connect());
    ReaderLink& link = *rig.link;
    rig.sim.setFault(Fault::NoAnswer);

    // Start values that the wait must overwrite; a leftover true or -1 would fail the checks.
    bool waited = true;
    qint64 waitMs = -1;
    // Runs the command and the wait inside the event loop started below, so the quit at 50 ms
    // arrives while waitReply is running.
    QTimer::singleShot(0, &link, [&] {
        link.sendCommand(QStringLiteral("查询卡号"));
        QElapsedTimer t;
        t.start();
        waited = link.waitReply(QString());
        waitMs = t.elapsed();
    });
    QTimer::singleShot(50, qApp, &QCoreApplication::quit);
    // Should the quit be swallowed by the wait, this ends the loop instead.
    QTimer::singleShot(3000, qApp, [] { QCoreApplication::exit(7); });
    // 0 comes from quit(). A 7 would mean the wait took in the quit and only the fallback ended
    // the loop.
    QCOMPARE(qApp->exec(), 0);
    QVERIFY(!waited);
    // The wait ended before its full reply time and still reported no answer.
    QVERIFY(waitMs >= 0 && waitMs < kReplyWaitMs);
}

// QTEST_MAIN supplies the application object that qApp and exec() use above.
QTEST_MAIN(ReaderLinkTest)
#include "test_reader_link.moc"
