// Reading the elevator CSV file and choosing its lines, without a window.
#include <QBuffer>
#include <QStringEncoder>
#include <QTest>

#include "registry/csv_import.h"
#include "registry/elevator_limits.h"

namespace {

using Table = QList<QStringList>;

// Parallel lists, one entry per line read: its fields, the file line it began on, and whether the
// reader cut it at a limit.
struct Read {
    Table table;
    QList<int> lineNumbers;
    QList<bool> cut;
};

// The bytes read through a CsvReader, chunkSize bytes at a time.
Read readCsv(const QByteArray& bytes, qint64 chunkSize = 1 << 16, qsizetype fieldLimit = CsvReader::kNoLimit,
             qsizetype fieldsLimit = CsvReader::kNoLimit)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    CsvReader reader(buffer, fieldLimit, fieldsLimit);
    // Small chunk sizes split characters, CR LF pairs and quote runs between reads.
    reader.setChunkSize(chunkSize);
    Read read;
    CsvLine line;
    while (reader.next(line)) {
        QStringList fields;
        // The fields are QStringView, which owns nothing, so each one is copied before next()
        // reuses line.
        for (QStringView f : line.fields)
            fields << f.toString();
        read.table << fields;
        read.lineNumbers << line.lineNumber;
        read.cut << line.cut;
    }
    return read;
}

CsvPlan plan(const QByteArray& bytes, const QList<ElevatorRecord>& registered = {})
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // registered stands for the rows already in the register, which the plan checks lines against.
    return planCsvImport(buffer, registered);
}

QList<QPair<int, CsvSkipReason>> skipsOf(const CsvPlan& p)
{
    QList<QPair<int, CsvSkipReason>> skipped;
    for (const CsvSkip& s : p.report.skipped)
        skipped.append({s.lineNumber, s.reason});
    return skipped;
}

QStringList valuesOf(const ElevatorRecord& e)
{
    return {QString::number(e.sequence), e.building, e.unit, e.name, e.code, e.floors};
}

}  // namespace

class TestCsvRules : public QObject {
    Q_OBJECT
private slots:
    void cuttingIntoLinesAndFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Table>("table");
        QTest::addColumn<QList<int>>("lineNumbers");
        QTest::newRow("blank and white lines")
            << "a,b\r\n\r\n  \t \r\n\u3000\nc\n" << Table{{"a", "b"}, {"c"}} << QList<int>{1, 5};
        QTest::newRow("lone CR and LF each end a line")
            << "a\rb\nc\r\n\rd" << Table{{"a"}, {"b"}, {"c"}, {"d"}} << QList<int>{1, 2, 3, 5};
        // Fields are trimmed. The empty fields after y are dropped, while those between values
        // keep their place.
        QTest::newRow("empty fields keep their place, trailing ones go")
            << "1, ,,x,\t,y, ,\n1,3栋,,东梯,10000000,1" << Table{{"1", "", "", "x", "", "y"},
                                                            {"1", "3栋", "", "东梯", "10000000", "1"}}
            << QList<int>{1, 2};
        QTest::newRow("quoted comma kept")
            << "\"A, B\",'c'" << Table{{"A, B", "'c'"}} << QList<int>{1};
        QTest::newRow("quoted line breaks, doubled quote")
            << "1,\"x\r\ny\"\"z\ra\",2\n3" << Table{{"1", "x\r\ny\"z\ra", "2"}, {"3"}} << QList<int>{1, 4};
        // Blanks outside the quotes are trimmed, while those inside are kept.
        QTest::newRow("quoted empty and blanks kept, at the end too")
            << "1,\"\", \" a\u3000\" ,\"\"\"\",\"\"" << Table{{"1", "", " a\u3000", "\"", ""}} << QList<int>{1};
        QTest::newRow("a quote never closed is a character")
            << "\"东梯,1\n2,b" << Table{{"\"东梯", "1"}, {"2", "b"}} << QList<int>{1, 2};
        QTest::newRow("a quote inside a field is a character")
            << "a\"b,c" << Table{{"a\"b", "c"}} << QList<int>{1};
        // Text after the closing quote is appended once its blanks are trimmed, giving abc.
        QTest::newRow("text after a closing quote") << "\"ab\" c ,d" << Table{{"abc", "d"}} << QList<int>{1};
        // The six quotes read as an open, two doubled quotes and a close, which gives two quote
        // characters. The three on the last line never close, so all three stay as text.
        QTest::newRow("quotes closed by a run of three")
            << "\"a\"\"\",\"\"\"\"\"\"\n\"\"\"" << Table{{"a\"", "\"\""}, {"\"\"\""}} << QList<int>{1, 2};
        QTest::newRow("a quoted blank line is a line")
            << "\"\"\n \n\"\r\n\"" << Table{{""}, {"\r\n"}} << QList<int>{1, 3};
        QTest::newRow("separators only are a blank line")
            << ",,,\n , \t,\n1" << Table{{"1"}} << QList<int>{3};
        // U+FEFF is dropped only as the mark at the very start of the file.
        QTest::newRow("U+FEFF inside and at a line start stays")
            << "a\uFEFF\n\uFEFFb" << Table{{"a\uFEFF"}, {QStringLiteral("\uFEFFb")}} << QList<int>{1, 2};
        QTest::newRow("empty") << "" << Table{} << QList<int>{};
    }
    // Read whole and read in pieces of a few bytes (characters, CR LF pairs
    // and quote runs split between reads): the same lines.
    void cuttingIntoLinesAndFields()
    {
        QFETCH(QString, text);
        QFETCH(Table, table);
        QFETCH(QList<int>, lineNumbers);
        for (qint64 chunk : {qint64(1) << 16, qint64(1), qint64(2), qint64(5)}) {
            const Read read = readCsv(text.toUtf8(), chunk);
            QCOMPARE(read.table, table);
            QCOMPARE(read.lineNumbers, lineNumbers);
        }
    }

    void encodings()
    {
        // Includes a two-byte character, a character outside the BMP (a surrogate pair in UTF-16),
        // and U+FEFF at a line's end.
        const QString text = QStringLiteral("序号,楼号\r\n1,一号楼,\u00E9\U0001F600\uFEFF\r\n");
        const Table table{{"序号", "楼号"}, {"1", "一号楼", "\u00E9\U0001F600\uFEFF"}};
        const QByteArray utf8 = text.toUtf8();
        QStringEncoder toUtf16(QStringEncoder::Utf16LE);
        const QByteArray utf16 = QByteArray("\xFF\xFE", 2) + QByteArray(toUtf16(text));
        for (qint64 chunk : {qint64(1) << 16, qint64(1), qint64(3)}) {
            QCOMPARE(readCsv(utf8, chunk).table, table);
            QCOMPARE(readCsv("\xEF\xBB\xBF" + utf8, chunk).table, table);
            QCOMPARE(readCsv(utf16, chunk).table, table);
        }
        // Only a leading mark is skipped; a second one is text.
        QCOMPARE(readCsv("\xEF\xBB\xBF\xEF\xBB\xBF" "a").table, Table{{QStringLiteral("\uFEFFa")}});
        // UTF-16 without its mark is not recognised; a cut character is U+FFFD.
        QVERIFY(readCsv(utf16.mid(2)).table != table);
        // E4 B8 starts a three-byte UTF-8 sequence that the end of data cuts short.
        const Table cutShort = readCsv("a\xE4\xB8").table;
        QVERIFY(cutShort.size() == 1 && cutShort[0].size() == 1);
        QVERIFY(cutShort[0][0].startsWith(QStringLiteral("a\uFFFD")));
        // After the mark, a 00 is one code unit and the lone b is half of one, so it becomes
        // U+FFFD. The file is read one byte at a time.
        QCOMPARE(readCsv(QByteArray("\xFF\xFE" "a\x00" "b", 5), 1).table, Table{{"a\uFFFD"}});
    }

    // What a hostile file costs is bounded: a quote closed only far away is a
    // character, fields and lines over the limits are read past and marked.
    void limitsOfTheReader()
    {
        // The closing quote is 70,000 bytes away, so the opening quote stays a character and the
        // line ends at the next break.
        const QByteArray far = "\"a," + QByteArray(70000, 'x') + "\"\nb";
        const Read quote = readCsv(far);
        QCOMPARE(quote.table.size(), 2);
        QCOMPARE(quote.table[0][0], QStringLiteral("\"a"));
        QCOMPARE(quote.table[1], QStringList{"b"});

        // With a field limit of 10 and a fields limit of 4, the 2,000,000-character field keeps
        // its first 10 characters. The line of 5,000 commas keeps its first four empty fields,
        // because the 1,2,3 after them keeps it from being blank.
        const QByteArray big = "1," + QByteArray(2'000'000, 'n') + ",3\n" + QByteArray(5000, ',') + "1,2,3\n4";
        const Read cut = readCsv(big, 1 << 16, 10, 4);
        QCOMPARE(cut.table, (Table{{"1", "nnnnnnnnnn", "3"}, {"", "", "", ""}, {"4"}}));
        QCOMPARE(cut.cut, (QList<bool>{true, true, false}));
        QCOMPARE(cut.lineNumbers, (QList<int>{1, 2, 3}));
    }

    void choosingLines()
    {
        const QByteArray thirtyThree = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,"
                                       "27,28,29,30,31,32,33";
        const QByteArray text =
            "序号,楼号,单元,电梯名称,电梯码,有效楼层\n"                  // 1 header: passed over
            "1,1号楼,1单元,东梯,10000000,-1,1,2,3\n"                    // 2 taken
            "2,1号楼,1单元,西梯,00000000,1\n"                           // 3 all-zero code
            "3,1号楼,1单元,西梯,100000\n"                               // 4 taken: 00100000
            "5--,1号楼,1单元,西梯,01000000\n"                           // 5 bad sequence
            "4,1号楼,西梯,01000000\n"                                   // 6 four fields
            "12-3,2号楼,1单元,货梯,11000000\n"                          // 7 taken, by 9, no floors
            "9,2号楼,1单元,货梯,11000000,,,\n"                          // 8 same as 7
            "1,3栋,,东梯,10000000,1\n"                                  // 9 taken, no unit
            "7,3号楼,1单元,客梯,00100000,1\n"                           // 10 in the register
            "'); DROP TABLE kavrolin; --,1,1,1,10000000\n"              // 11 bad sequence
            "8,'=HYPERLINK(\"x\"),'-1F,''=1,01000001,'+1,-1,'@2\n"     // 12 taken, guards off
            "6,1号楼,1单元,东梯,1000000a\n"                             // 13 bad code
            "1,1号楼,1单元,高层,10000000," + thirtyThree + "\n"         // 14 33 floors
            "1,1号楼,1单元," + QByteArray(1001, 'x') + ",10000000\n"    // 15 1,001 characters
            "1,1号楼,1单元,东梯,0\n"                                    // 16 pads to all zero
            "1,1号楼,1单元,东梯,10000000,1," + QByteArray(3'000'000, '9') + "\n"   // 17 cut
            "2,1号楼,1单元,东梯,10000000,-1,1,2,3\n";                   // 18 taken: by differs
        const ElevatorRecord registered{0, "3号楼", "1单元", "客梯", "00100000", 7, "1"};
        const CsvPlan p = plan(text, {registered});

        const QList<QStringList> accepted = {
            {"1", "1号楼", "1单元", "东梯", "10000000", "-1,1,2,3"},
            {"3", "1号楼", "1单元", "西梯", "00100000", ""},
            {"9", "2号楼", "1单元", "货梯", "11000000", ""},
            {"1", "3栋", "", "东梯", "10000000", "1"},
            {"8", "=HYPERLINK(\"x\")", "-1F", "'=1", "01000001", "+1,-1,@2"},
            {"2", "1号楼", "1单元", "东梯", "10000000", "-1,1,2,3"}};
        QList<QStringList> values;
        for (const ElevatorRecord& e : p.accepted)
            values << valuesOf(e);
        QCOMPARE(values, accepted);

        const QList<QPair<int, CsvSkipReason>> expected = {
            {3, CsvSkipReason::BadCode},       {5, CsvSkipReason::BadSequence},
            {6, CsvSkipReason::TooFewFields},  {8, CsvSkipReason::EarlierLine},
            {10, CsvSkipReason::InRegister},   {11, CsvSkipReason::BadSequence},
            {13, CsvSkipReason::BadCode},      {14, CsvSkipReason::TooManyFloors},
            {15, CsvSkipReason::TextTooLong},  {16, CsvSkipReason::BadCode},
            {17, CsvSkipReason::TextTooLong}};
        QCOMPARE(skipsOf(p), expected);
        QCOMPARE(p.report.taken, 6);
        QCOMPARE(p.report.paddedCodes, 1);
        QVERIFY(p.report.readError.isEmpty());

        // With true, the text opens with the added and skipped counts. The false call below gives
        // the nothing-added text instead.
        const QString report = csvReportText(p.report, true);
        QVERIFY2(report.startsWith(QStringLiteral("已添加电梯6部，跳过11行。\n1行的电梯码不足8位，已在前面补0。\n"
                                                  "跳过的行（文件中的行号）：\n第3行：电梯码错误")),
                 qPrintable(report));
        // The first five skipped lines are named, the rest only counted.
        QVERIFY(report.contains(QStringLiteral("第8行：与文件中前面的行重复")));
        QVERIFY(!report.contains(QStringLiteral("第11行")));
        QVERIFY(report.endsWith(QStringLiteral("\n……")));
        QVERIFY(csvReportText(p.report, false).contains(QStringLiteral("未添加任何电梯")));

        // The refused limits are named with their lines.
        CsvImportReport limits;
        // With only two skips, both are named, each with the limit it broke.
        limits.skipped = {{14, CsvSkipReason::TooManyFloors}, {15, CsvSkipReason::TextTooLong}};
        const QString named = csvReportText(limits, true);
        QVERIFY2(named.endsWith(QStringLiteral("第14行：有效楼层超过32个\n第15行：文字超过1000个字符")),
                 qPrintable(named));
    }

    // Every repeat of a line is found without walking the lines before it again.
    void manyEqualLines()
    {
        const QByteArray line = "1,1号楼,1单元,东梯,10000000,1,2\r\n";
        const CsvPlan p = plan(line.repeated(100'000));
        QCOMPARE(p.accepted.size(), 1);
        QCOMPARE(p.report.skipped.size(), 99'999);
        QCOMPARE(p.report.skipped.last().lineNumber, 100'000);
        QVERIFY(std::all_of(p.report.skipped.begin(), p.report.skipped.end(),
                            [](const CsvSkip& s) { return s.reason == CsvSkipReason::EarlierLine; }));

        // With the first accepted record given as already registered, every line, the first
        // included, is refused as InRegister.
        const CsvPlan inRegister = plan(line.repeated(100'000), {p.accepted.first()});
        QCOMPARE(inRegister.accepted.size(), 0);
        QCOMPARE(inRegister.report.skipped.size(), 100'000);
        QCOMPARE(inRegister.report.skipped.last().reason, CsvSkipReason::InRegister);
    }

    void limits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("floors");
        QTest::addColumn<QString>("refusal");   // elevatorLimitText, empty when within
        // One "1," repeated 31 times followed by 32 makes 32 labels, so repeated labels count one
        // by one.
        const QString n32 = QStringLiteral("1,").repeated(31) + QStringLiteral("32");
        QTest::newRow("1,000 characters, 32 floors") << QString(1000, u'名') << n32 << QString();
        QTest::newRow("1,001 characters") << QString(1001, u'名') << n32 << QStringLiteral("电梯名称超过1000个字符");
        QTest::newRow("33 floors") << "名" << n32 + ",33" << QStringLiteral("有效楼层超过32个（共33个）");
        // The empty and blank labels after the 32 leave the count at 32.
        QTest::newRow("empty and blank labels do not count")
            << "名" << n32 + QStringLiteral(",, \u3000 ,") << QString();
        // 1,001 commas hold no labels, but the text alone is over the 1,000-character limit.
        QTest::newRow("a floors text too long")
            << "名" << QString(1001, u',') << QStringLiteral("有效楼层超过1000个字符");
    }
    void limits()
    {
        QFETCH(QString, name);
        QFETCH(QString, floors);
        QFETCH(QString, refusal);
        // Building, unit and code are fixed and within the limits, so only the name and floors can
        // cause a refusal.
        const ElevatorLimitCheck check = checkElevatorLimits(u"1号楼", u"1单元", name, u"10000000", floors);
        // ok() holds exactly when the refusal text is empty.
        QCOMPARE(check.ok(), refusal.isEmpty());
        QCOMPARE(elevatorLimitText(check), refusal);
    }
};

QTEST_APPLESS_MAIN(TestCsvRules)
#include "tst_csv_rules.moc"
