// One CSV field as the exports write it: quoting, and the guard that keeps a
// spreadsheet from running a text as a formula, read back exactly.
#include <QBuffer>
#include <QTest>

#include "common/csv_field.h"
#include "registry/csv_import.h"

class TestCsvField : public QObject {
    Q_OBJECT
private slots:
    void fields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("exact");   // the field in CsvFieldStyle::Exact
        QTest::addColumn<QString>("plain");   // and in CsvFieldStyle::Plain
        auto row = [](const char* name, const QString& text, const QString& exact, const QString& plain) {
            QTest::newRow(name) << text << exact << plain;
        };
        const QString same;   // plain as exact
        row("formula with quotes", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"", same);
        row("plus", "+1", "'+1", same);
        row("minus text", "-1F", "'-1F", same);
        row("lone minus", "-", "'-", same);
        row("at", "@SUM(A1)", "'@SUM(A1)", same);
        row("tab", "\tx", "'\tx", same);
        row("carriage return", "\rx", "\"'\rx\"", same);
        row("blank after a formula", "=1 ", "\"'=1 \"", "'=1 ");
        row("negative whole number", "-1", "-1", same);
        row("negative fraction", "-2.50", "-2.50", same);
        row("minus then not a number", "-1.", "'-1.", same);
        row("quote before a formula", "'=1", "''=1", same);
        row("quote before a number", "'-1", "'-1", same);
        row("quote before text", "'abc", "'abc", same);
        row("formula sign inside", "a=b", "a=b", same);
        row("empty", "", "\"\"", "");
        row("blanks at the ends", " a\u3000", "\" a\u3000\"", " a\u3000");
        row("comma and line break", "a,b\nc", "\"a,b\nc\"", same);
        row("quote inside", "O\"Brien", "\"O\"\"Brien\"", same);
        row("plain text", "1号楼", "1号楼", same);
    }
    void fields()
    {
        QFETCH(QString, text);
        QFETCH(QString, exact);
        QFETCH(QString, plain);
        if (plain.isNull())
            plain = exact;

        QString out = QStringLiteral("x,");
        appendCsvField(out, text);
        QCOMPARE(out, QStringLiteral("x,") + exact);
        QString plainOut;
        appendCsvField(plainOut, text, CsvFieldStyle::Plain);
        QCOMPARE(plainOut, plain);

        // The byte form writes the same bytes in either style.
        const QByteArray utf8 = text.toUtf8();
        for (CsvFieldStyle style : {CsvFieldStyle::Exact, CsvFieldStyle::Plain}) {
            std::string bytes = "x,";
            appendCsvField(bytes, std::string_view(utf8.constData(), size_t(utf8.size())), style);
            QCOMPARE(QString::fromStdString(bytes),
                     QStringLiteral("x,") + (style == CsvFieldStyle::Exact ? exact : plain));
        }

        // Read back, the exact field is the text again.
        QBuffer file;
        file.setData(out.toUtf8());
        QVERIFY(file.open(QIODevice::ReadOnly));
        CsvReader reader(file);
        CsvLine line;
        QVERIFY(reader.next(line));
        QCOMPARE(line.fields.size(), 2);
        QCOMPARE(withoutCsvFormulaGuard(line.fields[1]).toString(), text);
        QVERIFY(!reader.next(line));
    }

    // A field nobody guarded keeps its "'" unless a guarded text follows it.
    void readingLeavesOtherTextsAlone()
    {
        QCOMPARE(withoutCsvFormulaGuard(u"'abc"), QStringView(u"'abc"));
        QCOMPARE(withoutCsvFormulaGuard(u"'-1"), QStringView(u"'-1"));
        QCOMPARE(withoutCsvFormulaGuard(u"'"), QStringView(u"'"));
        QCOMPARE(withoutCsvFormulaGuard(u"=1"), QStringView(u"=1"));
        QCOMPARE(withoutCsvFormulaGuard(u"''=1"), QStringView(u"'=1"));
    }
};

QTEST_APPLESS_MAIN(TestCsvField)
#include "tst_csv_field.moc"
