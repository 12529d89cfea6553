// The frames of the command table and the hex conversions.
#include <QTest>

#include "reader/reader_protocol.h"

class ReaderProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void composesFrames_data();
    void composesFrames();
    void unknownNameHasNoFrame();
    void namesTheCommandOfAFrame();
    void hexToBytes_data();
    void hexToBytes();
    void bytesToHexIsUpperCaseAndPadded();
};

void ReaderProtocolTest::composesFrames_data()
{
    // Every command gets block 5 and the same 16 data bytes, and the expected frames show which
    // commands carry them. The write frame holds the block byte and the data verbatim between 1CCD
    // and C1, as the 0x3E row repeats with other values.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("frame");
    const int block = 5;
    const QString data = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    QTest::newRow("verify") << QStringLiteral("验证读写器") << block << data
                            << QStringLiteral("1CEF0101010101010101010101010101010101C1");
    QTest::newRow("restart") << QStringLiteral("重启读写器") << block << data
                             << QStringLiteral("1CEF0201010101010101010101010101010101C1");
    QTest::newRow("card number") << QStringLiteral("查询卡号") << block << data
                                 << QStringLiteral("1CEF030001010101010101010101010A0B0C0DC1");
    QTest::newRow("clear") << QStringLiteral("清除信息及密码") << block << data
                           << QStringLiteral("1CEF040101010101010101010101010A0B0C0DC1");
    QTest::newRow("read") << QStringLiteral("读取卡片") << block << data
                          << QStringLiteral("1CAB010101010101010101010101010A0B0C0DC1");
    QTest::newRow("read block") << QStringLiteral("读取卡片指定行") << block << data
                                << QStringLiteral("1CAB050101010101010101010101010A0B0C00C1");
    QTest::newRow("write") << QStringLiteral("写入卡片") << block << data
                           << QStringLiteral("1CCD0500112233445566778899AABBCCDDEEFFC1");
    QTest::newRow("write block 3E") << QStringLiteral("写入卡片") << 0x3E << QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")
                                    << QStringLiteral("1CCD3EFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC1");
}

void ReaderProtocolTest::composesFrames()
{
    QFETCH(QString, name);
    QFETCH(int, block);
    QFETCH(QString, data);
    QFETCH(QString, frame);
    // ::hexToBytes names the free function, because inside the class the slot of the same name
    // would hide it. quint8 keeps the block to one byte; 5 and 0x3E both fit.
    const std::optional<QByteArray> composed = composeFrame(name, quint8(block), ::hexToBytes(data));
    QVERIFY(composed.has_value());
    // bytesToHex writes upper-case digits, matching the expected literals.
    QCOMPARE(bytesToHex(*composed), frame);
    // Each composed frame has the fixed frame length.
    QCOMPARE(composed->size(), kFrameLength);
}

void ReaderProtocolTest::unknownNameHasNoFrame()
{
    // Seven commands, one for each distinct name in the composition rows.
    QCOMPARE(readerCommands().size(), 7);
    // Names are matched exactly: an unknown name, a trailing space and an empty name each give no
    // frame.
    QVERIFY(!composeFrame(QStringLiteral("读卡"), kNoBlock, kNoData).has_value());
    QVERIFY(!composeFrame(QStringLiteral("验证读写器 "), kNoBlock, kNoData).has_value());
    QVERIFY(!composeFrame(QString(), kNoBlock, kNoData).has_value());
}

void ReaderProtocolTest::namesTheCommandOfAFrame()
{
    for (const ReaderCommand& command : readerCommands()) {
        // Block 9 and sixteen 0x5A bytes are arbitrary. commandNameOf must recover each name from
        // its frame, so the seven frames have to be told apart.
        const std::optional<QByteArray> frame = composeFrame(command.name, 9, QByteArray(16, '\x5A'));
        QVERIFY(frame);
        QCOMPARE(commandNameOf(*frame).value_or(QString()), command.name);
    }
    // A three-byte fragment names no command.
    QVERIFY(!commandNameOf(::hexToBytes(QStringLiteral("1C0000"))).has_value());
}

void ReaderProtocolTest::hexToBytes_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QByteArray>("bytes");
    // Lower-case digits are read, and a trailing odd digit is dropped, so a single digit gives an
    // empty array.
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("frame ends") << QStringLiteral("1CC1") << QByteArray("\x1C\xC1", 2);
    QTest::newRow("lower case") << QStringLiteral("0aff") << QByteArray("\x0A\xFF", 2);
    QTest::newRow("odd last digit ignored") << QStringLiteral("1C0") << QByteArray("\x1C", 1);
    QTest::newRow("single digit") << QStringLiteral("F") << QByteArray();
    // Built with a count because a string literal would end at the zero byte.
    QTest::newRow("zero byte") << QStringLiteral("00") << QByteArray(1, '\0');
}

void ReaderProtocolTest::hexToBytes()
{
    QFETCH(QString, hex);
    QFETCH(QByteArray, bytes);
    QCOMPARE(::hexToBytes(hex), bytes);
}

void ReaderProtocolTest::bytesToHexIsUpperCaseAndPadded()
{
    // Each byte becomes two upper-case digits, zero-padded.
    QCOMPARE(bytesToHex(QByteArray("\x1C\x0A\xAB\x00\xC1", 5)), QStringLiteral("1C0AAB00C1"));
    QCOMPARE(bytesToHex(QByteArray()), QString());
    QByteArray all;
    // Round trip over all 256 byte values.
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    QCOMPARE(::hexToBytes(bytesToHex(all)), all);
}

QTEST_GUILESS_MAIN(ReaderProtocolTest)
#include "test_reader_protocol.moc"
