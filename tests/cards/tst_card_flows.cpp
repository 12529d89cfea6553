// The card flows from button clicks: a real window, scripted dialogs and the
// reader simulator on a pseudo-terminal; blocks are checked as they reach the card.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <QtTest>
#include <memory>

#include "app/app_settings.h"
#include "cards/text_conversions.h"
#include "reader/reader_session.h"
#include "reader/reader_station.h"
#include "app/batch_window.h"
#include "journal/journal.h"
#include "tests/support/form_fixture.h"

using Fault = ReaderSimulator::Fault;
Q_DECLARE_METATYPE(ReaderSimulator::Fault)

namespace {

// These are the exact frames the simulator is expected to receive. rideCardBlocks compares whole
// frames, while most other tests compare only the first six hex digits through prefixes(). kQuery
// opens every card flow here and is sent once more after a success.
const QString kQuery = QStringLiteral("1CEF030001010101010101010101010A0B0C0DC1");
const QString kRead = QStringLiteral("1CAB010101010101010101010101010A0B0C0DC1");
// kClear is the clear frame. cardReport treats any frame starting with 1CEF04 or 1CCD as a write,
// and a report must send neither.
const QString kClear = QStringLiteral("1CEF040101010101010101010101010A0B0C0DC1");
// kMarker closes every header block in the fixtures. It follows the count and the two password
// bytes.
const QString kMarker = QStringLiteral("4D565441");
// These are the dash lines as they appear in the report boxes. kLine56 separates each slot of a
// ride card. kLine32 comes before the description of a function or general card.
const QString kLine56 = QString(56, QLatin1Char('-'));
const QString kLine32 = QString(32, QLatin1Char('-'));
const QString kCrLf = QStringLiteral("\r\n");

// Dialog log entries are the caption and the text joined by a vertical bar. These two are the
// write-success box and the no-card box, which many rows compare word for word.
const QString kWriteOk = QStringLiteral("制作卡片|制作卡片成功!");
const QString kNoCard = QStringLiteral("无卡片|没有放置卡片!");

// This short helper is used for every non-ASCII literal, so that box texts and settings keys are
// built from UTF-8 source text.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// The elevator every station starts with selected: a ride card needs one. Its
// code is not one the reports below look up; the code written is the editor's.
const QString kStationFloors = [] {
    // Builds "1,2,3,...,32" as the floor list of the registered elevator 99, so all 32 ports exist
    // as rows to tick.
    QStringList floors;
    for (int f = 1; f <= 32; ++f)
        floors << QString::number(f);
    return floors.join(QLatin1Char(','));
}();

// Builds a fixture, registers elevator 99 when a register is wanted, starts the window and waits
// for the reader. Any failed step returns null, which each test turns into a failure through
// QVERIFY(fx).
std::unique_ptr<FormFixture> startStation(FormFixture::Options options = FormFixture::Options())
{
    auto fx = std::make_unique<FormFixture>(options);
    if (options.withRegister
        && !fx->addElevator(99, QStringLiteral("9号楼"), QStringLiteral("9单元"), QStringLiteral("货梯"),
                            QStringLiteral("01010101"), kStationFloors))
        return nullptr;
    // The elevator is added before start(), so the window sees it from its first load.
    fx->start();
    if (options.withReader && !fx->waitConnected())
        return nullptr;
    // Start-up frames and boxes are dropped, so every expected frame list and dialog list begins
    // at the click under test.
    fx->sim.clearLog();
    fx->dialogs->clear();
    return fx;
}

// Ports are 1-based in the tests but the list rows are 0-based. For ports {1, 2, 9}, rows 0, 1 and
// 8 are checked and every other row is unchecked, so ticks from an earlier call never linger.
void tickPorts(FormFixture& fx, const QList<int>& ports)
{
    QListWidget* list = fx.form->FloorPortList;
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(ports.contains(i + 1) ? Qt::Checked : Qt::Unchecked);
}

// Sets every ride-card control in one call: elevator code, ticked ports, slot as a 0-based combo
// index, counting rides or running to a date, and the count text. The count is passed as raw text
// so that bad input can be tested.
void setRide(FormFixture& fx, const QString& code, const QList<int>& ports, int slot,
             bool byCount, const QString& count)
{
    fx.form->ElevatorCodeEdit->setText(code);
    tickPorts(fx, ports);
    fx.form->RideInfoSlotCombo->setCurrentIndex(slot);
    fx.form->RideCountCheck->setChecked(byCount);
    fx.form->RideCountEdit->setText(count);
}

// Keeps the command part of each frame, its first six hex digits. For example "1CEF030001..."
// becomes "1CEF03", so card data never has to be spelled out in the expectations.
QStringList prefixes(const QStringList& frames)
{
    QStringList out;
    for (const QString& f : frames)
        out << f.left(6);
    return out;
}

// The card-kind header of a read-back fixture: kind, date bytes, count, passwords, marker.
QString headerOf(const QString& kind, const QString& date, const QString& count)
{
    // Assembles a block-1 fixture. headerOf("00", "1703150C1E", "0BB8") gives
    // "001703150C1E0BB8000012B7" plus the marker. This is the header rideCardBlocks expects the
    // station to write for count 3000 (0x0BB8) on the simulator's default card.
    return kind + date + count + QStringLiteral("000012B7") + kMarker;
}

// Marks the simulated card as non-blank and loads its blocks 1 and 2, so a read returns this
// header and these slots instead of the blank reply.
void putCard(FormFixture& fx, const QString& header, const QString& slotHex)
{
    fx.sim.setBlank(false);
    fx.sim.setBlock(1, header);
    fx.sim.setBlock(2, slotHex);
}

} // namespace

// Each slot ending in _data fills a table, and QtTest runs the matching slot once per row. Slots
// without a _data partner run once.
class TestCardFlows : public QObject {
    Q_OBJECT
private slots:
    void rideCardBlocks_data();
    void rideCardBlocks();
    void slotsKeptFromTheCard_data();
    void slotsKeptFromTheCard();
    void rideCardOutcomes_data();
    void rideCardOutcomes();
    void withoutReader();
    void generalRideCard();
    void cardReport_data();
    void cardReport();
    void functionCards_data();
    void functionCards();
    void timeSyncCardCarriesNow();
    void setPasswordBytesCarryOver();
    void campusCodeChange_data();
    void campusCodeChange();
    void factoryCampusCodeFromSettings();
    void clearCard_data();
    void clearCard();
    void closingWindowShowsNoBox_data();
    void closingWindowShowsNoBox();
    void retypingDuringACardChangesNothing();
    void batchWritesEachNewCardOnce();
    void batchEndsWhenTheReaderIsLost();
    void lostReaderIsSearchedAgain();
};

void TestCardFlows::rideCardBlocks_data()
{
    QTest::addColumn<QString>("sector");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<bool>("byCount");
    QTest::addColumn<QString>("count");
    // The header block number is a column because the sector moves the blocks. Sector 0 writes
    // blocks 1 and 2; sector 4 writes blocks 17 and 18.
    QTest::addColumn<int>("headerIndex");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("slotHex");

    // Campus code 12345678 (0xBC614E): 7 7 2, mixed with card 1A2B3C4D: 12 B7.
    QTest::newRow("count 3000, slot 1, X1")
        << "0" << 0 << "10000000" << QList<int>{1} << true << "3000" << 1
        << "001703150C1E0BB8000012B7" + kMarker << "800000000000000000000000" "01000000";
    // Count 0 gives count bytes 0000, while the date bytes stay 1703150C1E as in the other
    // by-count rows. Slot index 1 with port X32 puts 00000001 into bytes 4 to 7 of the slot block.
    QTest::newRow("count 0 keeps the placeholder date")
        << "0" << 1 << "00000001" << QList<int>{32} << true << "0" << 1
        << "001703150C1E0000000012B7" + kMarker << "000000000000000100000000" "00800000";
    // The count is read once, by the same rule that checks it.
    QTest::newRow("count with a leading wide space")
        << "0" << 0 << "10000000" << QList<int>{1} << true << s("\u30003000") << 1
        << "001703150C1E0BB8000012B7" + kMarker << "800000000000000000000000" "01000000";
    // 65535 is the top of the accepted range and fills both count bytes as FFFF.
    QTest::newRow("count 65535")
        << "0" << 0 << "10000000" << QList<int>{1} << true << "65535" << 1
        << "001703150C1EFFFF000012B7" + kMarker << "800000000000000000000000" "01000000";
    // The expiry 2250-05-07 09:05 is kept to the minute.
    QTest::newRow("expiry date")
        << "0" << 0 << "10000000" << QList<int>{1} << false << "3000" << 1
        << "00FA0507090500000000" "12B7" + kMarker << "800000000000000000000000" "01000000";
    // Sector 4 sends the header to block 17 (hex 11 in the write frame) and the slots to block 18.
    // Ports 1, 2 and 9 set the third slot's four bytes to C0800000.
    QTest::newRow("sector 4, slot 3, X1 X2 X9")
        << "4" << 2 << "11110000" << QList<int>{1, 2, 9} << true << "3000" << 17
        << "001703150C1E0BB8000012B7" + kMarker << "0000000000000000C0800000" "00000F00";
}

void TestCardFlows::rideCardBlocks()
{
    QFETCH(QString, sector);
    QFETCH(int, slot);
    QFETCH(QString, code);
    QFETCH(QList<int>, ports);
    QFETCH(bool, byCount);
    QFETCH(QString, count);
    QFETCH(int, headerIndex);
    QFETCH(QString, header);
    QFETCH(QString, slotHex);

    auto fx = startStation();
    QVERIFY(fx);
    fx->form->accessSector = sector;
    // The seconds are set to 44 on purpose. The expiry row expects FA0507090500, so the seconds
    // must be dropped. In the by-count rows the header's date bytes do not come from this control.
    fx->form->RideExpiryDate->setDateTime(QDateTime(QDate(2250, 5, 7), QTime(9, 5, 44)));
    setRide(*fx, code, ports, slot, byCount, count);

    fx->click("WriteCardButton");

    QCOMPARE(fx->dialogs->log(), QStringList{kWriteOk});
    // These are the block numbers as two upper-case hex digits, as they follow 1CCD in the write
    // frames. Block 1 gives "01" and "02"; block 17 gives "11" and "12".
    const QString b1 = QStringLiteral("%1").arg(headerIndex, 2, 16, QLatin1Char('0')).toUpper();
    const QString b2 = QStringLiteral("%1").arg(headerIndex + 1, 2, 16, QLatin1Char('0')).toUpper();
    // This is the whole exchange in order: query, read, clear, header write, slot write, then the
    // query repeated after the success. The blocks are then read back from the simulator, so the
    // test checks what landed on the card and not only what was sent.
    QCOMPARE(fx->sim.receivedFrames(),
             (QStringList{kQuery, kRead, kClear, "1CCD" + b1 + header + "C1", "1CCD" + b2 + slotHex + "C1", kQuery}));
    QCOMPARE(fx->sim.block(headerIndex), header);
    QCOMPARE(fx->sim.block(headerIndex + 1), slotHex);
}

void TestCardFlows::slotsKeptFromTheCard_data()
{
    QTest::addColumn<bool>("blank");
    QTest::addColumn<QString>("cardSlots");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("written");

    // Slots 1 and 3 stay byte for byte; byte 15 of the card is not carried over.
    QTest::newRow("slot 2 between two kept slots")
        << false << "11223344" "00000000" "99AABBCC" "01007F" "EE" << 1
        << "11223344" "00000001" "99AABBCC" "010F7F" "00";
    // The blank reply's filler (FF here) would grant floors nobody chose.
    QTest::newRow("blank card gets empty slots")
        << true << QString() << 1 << "00000000" "00000001" "00000000" "000F00" "00";
}

void TestCardFlows::slotsKeptFromTheCard()
{
    QFETCH(bool, blank);
    QFETCH(QString, cardSlots);
    QFETCH(int, slot);
    QFETCH(QString, written);

    auto fx = startStation();
    QVERIFY(fx);
    // The fault applies only to replies to frames starting with 1CAB. The read answers as a blank
    // card while the rest of the exchange runs normally.
    if (blank)
        fx->sim.setFault(Fault::BlankFiller, QStringLiteral("1CAB"));
    else
        putCard(*fx, headerOf("00", "1703150C1E", "0BB8"), cardSlots);
    // Uses slot index 1, code 11110000 and port 32. In the expected block, slot 2's four bytes
    // become 00000001 and its code byte becomes 0F.
    setRide(*fx, "11110000", {32}, slot, true, "3000");

    fx->click("WriteCardButton");

    QCOMPARE(fx->dialogs->log(), QStringList{kWriteOk});
    // Only block 2 is compared. The header is covered by rideCardBlocks; here the point is what
    // the slots read from the card contribute.
    QCOMPARE(fx->sim.block(2), written);
}

void TestCardFlows::rideCardOutcomes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("cardPresent");
    QTest::addColumn<QString>("faultPrefix");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("requests");   // first six digits of every frame sent

    // ok is a valid elevator code, reused by every row that must get past validation to reach the
    // reader.
    const QString ok = "10000000";
    const QString none;
    const QStringList nothing;
    const QString codeBox = s("制作卡片|电梯码输入错误!");
    const QString countBox = s("制作卡片|乘梯次数需为0到65535之间的整数!");
    // all is the full prefix sequence of a write up to the slot block. Each row appends its
    // closing frame: the verify frame after a failure, or the card query after a success.
    const QStringList all{"1CEF03", "1CAB01", "1CEF04", "1CCD01", "1CCD02"};
    // A failed step asks the reader whether it is still there (1CEF01): it is,
    // so the failure is the step's own. A success asks the card's number again.
    const QString verify = "1CEF01";

    // With no card, the query is answered as empty. The flow then sends the verify frame at once
    // and never reads.
    QTest::newRow("no card") << ok << "3000" << false << none << Fault::None
                             << QStringList{kNoCard} << QStringList{"1CEF03", verify};
    // An unanswered read and a read whose second frame arrives too late give different boxes: a
    // system error in the first case, a request to retry in the second.
    QTest::newRow("read unanswered") << ok << "3000" << true << "1CAB" << Fault::NoAnswer
                                     << QStringList{s("信息:|系统错误!")} << QStringList{"1CEF03", "1CAB01", verify};
    QTest::newRow("second read frame missing") << ok << "3000" << true << "1CAB" << Fault::SplitReply
                                               << QStringList{s("信息:|读取失败!请重试!")}
                                               << QStringList{"1CEF03", "1CAB01", verify};
    // The error codes name the failing step: 301 for the clear, 201 for the header write and 202
    // for the slot write. Each row expects nothing after its failed frame except the verify frame.
    QTest::newRow("301 clear unconfirmed") << ok << "3000" << true << "1CEF04" << Fault::NoAnswer
                                           << QStringList{s("制作卡片|制作卡片失败!错误码:301")}
                                           << QStringList{"1CEF03", "1CAB01", "1CEF04", verify};
    QTest::newRow("201 header echo differs") << ok << "3000" << true << "1CCD01" << Fault::WrongEchoDigit
                                             << QStringList{s("制作卡片|制作卡片失败!错误码:201")}
                                             << QStringList{"1CEF03", "1CAB01", "1CEF04", "1CCD01", verify};
    QTest::newRow("202 slot echo differs") << ok << "3000" << true << "1CCD02" << Fault::WrongEchoDigit
                                           << QStringList{s("制作卡片|制作卡片失败!错误码:202")} << all + QStringList{verify};
    // A write echo split into pieces that all arrive in time still counts as the echo, so the flow
    // succeeds.
    QTest::newRow("reply in pieces still counts") << ok << "3000" << true << "1CCD02" << Fault::SplitReply
                                                  << QStringList{kWriteOk} << all + QStringList{"1CEF03"};
    // Echoed after the usual wait but before anything else was sent: written.
    QTest::newRow("late echo still counts") << ok << "3000" << true << "1CCD" << Fault::LateReply
                                            << QStringList{kWriteOk} << all + QStringList{"1CEF03"};
    // Refused before anything is sent.
    QTest::newRow("code empty") << "" << "3000" << true << none << Fault::None << QStringList{codeBox} << nothing;
    // Seven characters, the all-zero general code and a digit other than 0 or 1 are each refused.
    // nothing means not even the card query goes out.
    QTest::newRow("code 7 characters") << "1000000" << "3000" << true << none << Fault::None << QStringList{codeBox} << nothing;
    QTest::newRow("code general") << "00000000" << "3000" << true << none << Fault::None << QStringList{codeBox} << nothing;
    QTest::newRow("code digit 2") << "10000002" << "3000" << true << none << Fault::None << QStringList{codeBox} << nothing;
    // 65536 is one above the range. -1, empty text and a number beyond any 64-bit integer are
    // refused the same way, and no frame is sent.
    QTest::newRow("count 65536") << ok << "65536" << true << none << Fault::None << QStringList{countBox} << nothing;
    QTest::newRow("count -1") << ok << "-1" << true << none << Fault::None << QStringList{countBox} << nothing;
    QTest::newRow("count empty") << ok << "" << true << none << Fault::None << QStringList{countBox} << nothing;
    QTest::newRow("count huge") << ok << "99999999999999999999999" << true << none << Fault::None
                                << QStringList{countBox} << nothing;
}

void TestCardFlows::rideCardOutcomes()
{
    QFETCH(QString, code);
    QFETCH(QString, count);
    QFETCH(bool, cardPresent);
    QFETCH(QString, faultPrefix);
    QFETCH(Fault, fault);
    QFETCH(QStringList, log);
    QFETCH(QStringList, requests);

    auto fx = startStation();
    QVERIFY(fx);
    // Every row starts from a card holding a count-3000 header and slots filled with 80 bytes, so
    // the read steps have real data to return.
    putCard(*fx, headerOf("00", "1703150C1E", "0BB8"), QStringLiteral("80").repeated(16));
    fx->sim.setCardPresent(cardPresent);
    // Only the split read needs the late second piece. The split slot-write row is expected to
    // succeed, so it keeps the simulator's ordinary split.
    if (fault == Fault::SplitReply && faultPrefix == QLatin1String("1CAB"))
        fx->sim.setSplitPieces({20}, 1500);   // the second frame comes after the wait
    // A fault acts only on frames beginning with faultPrefix. Rows with None leave the simulator
    // answering everything.
    if (fault != Fault::None)
        fx->sim.setFault(fault, faultPrefix);
    setRide(*fx, code, {1}, 0, true, count);

    fx->click("WriteCardButton");

    QCOMPARE(fx->dialogs->log(), log);
    QCOMPARE(prefixes(fx->sim.receivedFrames()), requests);
}

void TestCardFlows::withoutReader()
{
    FormFixture::Options options;
    // Without a reader, startStation skips waiting for the connection. Each of the four buttons,
    // pressed in turn, must give the same no-reader box and nothing else.
    options.withReader = false;
    auto fx = startStation(options);
    QVERIFY(fx);
    setRide(*fx, "10000000", {1}, 0, true, "3000");
    const QString noReader = s("制作卡片|读写器没有连接!");

    fx->click("WriteCardButton");
    fx->click("ReadCardButton");
    fx->click("MakeFunctionCardButton");
    fx->click("ClearCardButton");

    QCOMPARE(fx->dialogs->log(), (QStringList{noReader, noReader, noReader, noReader}));
}

void TestCardFlows::generalRideCard()
{
    auto fx = startStation();
    QVERIFY(fx);
    // Slot index 2 and ports 1 and 3 are chosen. As the checks below show, the general card still
    // writes the ports into slot 1 (A0 in block 2) and resets the slot combo to 0.
    setRide(*fx, "", {1, 3}, 2, true, "3000");   // the code box plays no part
    // Function selection 3 makes the general ride card from the same ride controls.
    fx->form->FunctionCardCombo->setCurrentIndex(3);

    fx->click("MakeFunctionCardButton");

    QCOMPARE(fx->dialogs->log(), QStringList{kWriteOk});
    QCOMPARE(fx->form->RideInfoSlotCombo->currentIndex(), 0);
    QCOMPARE(prefixes(fx->sim.receivedFrames()),
             (QStringList{"1CEF03", "1CAB01", "1CEF04", "1CCD01", "1CCD02", "1CEF03"}));
    // The header is identical to an ordinary count-3000 ride card. What marks the card as general
    // is the slot block alone: slot 1 set to A0000000 and every other byte zero.
    QCOMPARE(fx->sim.block(1), "001703150C1E0BB8000012B7" + kMarker);
    QCOMPARE(fx->sim.block(2), QStringLiteral("A0000000000000000000000000000000"));

    // Read back, it is reported as the general card it is.
    fx->dialogs->clear();
    fx->click("ReadCardButton");
    const QStringList log = fx->dialogs->log();
    QCOMPARE(log.size(), 1);
    const QString report = s("卡片信息|卡片类型:[乘梯卡]\r\n卡片乘梯次数:3000\r\n") + kLine32
                           + s("\r\n可乘坐所有符合密码的电梯!\r\n发卡记录:");
    // Only the start and the end of the report are checked, because the issuance text between them
    // comes from the journal entry just made.
    QVERIFY2(log[0].startsWith(report) && log[0].endsWith(s(" 通用乘梯卡")), qPrintable(log[0]));

    // Its count is checked like an ordinary card's, before the card is asked for.
    fx->dialogs->clear();
    fx->sim.clearLog();
    // 70000 is above 65535. The refusal must come before any frame, which is why the frame log was
    // cleared just before.
    fx->form->RideCountEdit->setText("70000");
    fx->click("MakeFunctionCardButton");
    QCOMPARE(fx->dialogs->log(), QStringList{s("制作卡片|乘梯次数需为0到65535之间的整数!")});
    QVERIFY(fx->sim.receivedFrames().isEmpty());
}

void TestCardFlows::cardReport_data()
{
    QTest::addColumn<bool>("blank");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("slotHex");
    QTest::addColumn<QString>("faultPrefix");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("log");

    const QString none;
    const QString cap = s("卡片信息|");
    const QString line = kLine56 + kCrLf;
    // Slot 1: code 01 (two elevators), X1 X3; slot 2: code 05 (none), X32; slot 3 empty.
    const QString threeSlots = "A0000000" "00000001" "00000000" "010500" "00";
    // In the expected slot section, each slot sits between 56-dash lines. The slot's matching
    // elevators are listed by sequence number, then the slot's code after "->", then its ports
    // joined by " , ".
    const QString floors = line + s("1. A楼 - 1单元 - 西梯\r\n2. B楼 - 2单元 - 东梯\r\n")
                           + " -> 10000000\r\nX1 , X3\r\n" + line + " -> 10100000\r\nX32\r\n" + line
                           + " -> 00000000\r\n\r\n" + line;

    QTest::newRow("ride card by count") << false << headerOf("00", "1703150C1E", "0BB8") << threeSlots << none
                                        << Fault::None
                                        << QStringList{cap + s("卡片类型:乘梯卡\r\n卡片乘梯次数:3000\r\n卡片可乘楼层:\r\n") + floors};
    // The date bytes 1905070905 read back as 2025/5/7 9:5:00. 0x19 is 25, added to 2000; fields
    // are printed without leading zeros, and the seconds as 00.
    QTest::newRow("ride card by date") << false << headerOf("00", "1905070905", "0000") << threeSlots << none
                                       << Fault::None
                                       << QStringList{cap + s("卡片类型:乘梯卡\r\n卡片时间:2025/5/7 9:5:00\r\n卡片可乘楼层:\r\n") + floors};
    // An empty slot 1 is no general card: the slots are reported one by one.
    QTest::newRow("empty slot 1") << false << headerOf("00", "1703150C1E", "0BB8")
                                  << "00000000" "80000000" "00000000" "000100" "00" << none << Fault::None
                                  << QStringList{cap + s("卡片类型:乘梯卡\r\n卡片乘梯次数:3000\r\n卡片可乘楼层:\r\n") + line
                                                 + " -> 00000000\r\n\r\n" + line
                                                 + s("1. A楼 - 1单元 - 西梯\r\n2. B楼 - 2单元 - 东梯\r\n")
                                                 + " -> 10000000\r\nX1\r\n" + line + " -> 00000000\r\n\r\n" + line};
    // Slot 1 holding a port mask while the other slots and their code bytes are zero reads as a
    // general card. A by-date general card gets the date-limited description.
    QTest::newRow("general card by date") << false << headerOf("00", "1905070905", "0000")
                                          << "80000000" "00000000" "00000000" "000000" "00" << none << Fault::None
                                          << QStringList{cap + s("卡片类型:[乘梯卡]\r\n卡片时间:2025/5/7 9:5:00\r\n") + kLine32
                                                         + s("\r\n在指定日期前,可乘坐所有符合密码的电梯!")};
    // The first header byte tells the kinds apart: 10 time sync, 20 enable swipe, 30 disable swipe
    // and 70 set password. Their slots never appear in the box.
    QTest::newRow("time sync") << false << headerOf("10", "1905070905", "FFFE") << threeSlots << none << Fault::None
                               << QStringList{cap + s("卡片类型:[校时卡]\r\n卡片时间:2025/5/7 9:5:00\r\n") + kLine32
                                              + s("\r\n用于校准电梯时间")};
    QTest::newRow("enable swipe") << false << headerOf("20", "1704100E1B", "FFFE") << threeSlots << none << Fault::None
                                  << QStringList{cap + s("卡片类型:[启用刷卡功能]\r\n") + kLine32 + s("\r\n电梯需要刷卡才能乘坐")};
    QTest::newRow("disable swipe") << false << headerOf("30", "1704100E1B", "FFFE") << threeSlots << none << Fault::None
                                   << QStringList{cap + s("卡片类型:[取消刷卡乘梯限制]\r\n") + kLine32
                                                  + s("\r\n电梯不需要刷卡,所有人都可以乘坐")};
    QTest::newRow("set password") << false << headerOf("70", "1704100E1B", "FFFE") << threeSlots << none << Fault::None
                                  << QStringList{cap + s("卡片类型:[设定密码]\r\n") + kLine32
                                                 + s("\r\n1.将密码写入电梯,制作的卡片密码必需与电梯密码一致才能乘梯.\r\n"
                                                     "2.刷入设定密码卡片后,两秒内连按3下消防短接按钮可强制设定密码")};
    // Kinds 40, 6F and 71 produce no box at all, so the expected log is empty.
    QTest::newRow("debug on: no box") << false << headerOf("40", "1704100E1B", "FFFE") << threeSlots << none
                                      << Fault::None << QStringList{};
    QTest::newRow("blacklist: no box") << false << headerOf("6F", "1704100E1B", "FFFE") << threeSlots << none
                                       << Fault::None << QStringList{};
    QTest::newRow("unknown: no box") << false << headerOf("71", "1704100E1B", "FFFE") << threeSlots << none
                                     << Fault::None << QStringList{};
    // A blank card gives its own box. It gets no issuance line, because only boxes with the
    // card-info caption have one appended in cardReport.
    QTest::newRow("blank card") << true << QString() << QString() << none << Fault::None
                                << QStringList{s("信息:|此为空白卡片!")};
    QTest::newRow("read unanswered") << false << headerOf("10", "1905070905", "FFFE") << threeSlots << "1CAB"
                                     << Fault::NoAnswer << QStringList{s("信息:|系统错误!")};
    QTest::newRow("second frame missing") << false << headerOf("10", "1905070905", "FFFE") << threeSlots << "1CAB"
                                          << Fault::SplitReply << QStringList{s("信息:|读取失败!请重试!")};
    // A query with no answer is reported as no card, the same box as an empty reader.
    QTest::newRow("no card") << false << headerOf("10", "1905070905", "FFFE") << threeSlots << "1CEF03"
                             << Fault::NoAnswer << QStringList{kNoCard};
}

void TestCardFlows::cardReport()
{
    QFETCH(bool, blank);
    QFETCH(QString, header);
    QFETCH(QString, slotHex);
    QFETCH(QString, faultPrefix);
    QFETCH(Fault, fault);
    QFETCH(QStringList, log);

    auto fx = startStation();
    QVERIFY(fx);
    // Inserted out of order: the report lists them by sequence number.
    QVERIFY(fx->addElevator(2, s("B楼"), s("2单元"), s("东梯"), "10000000", "1,2,3"));
    QVERIFY(fx->addElevator(1, s("A楼"), s("1单元"), s("西梯"), "10000000", "1,2,3"));
    // Elevator 3 has a different code from elevators 1 and 2, so it stays out of slot 1's list in
    // the expected report.
    QVERIFY(fx->addElevator(3, s("C楼"), s("3单元"), s("北梯"), "01000000", "1,2,3"));
    if (!blank)
        putCard(*fx, header, slotHex);
    // Every split fault in this table is on the read, so the second piece is always made to come
    // late.
    if (fault == Fault::SplitReply)
        fx->sim.setSplitPieces({20}, 1500);
    if (fault != Fault::None)
        fx->sim.setFault(fault, faultPrefix);

    fx->click("ReadCardButton");

    // A report ends with the card's issuance; this card was never issued here.
    QStringList expected = log;
    // The issuance line is added only to card-info boxes. Error boxes and the blank-card box are
    // compared exactly as listed.
    for (QString& box : expected)
        if (box.startsWith(s("卡片信息|")))
            box += s("\r\n发卡记录:无");
    QCOMPARE(fx->dialogs->log(), expected);
    // Reading writes nothing.
    for (const QString& frame : fx->sim.receivedFrames())
        QVERIFY2(!frame.startsWith(QLatin1String("1CCD")) && !frame.startsWith(QLatin1String("1CEF04")),
                 qPrintable(frame));
}

void TestCardFlows::functionCards_data()
{
    QTest::addColumn<int>("selection");
    QTest::addColumn<QString>("faultPrefix");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("block1");

    // 211 is the failure code of a function-card write, whether the echo was wrong or missing.
    const QString failed = s("制作卡片|制作卡片失败!错误码:211");
    // untouched is the block-1 content that functionCards loads. It stays on the card whenever the
    // write never reached it.
    const QString untouched = QStringLiteral("AB").repeated(16);
    // Selection 1 writes kind 20 and selection 2 kind 30, with date bytes 1704100E1B and count
    // FFFE.
    QTest::newRow("enable swipe") << 1 << QString() << Fault::None << QStringList{kWriteOk}
                                  << "201704100E1BFFFE000012B7" + kMarker;
    QTest::newRow("disable swipe") << 2 << QString() << Fault::None << QStringList{kWriteOk}
                                   << "301704100E1BFFFE000012B7" + kMarker;
    // With a wrong echo digit, the simulator still stores the block. The card therefore holds the
    // new header even though the station reports failure.
    QTest::newRow("211 echo differs") << 1 << "1CCD01" << Fault::WrongEchoDigit << QStringList{failed}
                                      << "201704100E1BFFFE000012B7" + kMarker;
    QTest::newRow("211 no echo") << 2 << "1CCD01" << Fault::NoAnswer << QStringList{failed} << untouched;
    QTest::newRow("no card") << 1 << "1CEF03" << Fault::NoAnswer << QStringList{kNoCard} << untouched;
}

void TestCardFlows::functionCards()
{
    QFETCH(int, selection);
    QFETCH(QString, faultPrefix);
    QFETCH(Fault, fault);
    QFETCH(QStringList, log);
    QFETCH(QString, block1);

    auto fx = startStation();
    QVERIFY(fx);
    // AB and CD fillers make any change to block 1 or block 2 show up.
    putCard(*fx, QStringLiteral("AB").repeated(16), QStringLiteral("CD").repeated(16));
    if (fault != Fault::None)
        fx->sim.setFault(fault, faultPrefix);
    fx->form->FunctionCardCombo->setCurrentIndex(selection);

    fx->click("MakeFunctionCardButton");

    QCOMPARE(fx->dialogs->log(), log);
    QCOMPARE(fx->sim.block(1), block1);
    // Written without reading or clearing, and the slots stay as they were.
    QVERIFY(!fx->sim.receivedFrames().contains(kRead));
    QVERIFY(!fx->sim.receivedFrames().contains(kClear));
    QCOMPARE(fx->sim.block(2), QStringLiteral("CD").repeated(16));
}

void TestCardFlows::timeSyncCardCarriesNow()
{
    auto fx = startStation();
    QVERIFY(fx);
    fx->form->FunctionCardCombo->setCurrentIndex(0);
    // Encodes a time the way the header does: years since 2000, month, day, hour and minute, each
    // as two upper-case hex digits. 2250-05-07 09:05 becomes FA05070905.
    auto dateBytes = [](const QDateTime& t) {
        return QStringLiteral("%1%2%3%4%5")
            .arg(t.date().year() - 2000, 2, 16, QLatin1Char('0')).arg(t.date().month(), 2, 16, QLatin1Char('0'))
            .arg(t.date().day(), 2, 16, QLatin1Char('0')).arg(t.time().hour(), 2, 16, QLatin1Char('0'))
            .arg(t.time().minute(), 2, 16, QLatin1Char('0')).toUpper();
    };
    // The time is taken on both sides of the click. If the minute turns during the write, the card
    // may carry either value, so both are accepted.
    const QString before = dateBytes(QDateTime::currentDateTime());
    fx->click("MakeFunctionCardButton");
    const QString after = dateBytes(QDateTime::currentDateTime());

    QCOMPARE(fx->dialogs->log(), QStringList{kWriteOk});
    const QString block = fx->sim.block(1);
    QVERIFY2(block == "10" + before + "FFFE000012B7" + kMarker || block == "10" + after + "FFFE000012B7" + kMarker,
             qPrintable(block));
}

void TestCardFlows::setPasswordBytesCarryOver()
{
    auto fx = startStation();
    QVERIFY(fx);
    // Scripts one set-password run: the warning is confirmed, then the old code, the new code and
    // its repeat are typed. Selection 4 is the set-password card; block 1 is returned for
    // comparison.
    auto setPassword = [&] {
        fx->dialogs->yesNoAnswers = {Dialogs::Answer::Ok};
        fx->dialogs->inputAnswers = {QStringLiteral("12345678"), QStringLiteral("59061739"),
                                     QStringLiteral("59061739")};
        fx->form->FunctionCardCombo->setCurrentIndex(4);
        fx->click("MakeFunctionCardButton");
        return fx->sim.block(1);
    };
    auto enableSwipe = [&] {
        fx->form->FunctionCardCombo->setCurrentIndex(1);
        fx->click("MakeFunctionCardButton");
        return fx->sim.block(1);
    };

    // Old 12345678 -> 77 27, new 59061739 (0x38535EB, last six 8535EB) -> D8 97,
    // neither mixed with the card number.
    const QString first = setPassword();
    QCOMPARE(first, "701704100E1BFFFE7727D897" + kMarker);
    // A different card number leaves the set-password block unchanged, since its password bytes
    // are not mixed with the card number.
    fx->sim.setCardNumber(QStringLiteral("99887766"));
    QCOMPARE(setPassword(), first);

    // Later function cards keep bytes 8..9 and use the new code, mixed with
    // card 99887766: D+9 -> 6, 8+8 -> 0, (9+7 -> 0) + 6 -> 6: 60 67.
    QCOMPARE(enableSwipe(), "201704100E1BFFFE77276067" + kMarker);

    // A ride card resets them, and the function card after it carries 00 00.
    setRide(*fx, "10000000", {1}, 0, true, "3000");
    fx->click("WriteCardButton");
    // mid(16, 4) takes hex digits 16 to 19, which are header bytes 8 and 9.
    QCOMPARE(fx->sim.block(1).mid(16, 4), QStringLiteral("0000"));
    QCOMPARE(enableSwipe(), "201704100E1BFFFE00006067" + kMarker);
    // Five successes: two set-password cards, two enable-swipe cards and one ride card.
    QCOMPARE(fx->dialogs->log().count(kWriteOk), 5);
}

void TestCardFlows::campusCodeChange_data()
{
    QTest::addColumn<bool>("goOn");            // the warning answered 确定
    QTest::addColumn<QStringList>("inputs");   // "<cancel>" cancels the dialog
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("boxes");    // after the warning and the inputs
    QTest::addColumn<QString>("codeAfter");

    const QStringList notDigits{s("信息:|园区码只能是1到8位数字")};
    QTest::newRow("eight digits accepted") << true << QStringList{"1", "87654321", "87654321"} << Fault::None
                                           << QStringList{kWriteOk} << "87654321";
    QTest::newRow("one digit accepted") << true << QStringList{"1", "0", "0"} << Fault::None
                                        << QStringList{kWriteOk} << "0";
    // These rows stop after the second input, so at most two input dialogs appear before the
    // refusal box.
    QTest::newRow("nine characters refused") << true << QStringList{"1", "876543210"} << Fault::None
                                             << QStringList{s("信息:|园区码长度需小于8位")} << "12345678";
    QTest::newRow("letters refused") << true << QStringList{"1", "abc"} << Fault::None << notDigits << "12345678";
    QTest::newRow("digits and a blank refused") << true << QStringList{"1", "1234 567"} << Fault::None << notDigits
                                                << "12345678";
    // Full-width digits are not ASCII digits and are refused like letters.
    QTest::newRow("full-width digits refused") << true << QStringList{"1", "１２３"} << Fault::None << notDigits
                                               << "12345678";
    QTest::newRow("empty refused") << true << QStringList{"1", ""} << Fault::None << notDigits << "12345678";
    QTest::newRow("second typing differs") << true << QStringList{"1", "87654321", "87654312"} << Fault::None
                                           << QStringList{s("信息:|两次输入的园区码不一致,园区码未修改")} << "12345678";
    // Cancelling the warning ends the flow with no input dialog and no box.
    QTest::newRow("warning cancelled") << false << QStringList{} << Fault::None << QStringList{} << "12345678";
    QTest::newRow("first dialog cancelled") << true << QStringList{"<cancel>"} << Fault::None << QStringList{}
                                            << "12345678";
    QTest::newRow("second dialog cancelled") << true << QStringList{"1", "<cancel>"} << Fault::None
                                             << QStringList{} << "12345678";
    QTest::newRow("second typing cancelled") << true << QStringList{"1", "87654321", "<cancel>"} << Fault::None
                                             << QStringList{} << "12345678";
    // A failed write must leave the old code both in the form and in the settings file.
    QTest::newRow("211 keeps the old code") << true << QStringList{"1", "87654321", "87654321"}
                                            << Fault::WrongEchoDigit
                                            << QStringList{s("制作卡片|制作卡片失败!错误码:211")} << "12345678";
}

// The factory code shown as a hint is a password: a site may set its own.
void TestCardFlows::factoryCampusCodeFromSettings()
{
    FormFixture::Options options;
    // The settings are given as INI text: sector 0, the card password, and a factory campus code
    // that the first input dialog must show as its hint.
    options.settings = QByteArray("[系统设置]\n存取扇区=0\n卡片密码=12345678\n默认园区码=24681357\n");
    auto fx = startStation(options);
    QVERIFY(fx);
    fx->dialogs->yesNoAnswers = {Dialogs::Answer::Ok};
    fx->form->FunctionCardCombo->setCurrentIndex(4);
    fx->click("MakeFunctionCardButton");   // the first input is cancelled (unscripted)
    const QList<ShownDialog>& shown = fx->dialogs->shown;
    // shown[0] is the warning and shown[1] the old-code input, whose text carries the hint.
    QVERIFY(shown.size() >= 2 && shown[1].isInput);
    QCOMPARE(shown[1].text, s("默认园区码:24681357\r\n强制写入园区码方法:刷入设定园区码卡片后,5秒内按下消防按钮可强制设定园区码."));
    // No frame containing 1CCD means no card write was tried after the cancel.
    QCOMPARE(fx->sim.receivedFrames().filter(QStringLiteral("1CCD")), QStringList());
}

void TestCardFlows::campusCodeChange()
{
    QFETCH(bool, goOn);
    QFETCH(QStringList, inputs);
    QFETCH(Fault, fault);
    QFETCH(QStringList, boxes);
    QFETCH(QString, codeAfter);

    auto fx = startStation();
    QVERIFY(fx);
    // One yes/no answer is scripted. An input answer of std::nullopt acts as pressing cancel.
    fx->dialogs->yesNoAnswers = {goOn ? Dialogs::Answer::Ok : Dialogs::Answer::Cancel};
    for (const QString& in : inputs)
        fx->dialogs->inputAnswers.append(in == QLatin1String("<cancel>") ? std::nullopt : std::optional<QString>(in));
    if (fault != Fault::None)
        fx->sim.setFault(fault, QStringLiteral("1CCD"));
    // The settings file bytes are kept, so that a kept code can be checked to leave the file
    // unchanged byte for byte.
    const QByteArray fileBefore = fx->dir.readFile(QStringLiteral("tk_config.ini"));
    fx->form->FunctionCardCombo->setCurrentIndex(4);

    fx->click("MakeFunctionCardButton");

    const QList<ShownDialog>& shown = fx->dialogs->shown;
    QVERIFY(shown.size() >= 1);
    QCOMPARE(shown[0].text, s("请注意:园区码一但修改,需要重新制作卡片.一般不建议修改."));
    QCOMPARE(shown[0].caption, s("信息:"));
    QCOMPARE(shown[0].icon, Dialogs::Icon::Warning);
    QCOMPARE(shown[0].buttons, Dialogs::Buttons::OkCancel);
    // When the warning is cancelled only the warning appears; going on always shows at least the
    // old-code input.
    QCOMPARE(shown.size() == 1, !goOn);
    if (goOn) {
        QVERIFY(shown[1].isInput);
        QCOMPARE(shown[1].caption, s("请输入原园区码:"));
        QCOMPARE(shown[1].text, s("默认园区码:59061739\r\n强制写入园区码方法:刷入设定园区码卡片后,5秒内按下消防按钮可强制设定园区码."));
        // The old-code dialog is prefilled with the current code 12345678. The two new-code
        // dialogs start empty.
        QCOMPARE(shown[1].initialText, QStringLiteral("12345678"));
        if (inputs.size() > 1) {
            QVERIFY(shown.size() >= 3 && shown[2].isInput);
            QCOMPARE(shown[2].caption, s("请输入新园区码:"));
            QCOMPARE(shown[2].text, s("小于8位的数字"));
            QCOMPARE(shown[2].initialText, QString());
        }
        if (inputs.size() > 2) {
            QVERIFY(shown.size() >= 4 && shown[3].isInput);
            QCOMPARE(shown[3].caption, s("请再次输入新园区码:"));
            QCOMPARE(shown[3].initialText, QString());
        }
    }
    // The dialog log holds one entry for the warning and one for each scripted input. Skipping 1 +
    // inputs.size() entries leaves only the boxes shown afterwards.
    QCOMPARE(fx->dialogs->log().mid(1 + inputs.size()), boxes);
    // An empty unscripted list means every dialog the flow opened had a scripted answer.
    QVERIFY(fx->dialogs->unscripted.isEmpty());

    QCOMPARE(fx->form->CampusCode, codeAfter);
    // The code is read back from the settings directory, so it must have been saved and not only
    // held by the form.
    QCOMPARE(AppSettings(fx->dir.path()).read(s("卡片密码"), QString()), codeAfter);
    if (codeAfter == QLatin1String("12345678"))
        QCOMPARE(fx->dir.readFile(QStringLiteral("tk_config.ini")), fileBefore);
    // Every question comes before the first frame: nothing at all goes to the
    // reader for a cancelled or refused code.
    if (codeAfter == QLatin1String("12345678") && fault == Fault::None)
        QCOMPARE(fx->sim.receivedFrames(), QStringList{});
}

void TestCardFlows::clearCard_data()
{
    QTest::addColumn<bool>("cardPresent");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("box");

    const QString failed = s("信息:|清除失败!请检查卡片.");
    QTest::newRow("cleared") << true << Fault::None << s("信息:|清除成功!");
    // No card, no answer and a wrong echo all give the same failure box.
    QTest::newRow("no card") << false << Fault::None << failed;
    QTest::newRow("no answer") << true << Fault::NoAnswer << failed;
    QTest::newRow("other answer") << true << Fault::WrongEchoDigit << failed;
}

void TestCardFlows::clearCard()
{
    QFETCH(bool, cardPresent);
    QFETCH(Fault, fault);
    QFETCH(QString, box);

    auto fx = startStation();
    QVERIFY(fx);
    putCard(*fx, headerOf("00", "1703150C1E", "0BB8"), QStringLiteral("80").repeated(16));
    fx->sim.setCardPresent(cardPresent);
    if (fault != Fault::None)
        fx->sim.setFault(fault, QStringLiteral("1CEF04"));
    // This copy of the form's card data is taken before the click. The clear must leave the form's
    // header block as it was.
    const CardPayload before = fx->form->card;

    fx->click("ClearCardButton");

    QCOMPARE(fx->dialogs->log(), QStringList{box});
    // The card's number is asked first, for the record of the clear, and the
    // clear goes out even when no card answered (the reader did).
    QCOMPARE(fx->sim.receivedFrames().value(0), kQuery);
    QVERIFY(fx->sim.receivedFrames().contains(kClear));
    QCOMPARE(blockHex(fx->form->card.HeaderBlock), blockHex(before.HeaderBlock));
}

void TestCardFlows::closingWindowShowsNoBox_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<int>("selection");
    QTest::addColumn<QString>("faultPrefix");

    // Each row stalls a different step by leaving exactly one frame unanswered.
    QTest::newRow("card query") << QByteArray("WriteCardButton") << 0 << "1CEF03";
    QTest::newRow("ride card read") << QByteArray("WriteCardButton") << 0 << "1CAB";
    QTest::newRow("ride card write") << QByteArray("WriteCardButton") << 0 << "1CCD02";
    QTest::newRow("report read") << QByteArray("ReadCardButton") << 0 << "1CAB";
    QTest::newRow("function card write") << QByteArray("MakeFunctionCardButton") << 1 << "1CCD01";
    QTest::newRow("clear") << QByteArray("ClearCardButton") << 0 << "1CEF04";
}

void TestCardFlows::closingWindowShowsNoBox()
{
    QFETCH(QByteArray, button);
    QFETCH(int, selection);
    QFETCH(QString, faultPrefix);

    auto fx = startStation();
    QVERIFY(fx);
    setRide(*fx, "10000000", {1}, 0, true, "3000");
    fx->form->FunctionCardCombo->setCurrentIndex(selection);
    fx->sim.setFault(Fault::NoAnswer, faultPrefix);
    // The wait that never gets its answer is cut short as the window closes.
    ReaderStation* link = &fx->form->reader();
    // link is the context object, so the connection goes away with the station. The lambda arms a
    // 50 ms abort only for the stalled frame, which means the abort lands while the flow waits for
    // that answer.
    connect(&fx->sim, &ReaderSimulator::frameReceived, link, [link, faultPrefix](const QString& frame) {
        if (frame.startsWith(faultPrefix))
            QTimer::singleShot(50, link, [link] { link->abortWaits(); });
    });

    fx->click(button.constData());

    // An aborted wait must end the flow silently, with no box of any kind.
    QVERIFY(fx->form->reader().isAborted());
    QCOMPARE(fx->dialogs->log(), QStringList{});
}

// With a reader that answers late, the operator keeps typing while the card
// is made: the card gets what the controls held at the click, the window keeps
// running its timers, and the card buttons are off until the outcome.
void TestCardFlows::retypingDuringACardChangesNothing()
{
    auto fx = startStation();
    QVERIFY(fx);
    // Each reply is held back 350 ms, so the card operation spans several event-loop turns.
    fx->sim.setLateReplyMs(350);
    fx->sim.setFault(Fault::LateReply);
    setRide(*fx, "10000000", {1}, 0, true, "3000");

    int beatsWhileBusy = 0;
    QTimer beat;
    // Counts the 10 ms ticks that find a card operation running. More than ten such ticks shows
    // the event loop kept turning for over 100 ms of the operation.
    QObject::connect(&beat, &QTimer::timeout, [&] { beatsWhileBusy += fx->form->isCardOperationRunning(); });
    beat.start(10);
    // mouseClick is used instead of fx->click, so the test keeps running while the card is being
    // made.
    QTest::mouseClick(fx->form->WriteCardButton, Qt::LeftButton);
    QVERIFY(!fx->form->WriteCardButton->isEnabled());
    QTest::qWait(400);
    // Every control is changed to values that would be refused or written differently: empty code,
    // count 70000, slot 3, ports 5 and 6.
    fx->form->ElevatorCodeEdit->setText(QString());
    fx->form->RideCountEdit->setText(QStringLiteral("70000"));
    fx->form->RideInfoSlotCombo->setCurrentIndex(2);
    tickPorts(*fx, {5, 6});
    QVERIFY(fx->waitIdle());
    beat.stop();

    QVERIFY(fx->form->WriteCardButton->isEnabled());
    QCOMPARE(fx->dialogs->log(), QStringList{kWriteOk});
    // The card matches what the controls held at the click: code 10000000, port 1, slot 1, count
    // 3000.
    QCOMPARE(fx->sim.block(1), "001703150C1E0BB8000012B7" + kMarker);
    QCOMPARE(fx->sim.block(2), QStringLiteral("800000000000000000000000" "01000000"));
    QVERIFY(beatsWhileBusy > 10);
}

void TestCardFlows::lostReaderIsSearchedAgain()
{
    auto fx = startStation();
    QVERIFY(fx);
    // Calling the poll tick directly updates the status label without waiting for the timer.
    fx->form->onReaderPollTick();
    QVERIFY(fx->form->ReaderStatusLabel->text().endsWith(s("已连接！")));

    fx->sim.stop();   // the reader's line closes
    // QTRY_VERIFY waits until the station notices the closed line before the next poll tick.
    QTRY_VERIFY(!fx->form->reader().isConnected());
    fx->form->onReaderPollTick();
    QVERIFY(fx->form->ReaderStatusLabel->text().startsWith(s("验证")));

    setRide(*fx, "10000000", {1}, 0, true, "3000");
    fx->click("WriteCardButton");
    // With the link gone, the write is refused before anything is sent.
    QCOMPARE(fx->dialogs->log(), QStringList{s("制作卡片|读写器没有连接!")});
}

namespace {
// The header a ride card by count 3000 gets on a given card under campus code 12345678.
QString rideHeaderFor(const QString& cardHex)
{
    // Converts the card number's hex to four bytes: "A1B2C3D4" gives A1, B2, C3, D4. The string
    // needs at least eight hex digits.
    CardNumberBytes number{};
    const QByteArray b = QByteArray::fromHex(cardHex.toLatin1());
    for (int i = 0; i < 4; ++i)
        number[size_t(i)] = quint8(b.at(i));
    // Derives the two password bytes for this card under code 12345678. They go into header bytes
    // 10 and 11 as upper-case hex, just before the marker.
    const PasswordBytePair pw = derivePasswordBytes(QStringLiteral("12345678"), true, number);
    return QStringLiteral("001703150C1E0BB80000%1%2").arg(pw[0], 2, 16, QLatin1Char('0')).arg(pw[1], 2, 16, QLatin1Char('0')).toUpper()
           + kMarker;
}
// Writes are frames starting with 1CCD. A ride card takes two, header and slots, so n cards mean
// 2n writes.
int writesOf(FormFixture& fx) { return int(fx.sim.receivedFrames().filter(QRegularExpression("^1CCD")).size()); }
} // namespace

// One ride card onto a stack of cards: each new card once, a card left on the
// reader never twice, and nothing after the stop.
void TestCardFlows::batchWritesEachNewCardOnce()
{
    auto fx = startStation();
    QVERIFY(fx);
    setRide(*fx, "10000000", {1}, 0, true, "3000");
    fx->form->BatchCheck->setChecked(true);
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("A1B2C3D4")));

    // A card is taken away once its outcome is in: until then the card's
    // number is asked again, and another card there would be a swapped one.
    QSignalSpy made(fx->form.get(), &MainForm::cardOperationFinished);
    QTest::mouseClick(fx->form->WriteCardButton, Qt::LeftButton);
    QVERIFY(fx->form->isBatchRunning());
    QTRY_COMPARE_WITH_TIMEOUT(made.size(), 1, 5000);
    // Two writes means exactly one card was made, even though the card stayed on the reader until
    // the spy fired.
    QCOMPARE(writesOf(*fx), 2);
    const ReaderSimulator::Card a = fx->sim.card();

    // Taken away, then the next card: written once.
    fx->sim.setCardPresent(false);
    const int before = int(fx->sim.receivedFrames().size());
    // More than one new frame shows the batch keeps polling while the reader is empty, before the
    // next card is put down.
    QTRY_VERIFY(fx->sim.receivedFrames().size() > before + 1);   // polled while empty
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("B2C3D4E5")));
    fx->sim.setCardPresent(true);
    QTRY_COMPARE_WITH_TIMEOUT(made.size(), 2, 5000);
    QCOMPARE(writesOf(*fx), 4);
    const ReaderSimulator::Card b = fx->sim.card();

    // Swapped straight for another one: a new number is enough.
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("C3D4E5F6")));
    // The next card is swapped in without an empty poll between. A card number not seen before is
    // enough to start a third write.
    QTRY_COMPARE_WITH_TIMEOUT(made.size(), 3, 5000);
    QCOMPARE(writesOf(*fx), 6);
    const ReaderSimulator::Card c = fx->sim.card();

    // Left on the reader, it is asked about again and again but never rewritten.
    QTest::qWait(1000);
    QCOMPARE(writesOf(*fx), 6);
    // The batch window's counter shows the three cards made.
    QCOMPARE(fx->form->batchWindow()->CountLabel->text(), s("已制作 3 张"));
    QVERIFY(fx->dialogs->shown.isEmpty());   // no box per card
    // The write button stays off for as long as the batch runs.
    QVERIFY(!fx->form->WriteCardButton->isEnabled());

    QTest::mouseClick(fx->form->batchWindow()->StopButton, Qt::LeftButton);
    QVERIFY(fx->waitIdle());
    // Stopping gives a single summary box with the made and failed counts and the stop reason; no
    // box appears per card.
    QCOMPARE(fx->dialogs->log(), QStringList{s("连续制卡|连续制卡结束:已制作 3 张,失败 0 张.\r\n结束原因:已按停止")});
    QVERIFY(!fx->form->BatchCheck->isChecked());
    // A new card after the stop must not be written: after 800 ms there are still six writes.
    fx->sim.setCard(ReaderSimulator::Card(QStringLiteral("D4E5F6A7")));
    QTest::qWait(800);
    QCOMPARE(writesOf(*fx), 6);
    QVERIFY(fx->form->WriteCardButton->isEnabled());

    const QString slotHex = QStringLiteral("800000000000000000000000" "01000000");
    for (const ReaderSimulator::Card& card : {a, b, c}) {
        // Each card's header carries password bytes derived from its own number, so no card gets a
        // header made for another one.
        QCOMPARE(card.blocks[1], rideHeaderFor(card.number));
        QCOMPARE(card.blocks[2], slotHex);
        // Each card of the batch is in the journal.
        const JournalLookup issued = fx->form->journal().lastSuccess(card.number);
        QVERIFY(issued.record);
        QCOMPARE(issued.record->headerBlock.value_or(QString()), card.blocks[1]);
    }
}

void TestCardFlows::batchEndsWhenTheReaderIsLost()
{
    auto fx = startStation();
    QVERIFY(fx);
    setRide(*fx, "10000000", {1}, 0, true, "3000");
    fx->form->BatchCheck->setChecked(true);
    // There is no card on the reader, so the batch only polls.
    fx->sim.setCardPresent(false);
    QTest::mouseClick(fx->form->WriteCardButton, Qt::LeftButton);
    QVERIFY(fx->form->isBatchRunning());
    // Lets the batch poll for a while before the line closes, so the loss happens mid-batch.
    QTest::qWait(400);
    fx->sim.stop();
    QVERIFY(fx->waitIdle());
    // Losing the reader ends the batch with nothing made; the summary gives the no-reader reason.
    QVERIFY(!fx->form->isBatchRunning());
    QCOMPARE(fx->dialogs->log(),
             QStringList{s("连续制卡|连续制卡结束:已制作 0 张,失败 0 张.\r\n结束原因:读写器没有连接!")});
}

// QTEST_MAIN creates the application object that the real window needs and runs every private slot
// in order.
QTEST_MAIN(TestCardFlows)
#include "tst_card_flows.moc"
