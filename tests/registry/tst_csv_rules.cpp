// Reading the elevator CSV file and choosing its lines, without a window.
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include "registry/csv_import.h"

namespace {
CsvText cut(const QString& text) { return cutCsvText(text); }
}  // namespace

class TestCsvRules : public QObject {
    Q_OBJECT
private slots:
    void cuttingIntoLinesAndFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("table");
        QTest::addColumn<QList<int>>("lineNumbers");
        QTest::newRow("blank and white lines")
            << "a,b\r\n\r\n  \t \r\n\u3000\nc\n" << QList<QStringList>{{"a", "b"}, {"c"}}
            << QList<int>{1, 5};
        QTest::newRow("lone CR and LF each end a line")
            << "a\rb\nc\r\n\rd" << QList<QStringList>{{"a"}, {"b"}, {"c"}, {"d"}}
            << QList<int>{1, 2, 3, 5};
        QTest::newRow("empty fields vanish")
            << "1, ,,x,\t,y," << QList<QStringList>{{"1", "x", "y"}} << QList<int>{1};
        QTest::newRow("quoted comma kept")
            << "\"A, B\",'c'" << QList<QStringList>{{"A, B", "'c'"}} << QList<int>{1};
        QTest::newRow("quoted line breaks, doubled quote")
            << "1,\"x\r\ny\"\"z\ra\",2\n3" << QList<QStringList>{{"1", "x\r\ny\"z\ra", "2"}, {"3"}}
            << QList<int>{1, 4};
        QTest::newRow("quoted empty and blanks kept")
            << "1,\"\", \" a\u3000\" ,\"\"\"\"" << QList<QStringList>{{"1", "", " a\u3000", "\""}}
            << QList<int>{1};
        QTest::newRow("a quote never closed is a character")
            << "\"东梯,1\n2,b" << QList<QStringList>{{"\"东梯", "1"}, {"2", "b"}} << QList<int>{1, 2};
        QTest::newRow("a quote inside a field is a character")
            << "a\"b,c" << QList<QStringList>{{"a\"b", "c"}} << QList<int>{1};
        QTest::newRow("text after a closing quote") << "\"ab\" c ,d"
                                                    << QList<QStringList>{{"abc", "d"}} << QList<int>{1};
        QTest::newRow("a quoted blank line is a line")
            << "\"\"\n \n\"\r\n\"" << QList<QStringList>{{""}, {"\r\n"}} << QList<int>{1, 3};
        QTest::newRow("commas only") << ",,,\n1" << QList<QStringList>{{}, {"1"}} << QList<int>{1, 2};
        QTest::newRow("empty") << "" << QList<QStringList>{} << QList<int>{};
    }
    void cuttingIntoLinesAndFields()
    {
        QFETCH(QString, text);
        QFETCH(QList<QStringList>, table);
        QFETCH(QList<int>, lineNumbers);
        const CsvText csv = cut(text);
        QCOMPARE(csvTableOf(csv), table);
        QList<int> numbers;
        for (const CsvLine& l : csv.lines())
            numbers << l.lineNumber;
        QCOMPARE(numbers, lineNumbers);
    }

    void encodingsGiveTheSameTable()
    {
        const QString text = QStringLiteral("序号,楼号\r\n1,一号楼,\u00E9\U0001F600\r\n");
        const QByteArray utf8 = text.toUtf8();
        QStringEncoder toUtf16(QStringEncoder::Utf16LE);
        const QByteArray utf16 = QByteArray("\xFF\xFE", 2) + QByteArray(toUtf16(text));
        QCOMPARE(decodeCsvBytes(utf8), text);
        QCOMPARE(decodeCsvBytes("\xEF\xBB\xBF" + utf8), text);
        QCOMPARE(decodeCsvBytes(utf16), text);
        // UTF-16 without its mark is not recognised; big-endian neither.
        QVERIFY(decodeCsvBytes(utf16.mid(2)) != text);
        QVERIFY(decodeCsvBytes(QByteArray("\xFE\xFF\x00\x31", 4)).contains(QChar(0xFFFD)));
        // Only a leading mark is skipped.
        QCOMPARE(decodeCsvBytes("a\xEF\xBB\xBF"), QStringLiteral("a\uFEFF"));
    }

    void choosingLines()
    {
        const QString text = QStringLiteral(
            "序号,楼号,单元,电梯名称,电梯码,有效楼层\n"     // 1 header: passed over
            "1,1号楼,1单元,东梯,10000000,-1,1,2,3\n"           // 2 taken
            "2,1号楼,1单元,西梯,00000000,1\n"                  // 3 all-zero code
            "3,1号楼,1单元,西梯,1000000\n"                     // 4 seven digits
            "5--,1号楼,1单元,西梯,01000000\n"                  // 5 bad sequence
            "4,1号楼,西梯,01000000\n"                          // 6 four fields
            "12-3,2号楼,1单元,货梯,11000000\n"                 // 7 taken, by 9, no floors
            "9,2号楼,1单元,货梯,11000000\n"                    // 8 same as 7
            "1,1号楼,1单元,东梯,10000000,-1,1,2\n"             // 9 floors differ: taken
            "7,3号楼,1单元,客梯,00100000,1\n"                  // 10 in the register
            "'); DROP TABLE kavrolin; --,1,1,1,10000000\n");    // 11 bad sequence
        QSet<QString> existing{elevatorKey(u"3号楼", u"1单元", u"客梯", u"00100000", u"7", u"1")};
        const CsvPlan plan = planCsvImport(cut(text), existing);

        QCOMPARE(plan.accepted.size(), 3);
        const CsvElevator& first = plan.accepted[0];
        QCOMPARE(first.sequence, qint64(1));
        QCOMPARE(QStringList({first.building, first.unit, first.name, first.code, first.floors}),
                 QStringList({"1号楼", "1单元", "东梯", "10000000", "-1,1,2,3"}));
        QCOMPARE(plan.accepted[1].sequence, qint64(9));
        QCOMPARE(plan.accepted[1].floors, QString());
        QCOMPARE(plan.accepted[2].floors, QStringLiteral("-1,1,2"));

        QList<QPair<int, CsvSkipReason>> skipped;
        for (const CsvSkip& s : plan.skipped)
            skipped.append({s.lineNumber, s.reason});
        const QList<QPair<int, CsvSkipReason>> expected = {
            {3, CsvSkipReason::BadCode},
            {4, CsvSkipReason::BadCode},       {5, CsvSkipReason::BadSequence},
            {6, CsvSkipReason::TooFewFields},  {8, CsvSkipReason::EarlierLine},
            {10, CsvSkipReason::InRegister},   {11, CsvSkipReason::BadSequence}};
        QCOMPARE(skipped, expected);

        const QString report = csvReportText(plan, true);
        QVERIFY2(report.startsWith(QStringLiteral("已添加电梯3部，跳过7行。")), qPrintable(report));
        // The first five skipped lines are named, the rest only counted.
        QVERIFY(report.contains(QStringLiteral("第3行：电梯码错误")));
        QVERIFY(report.contains(QStringLiteral("第8行：与文件中前面的行重复")));
        QVERIFY(report.contains(QStringLiteral("第10行")) == false);
        QVERIFY(report.contains(QStringLiteral("\n……")));
        QVERIFY(csvReportText(plan, false).contains(QStringLiteral("未添加任何电梯")));
    }
};

QTEST_APPLESS_MAIN(TestCsvRules)
#include "tst_csv_rules.moc"
