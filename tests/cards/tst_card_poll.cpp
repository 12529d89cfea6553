// The batch's look at the reader, on the reader's thread against the simulator:
// only the reader's own answer with no card before it means the card has
// left; late, broken or missing answers prove nothing.
#include <QElapsedTimer>
#include <QTest>
#include <memory>

#include "cards/card_operations.h"
#include "reader/reader_session.h"
#include "reader/reader_station.h"
#include "reader/sim/reader_simulator.h"

using Fault = ReaderSimulator::Fault;
// Registering Fault and CardPresence as metatypes lets them serve as QTest data columns read back
// with QFETCH.
Q_DECLARE_METATYPE(ReaderSimulator::Fault)
Q_DECLARE_METATYPE(CardPresence)

class TestCardPoll : public QObject {
    Q_OBJECT
private slots:
    void poll_data();
    void poll();
};

void TestCardPoll::poll_data()
{
    QTest::addColumn<bool>("cardPresent");
    QTest::addColumn<QString>("faultPrefix");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<CardPresence>("presence");
    QTest::addColumn<bool>("answerLate");

    // cardPresent decides whether the simulator answers the number query with a card; faultPrefix
    // limits the fault to frames starting with it, and an empty prefix applies it to every frame.
    QTest::newRow("card answers") << true << QString() << Fault::None << 0 << CardPresence::Present << false;
    QTest::newRow("reader answers, no card") << false << QString() << Fault::None << 0 << CardPresence::Absent << false;
    // Silence on every frame reports the reader as lost, not the card as absent.
    QTest::newRow("reader silent") << true << QString() << Fault::NoAnswer << 0 << CardPresence::ReaderLost << false;
    // In order, the card's answer comes before the reader's own: late, not absent.
    QTest::newRow("every answer 100 ms late") << true << QString() << Fault::LateReply << 100
                                              << CardPresence::Unknown << true;
    // Stray bytes and split replies hit only the number query frame, and each leaves presence
    // Unknown rather than Absent.
    QTest::newRow("answer with a stray byte") << true << "1CEF03" << Fault::StrayByte << 0
                                              << CardPresence::Unknown << false;
    QTest::newRow("answer in pieces past the wait") << true << "1CEF03" << Fault::SplitReply << 0
                                                    << CardPresence::Unknown << false;
}

void TestCardPoll::poll()
{
    QFETCH(bool, cardPresent);
    QFETCH(QString, faultPrefix);
    QFETCH(Fault, fault);
    QFETCH(int, lateMs);
    QFETCH(CardPresence, presence);
    QFETCH(bool, answerLate);

    ReaderSimulator sim;
    QVERIFY(sim.start());
    const QString path = sim.portPath();
    // The station's only candidate port is the simulator's; QTRY_VERIFY keeps processing events
    // until the connection is made instead of assuming tryNextPort finishes it.
    ReaderStation station([path] { return QStringList{path}; });
    station.tryNextPort();
    QTRY_VERIFY(station.isConnected());

    sim.setCardNumber(QStringLiteral("A1B2C3D4"));
    sim.setCardPresent(cardPresent);
    sim.setLateReplyMs(lateMs);
    // The split settings take effect only in the SplitReply row.
    sim.setSplitPieces({7}, 150);
    sim.setFault(fault, faultPrefix);
    // The poll runs on the reader's thread, so its result goes into a shared object, and the
    // second callback sets done, which QTRY_VERIFY waits for before anything is compared.
    auto result = std::make_shared<CardPoll>();
    bool done = false;
    QVERIFY(station.run([result](ReaderSession& s) { *result = pollCard(s, 40); }, [&done] { done = true; }));
    QTRY_VERIFY(done);

    QCOMPARE(result->presence, presence);
    QCOMPARE(result->answerLate, answerLate);
    // The card number is checked only when presence is Present.
    if (presence == CardPresence::Present)
        QCOMPARE(cardNumberHex(result->number), QStringLiteral("A1B2C3D4"));
}

QTEST_MAIN(TestCardPoll)
#include "tst_card_poll.moc"
