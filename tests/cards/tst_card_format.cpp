// The card format without a window or reader: every byte a board reads.
#include <QtTest>

#include "cards/card_payload.h"
#include "cards/text_conversions.h"

namespace {

const CardNumberBytes kCard0A = {0x0A, 0x0B, 0x0C, 0x0D};
// Same low digits as kCard0A: only the last digit of each byte may matter.
const CardNumberBytes kCardFA = {0xFA, 0x1B, 0x2C, 0x3D};

QByteArray frameOf(const QString& hex32)
{
    return QByteArray::fromHex(QStringLiteral("1CAB01%1C1").arg(hex32).toLatin1());
}

QString hexOf(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }
QString byteHex(quint8 b) { return hexOf(QByteArray(1, char(b))); }

QString header(const QDateTime& when, std::uint16_t count)
{
    CardPayload card;
    return blockHex(buildHeaderBlock(card, kRideCardName, when, count, false, QStringLiteral("0")));
}

QString floorBits(std::initializer_list<int> ports)
{
    QString bits(32, QLatin1Char('0'));
    for (int p : ports)
        bits[p - 1] = QLatin1Char('1');
    return bits;
}

// Evaluates one row of the golden table: "what" names the operation.
QString evaluate(const QString& what, const QString& in)
{
    const QStringList a = in.split(QLatin1Char('|'));
    if (what == QLatin1String("block"))
        return byteHex(blockNumber(a[0], a[1].toInt()));
    if (what == QLatin1String("count"))              // HeaderBlock bytes 6..7
        return header(kFunctionCardDate, std::uint16_t(a[0].toUInt())).mid(12, 4);
    if (what == QLatin1String("date"))               // HeaderBlock bytes 1..5
        return header(a[0] == QLatin1String("placeholder") ? kCountPlaceholderDate : kFunctionCardDate, 1).mid(2, 10);
    if (what == QLatin1String("floors")) {           // slot 1 floor bytes
        QList<int> ports;
        for (const QString& p : a[0].split(QLatin1Char(',')))
            ports << p.toInt();
        QString bits(32, QLatin1Char('0'));
        for (int p : ports)
            bits[p - 1] = QLatin1Char('1');
        CardPayload card;
        return blockHex(buildSlotBlock(card, QStringLiteral("10000000"), bits, 0, emptySlotFrame())).left(8);
    }
    if (what == QLatin1String("code")) {             // slot 2 code byte
        CardPayload card;
        return blockHex(buildSlotBlock(card, a[0], floorBits({1}), 1, emptySlotFrame())).mid(26, 2);
    }
    if (what == QLatin1String("decode-code"))
        return slotElevatorCode(frameOf(QString(24, QLatin1Char('0')) + a[0] + QStringLiteral("000000")), 0);
    if (what == QLatin1String("type"))
        return cardTypeName(quint8(a[0].toUInt(nullptr, 16)));
    if (what == QLatin1String("type-code"))
        return byteHex(cardTypeCode(a[0]).value_or(0xFF));
    if (what == QLatin1String("password")) {
        const bool mix = a[1] != QLatin1String("-");
        const auto b = derivePasswordBytes(a[0], mix, a[1] == QLatin1String("FA") ? kCardFA : kCard0A);
        return byteHex(b[0]) + byteHex(b[1]);
    }
    if (what == QLatin1String("time"))
        return cardTimeText(cardTimeOf(frameOf(QStringLiteral("00") + a[0] + QString(20, QLatin1Char('0')))));
    if (what == QLatin1String("ride-count"))
        return QString::number(cardRideCountOf(frameOf(QString(12, QLatin1Char('0')) + a[0] + QString(16, QLatin1Char('0')))));
    if (what == QLatin1String("ports"))
        return portListText(floorBits({}).replace(0, a[0].size(), a[0]));
    if (what == QLatin1String("reverse")) return reverseText(a[0]);
    if (what == QLatin1String("pad")) return padLeftZeros(a[0], a[1].toInt());
    if (what == QLatin1String("bin>num")) return QString::number(binTextToNumber(a[0]));
    if (what == QLatin1String("num>bin")) return numberToBinText(a[0].toULongLong());
    if (what == QLatin1String("num>hex")) return numberToHexText(a[0].toULongLong());
    if (what == QLatin1String("hex>bin")) return hexTextToBinText(a[0]);
    if (what == QLatin1String("hexsum")) return hexDigitSum(a[0], a[1]);
    return QStringLiteral("?");
}

} // namespace

class TestCardFormat : public QObject {
    Q_OBJECT
private slots:
    void goldenValues_data();
    void goldenValues();
    void wholeHeaderBlock();
    void slotBuildKeepsOtherSlotsAndEntry15();
    void generalRideCardNeedsAFloorInSlot1();
};

void TestCardFormat::goldenValues_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    auto row = [](const char* name, const char* what, const QString& in, const QString& out) {
        QTest::newRow(name) << QString::fromLatin1(what) << in << out;
    };
    // Blocks 4s+1 and 4s+2 of the access sector, two hex digits.
    row("sector 0 header", "block", "0|1", "01");
    row("sector 0 slots", "block", "0|2", "02");
    row("sector 4 header", "block", "4|1", "11");
    row("sector 4 slots", "block", "4|2", "12");
    row("sector 15 header", "block", "15|1", "3D");
    row("sector 15 slots", "block", "15|2", "3E");
    row("sector empty text", "block", "|1", "01");
    // Ride count, high byte first.
    row("count 3000", "count", "3000", "0BB8");
    row("count 0", "count", "0", "0000");
    row("count 65534", "count", "65534", "FFFE");
    // 2023/03/21 12:30:25 -> 17 03 15 0C 1E (the seconds are lost).
    row("placeholder date", "date", "placeholder", "1703150C1E");
    // 2023-04-16 14:27:31 -> 17 04 10 0E 1B.
    row("function card date", "date", "function", "1704100E1B");
    // Bit p from the top of byte 0 is port X(p+1).
    row("floors X1", "floors", "1", "80000000");
    row("floors X32", "floors", "32", "00000001");
    row("floors X1 X2 X9", "floors", "1,2,9", "C0800000");
    // Character i of the code is bit i of the byte.
    row("code 10000000", "code", "10000000", "01");
    row("code 00000001", "code", "00000001", "80");
    row("code 11110000", "code", "11110000", "0F");
    row("decode 01", "decode-code", "01", "10000000");
    row("decode 80", "decode-code", "80", "00000001");
    row("decode 0F", "decode-code", "0F", "11110000");
    row("decode 00", "decode-code", "00", "00000000");
    row("decode 05", "decode-code", "05", "10100000");
    // Card kinds.
    row("type 00", "type", "00", "乘梯卡");
    row("type 10", "type", "10", "校时卡");
    row("type 20", "type", "20", "启用刷卡功能");
    row("type 30", "type", "30", "取消刷卡乘梯限制");
    row("type 40", "type", "40", "打开调试信息");
    row("type 50", "type", "50", "关闭调试信息");
    row("type 61", "type", "61", "黑名单");
    row("type 6F", "type", "6F", "黑名单");
    row("type 6A", "type", "6A", "黑名单");
    row("type 60", "type", "60", "黑名单");
    row("type 70", "type", "70", "设定密码");
    row("type 71", "type", "71", "未知卡片");
    row("type 01", "type", "01", "未知卡片");
    row("code of blacklist", "type-code", "黑名单", "61");
    row("code of disable swipe", "type-code", "取消刷卡乘梯限制", "30");
    row("code of set password", "type-code", "设定密码", "70");
    // PasswordBytes r1 r2 r3 r4, r4 the fixed digit 7.
    // 59061739 = 0x38535EB, seven digits: keep 8535EB. r1 = 8+5 = D, r2 = 3+5 = 8,
    // r3 = E+B = 0x19 -> 9. Mixed with 0A 0B 0C 0D: r1 = D+A = 0x17 -> 7,
    // r2 = 8+B = 0x13 -> 3, r3 = (9+C = 0x15 -> 5) + D = 0x12 -> 2.
    row("password long code", "password", "59061739|-", "D897");
    row("password long code mixed", "password", "59061739|0A", "7327");
    row("password mix uses low digits only", "password", "59061739|FA", "7327");
    // 255 = 0xFF -> 0000FF: r1 = 0, r2 = 0, r3 = F+F = 0x1E -> E.
    // Mixed: r1 = A, r2 = B, r3 = (E+C = 0x1A -> A) + D = 0x17 -> 7.
    row("password short code", "password", "255|-", "00E7");
    row("password short code mixed", "password", "255|0A", "AB77");
    // Only the leading decimal digits count; none at all is 0.
    row("password digits then text", "password", " 255abc|-", "00E7");
    row("password not a number", "password", "abc|-", "0007");
    // Decoding a header read back.
    row("time placeholder", "time", "1703150C1E", "2023/3/21 12:30:00");
    row("time no leading zeros", "time", "1905070905", "2025/5/7 9:5:00");
    row("ride count 0BB8", "ride-count", "0BB8", "3000");
    row("ride count FFFE", "ride-count", "FFFE", "65534");
    row("ports X1 X3", "ports", "101", "X1 , X3");
    row("ports none", "ports", "", "");
    row("ports X32", "ports", QString(31, QLatin1Char('0')) + QLatin1Char('1'), "X32");
    // Text conversions with their widths and digit orders.
    row("reverse", "reverse", "10100000", "00000101");
    row("pad short", "pad", "B|2", "0B");
    row("pad long unchanged", "pad", "100|2", "100");
    row("bin empty", "bin>num", "", "0");
    row("bin 101", "bin>num", "101", "5");
    row("bin digit 2 counts twice", "bin>num", "12", "4");
    row("bin non-digit counts 0", "bin>num", "1x1", "5");
    row("num>bin 0", "num>bin", "0", "00");
    row("num>bin 1", "num>bin", "1", "01");
    row("num>bin 2", "num>bin", "2", "10");
    row("num>bin 4", "num>bin", "4", "100");
    row("num>hex 0", "num>hex", "0", "00");
    row("num>hex 5", "num>hex", "5", "05");
    row("num>hex 16", "num>hex", "16", "10");
    row("num>hex 255", "num>hex", "255", "FF");
    row("num>hex 256", "num>hex", "256", "100");
    row("hex>bin A5", "hex>bin", "A5", "10100101");
    row("hex>bin a5", "hex>bin", "a5", "10100101");
    row("hex>bin 0f", "hex>bin", "0f", "00001111");
    row("hex>bin empty", "hex>bin", "", "");
    row("hexsum F+1", "hexsum", "F|1", "0");
    row("hexsum byte", "hexsum", "7|0D", "4");
}

void TestCardFormat::goldenValues()
{
    QFETCH(QString, what);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(evaluate(what, input), expected);
}

void TestCardFormat::wholeHeaderBlock()
{
    CardPayload card;
    card.CardNumber = kCard0A;
    card.HeaderBlock[8] = 0xAB;   // the caller's bytes survive the build
    card.HeaderBlock[9] = 0xCD;
    // 12345678 = 0xBC614E: r1 = B+C -> 7, r2 = 6+1 = 7, r3 = 4+E -> 2; mixed with
    // 0A 0B 0C 0D: 7+A -> 1, 7+B -> 2, (2+C = E) + D -> B.
    const QString hex = blockHex(buildHeaderBlock(card, kRideCardName, kCountPlaceholderDate,
                                                  3000, true, QStringLiteral("12345678")));
    QCOMPARE(hex, QStringLiteral("001703150C1E0BB8ABCD12B74D565441"));
    QCOMPARE(card.PasswordBytes[0], quint8(0x12));
    QCOMPARE(card.PasswordBytes[1], quint8(0xB7));

    // Set-password bytes never depend on the card number.
    CardPayload other;
    other.CardNumber = kCardFA;
    QCOMPARE(blockHex(buildHeaderBlock(other, kSetPasswordCardName, kFunctionCardDate,
                                       kFunctionCardCount, false, QStringLiteral("12345678"))),
             QStringLiteral("701704100E1BFFFE000077274D565441"));
}

void TestCardFormat::slotBuildKeepsOtherSlotsAndEntry15()
{
    // Slots 1 and 3 on the card; slot 2 is written between them.
    const QByteArray read = frameOf(QStringLiteral("11223344") + QStringLiteral("55667788")
                                     + QStringLiteral("99AABBCC") + QStringLiteral("0102037F"));
    CardPayload card;
    card.SlotBlock[15] = 0xEE;
    const QString hex = blockHex(buildSlotBlock(card, QStringLiteral("11110000"), QStringLiteral("1").repeated(32), 1, read));
    QCOMPARE(hex, QStringLiteral("11223344FFFFFFFF99AABBCC010F03EE"));

    // A blank card: the unwritten slots are empty, not the reply's filler.
    CardPayload blank;
    QCOMPARE(blockHex(buildSlotBlock(blank, QStringLiteral("10000000"),
                                     QString(32, QLatin1Char('0')).replace(8, 1, QStringLiteral("1")), 2,
                                     emptySlotFrame())),
             QStringLiteral("00000000000000000080000000000100"));
}

void TestCardFormat::generalRideCardNeedsAFloorInSlot1()
{
    QVERIFY(isGeneralRideCard(frameOf(QStringLiteral("80000000") + QString(16, QLatin1Char('0')) + QStringLiteral("00010200"))));
    QVERIFY(!isGeneralRideCard(frameOf(QString(24, QLatin1Char('0')) + QStringLiteral("00010200"))));
    QVERIFY(!isGeneralRideCard(frameOf(QStringLiteral("80000000") + QString(16, QLatin1Char('0')) + QStringLiteral("01000000"))));
}

QTEST_APPLESS_MAIN(TestCardFormat)
#include "tst_card_format.moc"
