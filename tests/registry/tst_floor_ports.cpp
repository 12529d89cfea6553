// Floor labels to controller ports, without a window.
#include <QTest>

#include "registry/floor_ports.h"

class TestFloorPorts : public QObject {
    Q_OBJECT
private slots:
    // What the operator types, normalised and cut into the labels of X1, X2, ...
    void labelsOfText_data()
    {
        // The text as the operator types it; normalisation and building the map both run on it, as
        // in labelsOfText.
        QTest::addColumn<QString>("typed");
        // The labels expected on X1, X2, ... in that order; the test reads them back by index.
        QTest::addColumn<QStringList>("labels");
        // Labels "1" to "33", one more than the map keeps.
        QStringList thirtyThree;
        for (int i = 1; i <= 33; ++i)
            thirtyThree << QString::number(i);
        // Labels stay as typed: a negative floor and a letter suffix such as 6A are not rejected
        // or renumbered.
        QTest::newRow("tooltip example") << "-1,2,3,4,5,6,6A,8"
                                         << QStringList{"-1", "2", "3", "4", "5", "6", "6A", "8"};
        // Empty pieces before, between and after commas take no port, so "2" lands on X2 and not
        // on X4.
        QTest::newRow("stray commas") << ",,1,,2," << QStringList{"1", "2"};
        // Each of these marks counts as a separator, the same as a comma.
        QTest::newRow("space, full-width semicolon, slash, ideographic comma")
            << "1 2\uFF1B3/4\u30015" << QStringList{"1", "2", "3", "4", "5"};
        QTest::newRow("full-width comma, semicolon, backslash, angles")
            << "B1\uFF0C1;2\\3<4>5" << QStringList{"B1", "1", "2", "3", "4", "5"};
        // Only the first 32 labels get a port, X1 to X32; the 33rd is dropped.
        QTest::newRow("33 labels keep 32") << thirtyThree.join(',') << thirtyThree.mid(0, 32);
        // Empty pieces do not use up ports: ",,1,,2,,...,,33" still keeps labels 1 to 32.
        QTest::newRow("33 labels after empties keep 32") << ",," + thirtyThree.join(",,")
                                                          << thirtyThree.mid(0, 32);
        // A repeated label is kept, and each copy gets its own port.
        QTest::newRow("repeated label") << "3,3" << QStringList{"3", "3"};
        // A line break is not a separator, so it stays inside the one label.
        QTest::newRow("line break inside a label") << "1\n2" << QStringList{"1\n2"};
        // Tabs and U+3000 are not separators (normalisation leaves them), but the map trims them
        // from the ends of each label.
        QTest::newRow("tabs and ideographic spaces trimmed")
            << "\t1\u3000,\u3000\u30002\t" << QStringList{"1", "2"};
        // The full-width colon and the full-width digit are neither separators nor turned into
        // ASCII.
        QTest::newRow("other full-width marks stay") << "1\uFF1A2,\uFF13" << QStringList{"1\uFF1A2", "\uFF13"};
        QTest::newRow("empty") << "" << QStringList{};
        // Separators alone give only empty pieces, so no ports.
        QTest::newRow("separators only") << " ; / " << QStringList{};
    }
    void labelsOfText()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, labels);
        // Normalising first turns every separator into a comma, so building the map only has to
        // split on commas.
        const FloorPortMap map = buildFloorPortMap(normalizeFloorText(typed));
        QStringList got;
        for (int i = 0; i < map.size(); ++i) {
            // Ports are numbered from 1 with no gaps, whatever was dropped.
            QCOMPARE(map[i].port, i + 1);
            got << map[i].label;
        }
        QCOMPARE(got, labels);
    }

    void normalisationReplacesOnlyTheSeparators_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        // Each separator becomes its own comma, so "1, 2" gives an empty piece; the map drops it
        // afterwards.
        QTest::newRow("comma then space") << "1, 2" << "1,,2";
        QTest::newRow("space semicolon space") << "1 ; 2" << "1,,,2";
        // Full-width comma, semicolon, full-width semicolon, slash, ideographic comma, backslash,
        // both angle brackets and space: nine marks, nine commas.
        QTest::newRow("all nine") << "\uFF0C;\uFF1B/\u3001\\<> " << ",,,,,,,,,";
        // Tab, U+3000, line breaks, minus, full-width full stop and bar pass through unchanged.
        QTest::newRow("kept") << "a\tb\u3000c\nd\r-\uFF0E|" << "a\tb\u3000c\nd\r-\uFF0E|";
    }
    void normalisationReplacesOnlyTheSeparators()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QCOMPARE(normalizeFloorText(text), normalized);
    }

    void entryText()
    {
        // For these two-character labels the entry is the label, four spaces, an arrow and X with
        // the port number.
        QCOMPARE(floorEntryText(FloorPort{QStringLiteral("6A"), 7}), QStringLiteral("6A    -> X7"));
        QCOMPARE(floorEntryText(FloorPort{QStringLiteral("-1"), 32}), QStringLiteral("-1    -> X32"));
    }
};

// No application object is made, since everything under test is plain functions.
QTEST_APPLESS_MAIN(TestFloorPorts)
#include "tst_floor_ports.moc"
