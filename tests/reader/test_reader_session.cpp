// The exchange on the reader's thread against the reader simulator on a real
// pseudo-terminal: framing of received bytes, the reply wait and its prefixes,
// the two-frame read, aborts, a vanished reader and the window thread's freedom.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <memory>

#include "reader/reader_session.h"
#include "reader/reader_station.h"
#include "reader/sim/reader_simulator.h"

namespace {
using Fault = ReaderSimulator::Fault;

// The same three frames as in the link test. The tests expect connect() to leave kVerifyFrame as
// the latest reply.
const QString kVerifyFrame = QStringLiteral("1CEF0101010101010101010101010101010101C1");
const QString kFrameA = QStringLiteral("1CAB050102030405060708090A0B0C0D0E0F10C1");
const QString kFrameB = QStringLiteral("1CAB06F0E0D0C0B0A0908070605040302010FFC1");

QByteArray bytes(const QString& hex) { return hexToBytes(hex); }
// bytesToHex gives upper-case digits, so State fields compare directly with the constants.
QString hex(const QByteArray& b) { return bytesToHex(b); }

// The simulator, and a station that has opened its port and been answered.
struct Rig {
    // Members are destroyed in reverse order, so the station closes its port before the
    // simulator's pseudo-terminal disappears.
    ReaderSimulator sim;   // declared first: outlives the station
    std::unique_ptr<ReaderStation> station;

    // Polls isConnected for up to 3000 ms with qWait, so the window thread runs the simulator
    // meanwhile. It returns true only when the port is open and connected.
    bool connect()
    {
        if (!sim.start())
            return false;
        const QString path = sim.portPath();
        station = std::make_unique<ReaderStation>([path] { return QStringList{path}; });
        station->tryNextPort();
        QElapsedTimer t;
        t.start();
        while (!station->isConnected() && t.elapsed() < 3000)
            QTest::qWait(5);
        return station->isOpen() && station->isConnected();
    }

    // Runs f on the reader's thread and gives back its result; the window's
    // thread keeps running its events (and the simulator) meanwhile.
    template <class F>
    auto onReader(F f) -> decltype(f(std::declval<ReaderSession&>()))
    {
        using R = decltype(f(std::declval<ReaderSession&>()));
        // Shared, so the copy held by the reader-thread lambda keeps the result storage alive
        // however this function returns. R must be a default-constructible value type, which is
        // why every lambda passed here returns a value.
        auto result = std::make_shared<R>();
        bool done = false;
        // run returns false when the station refuses the operation, as it does while busy or after
        // an abort; the caller then gets a default R.
        if (!station->run([f, result](ReaderSession& s) { *result = f(s); }, [&done] { done = true; }))
            return R();
        QElapsedTimer t;
        t.start();
        // Polls for up to 5000 ms. qWait(1) keeps the window thread's events running, including
        // the done callback and the simulator.
        while (!done && t.elapsed() < 5000)
            QTest::qWait(1);
        return *result;
    }

    // A command the simulator swallows, so only sendRaw bytes arrive after it.
    void quietCommand()
    {
        sim.setFault(Fault::NoAnswer);
        // Returns true only because onReader needs a non-void result.
        onReader([](ReaderSession& s) { s.sendCommand(QStringLiteral("重启读写器")); return true; });
    }
    int bufferSize()
    {
        // Cast from the buffer's size type so that QTRY_COMPARE compares ints.
        return onReader([](ReaderSession& s) { return int(s.receiveBuffer().size()); });
    }
};

// A copy of the session's reply state, taken on the reader thread, so the window thread can
// compare it without touching the session.
struct State {
    bool complete = false;
    int frames = 0;
    QString reply, previous;
};
// A plain function that onReader takes directly; replies become hex for comparison with the frame
// constants.
State stateOf(ReaderSession& s)
{
    return {s.replyComplete(), s.framesSinceSend(), hex(s.reply()), hex(s.previousReply())};
}
} // namespace

class ReaderSessionTest : public QObject {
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
    void idleNoiseIsBounded();
    void vanishedReaderIsNoticed();
    void windowThreadRunsDuringAWait();
    void oneOperationAtATime();
};

void ReaderSessionTest::replyInPiecesIsAssembledAtTheTwentiethByte()
{
    Rig rig;
    QVERIFY(rig.connect());

    rig.quietCommand();
    const QByteArray frame = bytes(kFrameA);
    rig.sim.sendRaw(frame.left(7));
    // Each poll of QTRY_COMPARE runs a whole operation on the reader thread.
    QTRY_COMPARE(rig.bufferSize(), 7);
    QVERIFY(!rig.onReader(stateOf).complete);
    rig.sim.sendRaw(frame.mid(7));
    QTRY_VERIFY(rig.onReader(stateOf).complete);
    const State s = rig.onReader(stateOf);
    QCOMPARE(s.reply, kFrameA);
    QCOMPARE(s.previous, kVerifyFrame);

    // The same through the simulator's own split answer, end to end.
    rig.sim.clearFaults();
    rig.sim.setCardNumber(QStringLiteral("DEADBEEF"));
    rig.sim.setFault(Fault::SplitReply, QStringLiteral("1CEF03"));
    rig.sim.setSplitPieces({7, 13}, 40);
    const QString number = rig.onReader([](ReaderSession& r) {
        r.sendCommand(QStringLiteral("查询卡号"));
        // Bytes 3 to 6 of the answer carry the card number; a failed wait gives an empty string.
        return r.waitReply({bytes(QStringLiteral("1CEF03"))}) ? hex(r.reply().mid(3, 4)) : QString();
    });
    QCOMPARE(number, QStringLiteral("DEADBEEF"));
}

void ReaderSessionTest::frameWithWrongEndByteIsNotAssembled()
{
    Rig rig;
    QVERIFY(rig.connect());
    // Taken before the bad frame, to show that the latest reply is left alone.
    const State before = rig.onReader(stateOf);

    rig.quietCommand();
    QByteArray frame = bytes(kFrameA);
    // Only the end byte changes, from C1 to C0, so the buffer reaches 20 bytes without a frame.
    frame[kFrameLength - 1] = char(0xC0);
    rig.sim.sendRaw(frame);
    QTRY_COMPARE(rig.bufferSize(), kFrameLength);
    const State s = rig.onReader(stateOf);
    QVERIFY(!s.complete);
    QCOMPARE(s.frames, 0);
    QCOMPARE(s.reply, before.reply);
    // With no prefix any complete frame is accepted, so false means none was assembled.
    QVERIFY(!rig.onReader([](ReaderSession& r) { return r.waitReply(); }));
}

void ReaderSessionTest::twoFramesInOneChunkShiftTheReplyFields()
{
    Rig rig;
    QVERIFY(rig.connect());

    rig.quietCommand();
    // Clears the connected state, so the check at the end proves the verify frame set it again.
    rig.station->forgetConnection();
    // A verify answer counts wherever it arrives, also as the earlier of two frames.
    rig.sim.sendRaw(bytes(kVerifyFrame + kFrameB));
    // One chunk of 40 bytes yields two aligned frames, which shifts the verify answer into the
    // previous reply.
    QTRY_COMPARE(rig.onReader(stateOf).frames, 2);
    const State s = rig.onReader(stateOf);
    QVERIFY(s.complete);
    QCOMPARE(s.previous, kVerifyFrame);
    QCOMPARE(s.reply, kFrameB);
    QVERIFY(rig.station->isConnected());
}

void ReaderSessionTest::strayByteBreaksAlignmentUntilTheNextCommand_data()
{
    QTest::addColumn<QString>("stray");
    QTest::addColumn<QString>("rest");
    // Assembly happens at positions 0 to 19, 20 to 39 and so on. A stray 55 pushes kFrameB to 21
    // to 40, so it never frames. A stray 1C followed by kFrameB without its start byte reads as
    // kFrameB at 20 to 39.
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("latest");
    // The next whole frame after a stray byte is misaligned and never assembled.
    QTest::newRow("misaligned frame") << QStringLiteral("55") << kFrameB << false << kFrameA;
    // Only a start byte followed by 19 bytes ending in C1 frames positions 20 to 39.
    QTest::newRow("frame at 20 to 39") << QStringLiteral("1C") << kFrameB.mid(2) << true << kFrameB;
}

void ReaderSessionTest::strayByteBreaksAlignmentUntilTheNextCommand()
{
    QFETCH(QString, stray);
    QFETCH(QString, rest);
    QFETCH(bool, complete);
    QFETCH(QString, latest);
    Rig rig;
    QVERIFY(rig.connect());

    rig.quietCommand();
    rig.sim.sendRaw(bytes(kFrameA + stray));
    // The 20 bytes of kFrameA plus the stray make 21.
    QTRY_COMPARE(rig.bufferSize(), kFrameLength + 1);
    State s = rig.onReader(stateOf);
    QVERIFY(!s.complete);
    QCOMPARE(s.reply, kFrameA);

    rig.sim.sendRaw(bytes(rest));
    // 41 bytes in the first row, 40 in the second.
    QTRY_COMPARE(rig.bufferSize(), kFrameLength + 1 + int(rest.size()) / 2);
    s = rig.onReader(stateOf);
    QCOMPARE(s.complete, complete);
    QCOMPARE(s.reply, latest);

    // The next command starts from an empty, aligned buffer.
    rig.sim.clearFaults();
    // Sending empties the buffer, so the verify answer lands at position 0 again.
    QVERIFY(rig.onReader([](ReaderSession& r) {
        r.sendCommand(QStringLiteral("验证读写器"));
        return r.waitReply({bytes(QStringLiteral("1CEF01"))});
    }));
}

void ReaderSessionTest::waitReplyPrefixes_data()
{
    QTest::addColumn<QString>("received");
    // Prefixes as hex text, at most two per row; each is matched against the start of the whole
    // buffer.
    QTest::addColumn<QStringList>("prefixes");
    QTest::addColumn<bool>("accepted");
    const QString blank = QStringLiteral("1CEE02") + QString(32, QLatin1Char('0')) + QStringLiteral("C1");
    const QString number = QStringLiteral("1CEF0312345678") + QString(24, QLatin1Char('0')) + QStringLiteral("C1");
    QTest::newRow("blank card as second prefix") << blank << QStringList{"1CAB", "1CEE02"} << true;
    QTest::newRow("card number is no read answer") << number << QStringList{"1CAB", "1CEE02"} << false;
    QTest::newRow("data as first prefix") << kFrameA << QStringList{"1CAB", "1CEE02"} << true;
    QTest::newRow("no prefix accepts any frame") << number << QStringList{} << true;
    QTest::newRow("whole echo") << kFrameA << QStringList{kFrameA} << true;
    QTest::newRow("echo one digit off") << kFrameA << QStringList{QString(kFrameA).replace(37, 1, QLatin1Char('1'))}
                                        << false;
    QTest::newRow("prefix longer than the buffer") << kFrameA << QStringList{kFrameA + QStringLiteral("1C")} << false;
    // Judged by the start of everything received, not by the latest frame.
    QTest::newRow("second frame does not count") << kFrameA + number << QStringList{"1CEF03"} << false;
}

void ReaderSessionTest::waitReplyPrefixes()
{
    QFETCH(QString, received);
    QFETCH(QStringList, prefixes);
    QFETCH(bool, accepted);
    Rig rig;
    QVERIFY(rig.connect());

    rig.quietCommand();
    rig.sim.sendRaw(bytes(received));
    // The prefixes become bytes inside the lambda, which runs on the reader thread.
    auto judge = [prefixes](ReaderSession& r) {
        QList<QByteArray> p;
        for (const QString& text : prefixes)
            p << bytes(text);
        // Zero prefixes accept any frame; the switch covers the zero, one and two prefixes that
        // the rows use.
        switch (p.size()) {
        case 0: return r.waitReply();
        case 1: return r.waitReply({p[0]});
        default: return r.waitReply({p[0], p[1]});
        }
    };
    QCOMPARE(rig.onReader(judge), accepted);
    // Judging changes nothing: asked again, the answer is the same and immediate.
    QTRY_COMPARE(rig.bufferSize(), int(received.size()) / 2);
    QElapsedTimer t;
    t.start();
    QCOMPARE(rig.onReader(judge), accepted);
    // Rejections too must come within 100 ms once a complete frame is buffered, so a decided wait
    // does not run out the reply time.
    QVERIFY(t.elapsed() < 100);
}

void ReaderSessionTest::writeIsConfirmedOnlyByTheExactEcho()
{
    Rig rig;
    QVERIFY(rig.connect());
    // Data and echo are compared as bytes, so letter case plays no part here.
    const QByteArray data = bytes(QStringLiteral("0A0B0C0D0E0F00112233445566778899"));
    // 1CCD, block 0x0D, the 16 data bytes and C1 form the full 20-byte echo that the wait demands.
    const QByteArray echo = bytes(QStringLiteral("1CCD0D")) + data + char(0xC1);
    auto write = [data, echo](ReaderSession& r) {
        r.sendCommand(QStringLiteral("写入卡片"), 0x0D, data);
        return r.waitReply({echo});
    };

    QVERIFY(rig.onReader(write));
    // Block 13 is 0x0D; the simulator keeps it as upper-case hex.
    QCOMPARE(rig.sim.block(13), bytesToHex(data));

    // The changed echo digit makes the wait fail, although a complete frame arrived.
    rig.sim.setFault(Fault::WrongEchoDigit, QStringLiteral("1CCD"));
    QVERIFY(!rig.onReader(write));
    QVERIFY(rig.onReader(stateOf).complete);
}

void ReaderSessionTest::unknownCommandWritesNothing()
{
    Rig rig;
    QVERIFY(rig.connect());
    rig.sim.clearLog();

    QElapsedTimer t;
    t.start();
    // Not a command in the table, so nothing is written and the wait runs its whole time.
    QVERIFY(!rig.onReader([](ReaderSession& r) {
        r.sendCommand(QStringLiteral("读卡"));
        return r.waitReply();
    }));
    QVERIFY(t.elapsed() >= kReplyWaitMs - 50);
    QVERIFY(t.elapsed() < 2 * kReplyWaitMs);
    // clearLog above drops the connect() traffic, so an empty log means nothing went out.
    QVERIFY(rig.sim.receivedFrames().isEmpty());
}

void ReaderSessionTest::earlierRepliesNeverSatisfyANewWait()
{
    Rig rig;
    QVERIFY(rig.connect());
    const QByteArray numberAnswer = bytes(QStringLiteral("1CEF03"));

    // Only frames starting with 1CEF04, the clear command's, go unanswered; the first query is
    // still answered.
    rig.sim.setFault(Fault::NoAnswer, QStringLiteral("1CEF04"));
    // All steps run in one operation, so nothing else touches the session between them.
    const QList<bool> steps = rig.onReader([numberAnswer](ReaderSession& r) {
        r.sendCommand(QStringLiteral("查询卡号"));
        const bool first = r.waitReply({numberAnswer});
        r.sendCommand(QStringLiteral("清除信息及密码"));
        // Sending resets the completion flag and empties the buffer, so the card number answer
        // still held cannot satisfy the next wait.
        const bool reset = !r.replyComplete() && r.receiveBuffer().isEmpty();
        return QList<bool>{first, reset, r.waitReply({numberAnswer})};
    });
    QCOMPARE(steps, (QList<bool>{true, true, false}));

    // An answer that comes after the wait has given up is not a success either.
    rig.sim.setFault(Fault::LateReply, QStringLiteral("1CEF03"));
    // Held back 700 ms, and the wait must give up first.
    rig.sim.setLateReplyMs(700);
    QElapsedTimer t;
    t.start();
    QVERIFY(!rig.onReader([numberAnswer](ReaderSession& r) {
        r.sendCommand(QStringLiteral("查询卡号"));
        return r.waitReply({numberAnswer});
    }));
    QVERIFY(t.elapsed() < 700);
}

void ReaderSessionTest::twoFrameReadSplitAtAnOddBoundary()
{
    Rig rig;
    QVERIFY(rig.connect());
    const QString header = QStringLiteral("0123456789ABCDEF0011223344556677");
    const QString slotData = QStringLiteral("FEDCBA98765432108899AABBCCDDEEFF");
    rig.sim.setBlock(9, header);
    rig.sim.setBlock(10, slotData);
    rig.sim.setLastWrittenSector(2);
    rig.sim.setBlank(false);
    // Pieces of 13, 14 and 13 bytes: no piece ends at a frame boundary.
    rig.sim.setFault(Fault::SplitReply, QStringLiteral("1CAB01"));
    // 13 + 14 + 13 = 40 bytes, cut at 13 and 27, never at 20.
    rig.sim.setSplitPieces({13, 14}, 60);
    // Returns marker strings, so one comparison covers both waits and both frames; a failed wait
    // gives an empty string.
    auto read = [](ReaderSession& r) {
        r.sendCommand(QStringLiteral("读取卡片"));
        const bool answered = r.waitReply({bytes(QStringLiteral("1CAB")), bytes(QStringLiteral("1CEE02"))});
        const bool both = r.waitFrames(2);
        return QStringList{answered ? QStringLiteral("answered") : QString(), both ? QStringLiteral("both") : QString(),
                           hex(r.previousReply()), hex(r.reply())};
    };

    // previousReply holds block 9's frame and reply holds block 10's, in that order.
    QCOMPARE(rig.onReader(read), (QStringList{"answered", "both", "1CAB09" + header + "C1", "1CAB0A" + slotData + "C1"}));

    // A blank card answers one frame; a second never comes.
    rig.sim.clearFaults();
    rig.sim.setBlank(true);
    const QStringList blank = rig.onReader(read);
    // A blank card satisfies the prefix wait, but waitFrames(2) fails.
    QCOMPARE(blank.mid(0, 2), (QStringList{"answered", QString()}));
    QVERIFY(blank.at(3).startsWith(QLatin1String("1CEE02")));
}

void ReaderSessionTest::abortEndsTheWaitAndEveryLaterOne()
{
    Rig rig;
    QVERIFY(rig.connect());

    rig.sim.setFault(Fault::NoAnswer);
    // Fires on the window thread while the reader thread is inside waitReply, with the station as
    // context.
    QTimer::singleShot(30, rig.station.get(), [&rig] { rig.station->abortWaits(); });
    QElapsedTimer t;
    t.start();
    const QList<bool> waits = rig.onReader([](ReaderSession& r) {
        r.sendCommand(QStringLiteral("查询卡号"));
        const bool first = r.waitReply();
        QElapsedTimer p;
        p.start();
        r.pause(200);   // cut short as well
        // After the abort, each later wait and the pause return at once.
        const QList<bool> after{first, r.waitReply(), r.waitFrames(1), p.elapsed() < 50};
        r.sendCommand(QStringLiteral("查询卡号"));   // nothing goes out once aborted
        return after;
    });
    QVERIFY(t.elapsed() < kReplyWaitMs / 2);
    QCOMPARE(waits, (QList<bool>{false, false, false, true}));
    // The command after the abort never went out.
    QTest::qWait(50);
    // Only the first query appears in the log.
    QCOMPARE(rig.sim.receivedFrames().filter(QStringLiteral("1CEF03")).size(), 1);
    // No later operation starts at all.
    QVERIFY(!rig.station->run([](ReaderSession&) {}, {}));
}

void ReaderSessionTest::idleNoiseIsBounded()
{
    Rig rig;
    QVERIFY(rig.connect());

    // Between operations, line noise keeps at most the last 4 KiB.
    const QByteArray noise(1000, char(0x55));
    // 20 × 1000 = 20000 bytes arrive between operations.
    for (int i = 0; i < 20; ++i)
        rig.sim.sendRaw(noise);
    // Waits until the buffer nears the cap, then 100 ms more for the rest, before checking that
    // the cap holds.
    QTRY_VERIFY(rig.bufferSize() > kIdleReceiveLimit - 1000);
    QTest::qWait(100);
    const int idle = rig.bufferSize();
    QVERIFY2(idle <= kIdleReceiveLimit, qPrintable(QString::number(idle)));

    // A reply in progress is kept whole, however long.
    rig.quietCommand();
    // quietCommand empties the buffer first; inside the operation, all 6000 noise bytes must be
    // kept.
    const int whole = rig.onReader([&rig, noise](ReaderSession& r) {
        // Queued to the simulator's thread, since this lambda runs on the reader's.
        QMetaObject::invokeMethod(&rig.sim, [&rig, noise] { for (int i = 0; i < 6; ++i) rig.sim.sendRaw(noise); });
        QElapsedTimer t;
        t.start();
        while (r.receiveBuffer().size() < 6000 && t.elapsed() < 2000)
            r.waitFrames(1000);
        return int(r.receiveBuffer().size());
    });
    // All 6000 bytes are kept, more than the idle cap.
    QCOMPARE(whole, 6000);
}

void ReaderSessionTest::vanishedReaderIsNoticed()
{
    // Built on its own so the simulator can be destroyed while the station lives on.
    auto sim = std::make_unique<ReaderSimulator>();
    QVERIFY(sim->start());
    const QString path = sim->portPath();
    ReaderStation station([path] { return QStringList{path}; });
    station.tryNextPort();
    QTRY_VERIFY(station.isConnected());

    // Destroying the simulator removes the pseudo-terminal. The station closes its port and also
    // drops its connected state.
    sim.reset();
    QTRY_VERIFY(!station.isOpen());
    QVERIFY(!station.isConnected());
}

void ReaderSessionTest::windowThreadRunsDuringAWait()
{
    Rig rig;
    QVERIFY(rig.connect());
    rig.sim.setFault(Fault::NoAnswer);

    // While the reader's thread waits out a reply, the window's timers run.
    QElapsedTimer t;
    t.start();
    bool tickedWhileBusy = false;
    // Fires only because onReader keeps the window thread's events running while the reader thread
    // waits.
    QTimer::singleShot(50, [&] { tickedWhileBusy = rig.station->isBusy(); });
    const bool answered = rig.onReader([](ReaderSession& r) {
        r.sendCommand(QStringLiteral("查询卡号"));
        return r.waitReply();
    });
    QVERIFY(!answered);
    QVERIFY(tickedWhileBusy);
    // The wait ran its full reply time.
    QVERIFY(t.elapsed() >= kReplyWaitMs - 50);
}

void ReaderSessionTest::oneOperationAtATime()
{
    Rig rig;
    QVERIFY(rig.connect());
    bool done = false;
    // The operation pauses 100 ms on the reader thread, which keeps the station busy.
    QVERIFY(rig.station->run([](ReaderSession& r) { r.pause(100); }, [&done] { done = true; }));
    QVERIFY(rig.station->isBusy());
    // A second operation is refused while one is running.
    QVERIFY(!rig.station->run([](ReaderSession&) {}, {}));
    // The walk leaves the port alone meanwhile.
    const int index = rig.station->nextPortIndex();
    // While the station is busy, tryNextPort leaves the port index unchanged.
    rig.station->tryNextPort();
    QCOMPARE(rig.station->nextPortIndex(), index);
    QTRY_VERIFY(done);
    QVERIFY(!rig.station->isBusy());
}

QTEST_MAIN(ReaderSessionTest)
#include "test_reader_session.moc"
