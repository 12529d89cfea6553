// A replacement card planned from a lost card's journal records, without a
// reader or a window: which record each block and each slot comes from, and
// when no replacement can be made.
#include <QtTest>

#include "cards/card_operations.h"
#include "cards/card_payload.h"
#include "journal/card_replacement.h"

Q_DECLARE_METATYPE(std::vector<JournalRecord>)
Q_DECLARE_METATYPE(ReplacementProblem)

namespace {

const QString kCard = QStringLiteral("1A2B3C4D");

// A ride card's header: kind 00, a date, a count, password bytes, the marker.
QString rideHeader(const char* count) { return QStringLiteral("00170315") + "0C1E" + count + "0000" + "5A37" + "4D565441"; }
// A slot block: floors of the three slots, their codes, byte 15.
QString slotHex(const char* f1, const char* f2, const char* f3, const char* codes)
{
    return QString::fromLatin1(f1) + f2 + f3 + codes + "00";
}
const char* const kNone = "00000000";

JournalRecord record(qint64 id, const QString& operation, std::optional<int> slot, std::optional<QString> header,
                     std::optional<QString> slotBlock, const QString& outcome = QStringLiteral("成功"))
{
    JournalRecord r = JournalRecord::stamped(operation, kCard);
    r.id = id;
    r.slot = slot;
    r.headerBlock = std::move(header);
    r.slotBlock = std::move(slotBlock);
    r.outcome = outcome;
    return r;
}
JournalRecord ride(qint64 id, int slot, const QString& header, const QString& slotBlock)
{
    return record(id, QStringLiteral("乘梯卡"), slot, header, slotBlock);
}
JournalRecord clear(qint64 id) { return record(id, QStringLiteral("清除卡片"), std::nullopt, std::nullopt, std::nullopt); }
JournalRecord lost(qint64 id) { return record(id, lostCardOperation(), std::nullopt, std::nullopt, std::nullopt); }

QString hexOf(const CardBlock& block) { return blockHex(block); }

} // namespace

class CardReplacementTest : public QObject {
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
    void newCardGetsItsOwnPasswordBytes();
};

void CardReplacementTest::plan_data()
{
    QTest::addColumn<std::vector<JournalRecord>>("records");
    QTest::addColumn<ReplacementProblem>("problem");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("slotBlock");

    const QString h1 = rideHeader("0BB8"), h2 = rideHeader("0064");
    const QString a = slotHex("80000000", kNone, kNone, "010000");                  // slot 1: X1 at code 01
    const QString ab = slotHex("80000000", "C0800000", kNone, "010200");            // slot 2 added
    const QString bOnly = slotHex(kNone, "C0800000", kNone, "000200");              // slot 2 on an emptied card
    const QString xyz = slotHex("11111111", "22222222", "33333333", "0A0B0C");

    QTest::newRow("no record") << std::vector<JournalRecord>{} << ReplacementProblem::NoSuccess << "" << "";
    QTest::newRow("failures and a loss only")
        << std::vector<JournalRecord>{record(1, QStringLiteral("乘梯卡"), 1, h1, a, QStringLiteral("制作卡片失败!错误码:202")),
                                      lost(2)}
        << ReplacementProblem::NoSuccess << "" << "";
    QTest::newRow("last success a clear")
        << std::vector<JournalRecord>{ride(1, 1, h1, a), clear(2), lost(3)}
        << ReplacementProblem::LastWasClear << "" << "";
    QTest::newRow("last success a function card")
        << std::vector<JournalRecord>{ride(1, 1, h1, a),
                                      record(2, QStringLiteral("校时卡"), std::nullopt,
                                             QStringLiteral("10190507090500000000A1B24D565441"), std::nullopt)}
        << ReplacementProblem::NotARideCard << "" << "";
    QTest::newRow("blocks not hex")
        << std::vector<JournalRecord>{ride(1, 1, QStringLiteral("00ZZ"), a)} << ReplacementProblem::BadBlocks << "" << "";
    // In any order given; a loss recorded after the last write changes nothing.
    QTest::newRow("one ride card") << std::vector<JournalRecord>{lost(5), ride(4, 1, h1, a)}
                                   << ReplacementProblem::None << h1 << a;
    QTest::newRow("two slots, the later header") << std::vector<JournalRecord>{ride(1, 1, h1, a), ride(2, 2, h2, ab)}
                                                 << ReplacementProblem::None << h2 << ab;
    // A failed write emptied the card before slot 2 was written again: slot 1
    // comes from its own last write.
    QTest::newRow("each slot from its own write")
        << std::vector<JournalRecord>{ride(1, 1, h1, a), ride(3, 2, h1, bOnly)} << ReplacementProblem::None << h1 << ab;
    // What a clear erased stays erased.
    QTest::newRow("slots before a clear are gone")
        << std::vector<JournalRecord>{ride(1, 1, h1, a), clear(2), ride(3, 2, h2, bOnly)}
        << ReplacementProblem::None << h2 << bOnly;
    // A replacement wrote all three slots.
    QTest::newRow("a replacement writes every slot")
        << std::vector<JournalRecord>{ride(1, 1, h1, a), record(2, QStringLiteral("补卡"), std::nullopt, h2, xyz)}
        << ReplacementProblem::None << h2 << xyz;
}

void CardReplacementTest::plan()
{
    QFETCH(std::vector<JournalRecord>, records);
    QFETCH(ReplacementProblem, problem);
    QFETCH(QString, header);
    QFETCH(QString, slotBlock);
    const ReplacementPlan plan = planReplacement(records);
    QCOMPARE(plan.problem, problem);
    if (problem != ReplacementProblem::None)
        return;
    QCOMPARE(hexOf(plan.header), header);
    QCOMPARE(hexOf(plan.slotBlock), slotBlock);
}

void CardReplacementTest::newCardGetsItsOwnPasswordBytes()
{
    const ReplacementPlan plan = planReplacement({ride(1, 1, rideHeader("0BB8"), slotHex("80000000", kNone, kNone, "010000"))});
    QVERIFY(plan.ok());
    const CardNumberBytes card = {0xB5, 0xC6, 0xD7, 0xE8};
    const CardBlock made = replacementHeader(plan.header, QStringLiteral("12345678"), card);
    const PasswordBytePair own = derivePasswordBytes(QStringLiteral("12345678"), true, card);
    QCOMPARE(made[10], own[0]);
    QCOMPARE(made[11], own[1]);
    QVERIFY(own[0] != 0x5A || own[1] != 0x37);   // not the lost card's bytes
    CardBlock rest = made;
    rest[10] = plan.header[10];
    rest[11] = plan.header[11];
    QCOMPARE(hexOf(rest), hexOf(plan.header));
    // The same bytes a ride card made for that card carries.
    CardPayload buffers;
    buffers.CardNumber = card;
    const CardBlock built = buildHeaderBlock(buffers, kRideCardName, kCountPlaceholderDate, 3000, true,
                                             QStringLiteral("12345678"));
    QCOMPARE(built[10], made[10]);
    QCOMPARE(built[11], made[11]);
}

QTEST_APPLESS_MAIN(CardReplacementTest)
#include "tst_card_replacement.moc"
