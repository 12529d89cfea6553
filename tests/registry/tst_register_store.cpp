// The statement flow of the register on real database files.
#include <QFile>
#include <QTest>

#include "registry/elevator_list_model.h"
#include "registry/elevator_store.h"
#include "tests/registry/registry_test_util.h"
#include "tests/support/test_support.h"

class TestElevatorStore : public QObject {
    Q_OBJECT
private:
    ProgramDir dir;
    QString db() const { return dir.file(QStringLiteral("kavrolin.db")); }
    // Three elevators, ids 1..3, inserted out of sequence order.
    void seed()
    {
        QVERIFY(QFile::remove(db()) || !QFile::exists(db()));
        QVERIFY(dir.createRegister());
        QVERIFY(execOnFile(db(),
            "INSERT INTO kavrolin(lh,dy,dtmc,dtm,`by`,yxlc) VALUES"
            "('1号楼','1单元','东梯','10000000',3,'1,2,3'),"
            "('2号楼','2单元','西梯','01000000',1,'-1,1'),"
            "('3号楼','1单元','货梯','10000000',2,'')"));
    }
    QList<int> idsOfQuery(ElevatorStore& store)
    {
        QList<int> ids;
        while (store.nextRow())
            ids << store.columnInt(0);
        store.finishQuery();
        return ids;
    }

private slots:
    void init() { seed(); }

    void queriesComeInSequenceOrder()
    {
        ElevatorStore store(dir.path());
        QVERIFY(store.runStatement(listAllSql()));
        QCOMPARE(idsOfQuery(store), (QList<int>{2, 3, 1}));
        QVERIFY(store.runStatement(findByCodeSql(), {QStringLiteral("10000000")}));
        QVERIFY(store.nextRow());
        QCOMPARE(store.columnText(3), QStringLiteral("货梯"));
        QCOMPARE(store.columnText(5), QStringLiteral("2"));
        QVERIFY(store.nextRow());
        QCOMPARE(store.columnInt(5), 3);
        QVERIFY(!store.nextRow());
        store.finishQuery();
        store.finishQuery();   // harmless twice
        // A code that matches nothing, and one that only looks like SQL.
        QVERIFY(store.runStatement(findByCodeSql(), {QStringLiteral("' or '1'='1")}));
        QVERIFY(!store.nextRow());
    }

    void statementKinds_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("changes");
        QTest::newRow("upper") << "UPDATE kavrolin SET lh='x'" << true;
        QTest::newRow("lower") << "update kavrolin SET lh='x'" << true;
        QTest::newRow("mixed") << "UpDaTe kavrolin SET lh='x'" << true;
        QTest::newRow("insert") << "insert into kavrolin(lh) values('x')" << true;
        QTest::newRow("delete is only prepared") << "DELETE FROM kavrolin" << false;
        QTest::newRow("leading space is only prepared") << " UPDATE kavrolin SET lh='x'" << false;
        QTest::newRow("replace is only prepared") << "REPLACE INTO kavrolin(id,lh) VALUES(1,'x')" << false;
    }
    void statementKinds()
    {
        QFETCH(QString, sql);
        QFETCH(bool, changes);
        const QStringList before = dumpRegister(db());
        ElevatorStore store(dir.path());
        QVERIFY(store.runStatement(sql));
        QCOMPARE(dumpRegister(db()) != before, changes);
    }

    void rejectedStatementsChangeNothing_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("params");
        QTest::newRow("syntax") << "UPDATE kavrolin SET" << QVariantList{};
        QTest::newRow("no table") << "INSERT INTO nothere(lh) VALUES(1)" << QVariantList{};
        QTest::newRow("too few values") << insertSql() << QVariantList{"a", "b"};
        QTest::newRow("too many values") << updateSql() << QVariantList{"a", "b", "c", "d", 1, "f", 1, 2};
    }
    void rejectedStatementsChangeNothing()
    {
        QFETCH(QString, sql);
        QFETCH(QVariantList, params);
        const QStringList before = dumpRegister(db());
        ElevatorStore store(dir.path());
        QVERIFY(!store.runStatement(sql, params));
        QCOMPARE(dumpRegister(db()), before);
        QVERIFY(!store.runStatement(QStringLiteral("select * from nothere")));
        QVERIFY(!store.nextRow());
        QCOMPARE(store.columnText(1), QString());
    }

    void valuesAreBoundAsTheyAre()
    {
        const QStringList hostile = {QStringLiteral("'); DROP TABLE kavrolin; --"),
                                     QStringLiteral("O'Brien \"x\""), QStringLiteral("5--"),
                                     QStringLiteral("a\nb"), QStringLiteral("  spaced  ")};
        ElevatorStore store(dir.path());
        const QStringList before = dumpRegister(db());
        QVERIFY(store.runStatement(insertSql(),
            {hostile[0], hostile[1], hostile[2], QStringLiteral("11111111"), qint64(-4), hostile[3]}));
        QVERIFY(store.runStatement(updateSql(),
            {hostile[4], hostile[0], hostile[1], QStringLiteral("00000001"), qint64(5000000000), hostile[2], 2}));
        QCOMPARE(store.executeDirect(deleteSql(), {3}), 0);
        QStringList expected = before;
        expected[1] = QStringLiteral("2|'  spaced  '|'''); DROP TABLE kavrolin; --'|'O''Brien \"x\"'|'00000001'|5000000000|'5--'");
        expected.removeAt(2);
        expected << QStringLiteral("4|'''); DROP TABLE kavrolin; --'|'O''Brien \"x\"'|'5--'|'11111111'|-4|'a\nb'");
        QCOMPARE(dumpRegister(db()), expected);
        // A 64-bit sequence number reads back as the 32-bit integer the column gives.
        QVERIFY(store.runStatement(findByCodeSql(), {QStringLiteral("00000001")}));
        QVERIFY(store.nextRow());
        QCOMPARE(store.columnInt(5), int(qint64(5000000000) & 0xFFFFFFFF));
        QCOMPARE(store.columnInt64(5), qint64(5000000000));
        QCOMPARE(store.columnText(5), QStringLiteral("5000000000"));
    }

    // A text is stored and read back exactly, or refused before anything is stored.
    void textsComeBackAsGiven_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("storable");
        QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFF1号楼") << true;
        QTest::newRow("U+FEFF alone") << QStringLiteral("\uFEFF") << true;
        QTest::newRow("surrogate pair") << QStringLiteral("梯\U0001F600") << true;
        QTest::newRow("NUL inside") << QString::fromUtf16(u"a\0b", 3) << true;
        QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) + QStringLiteral("x") << false;
        QTest::newRow("lone low surrogate at the end") << QStringLiteral("x") + QChar(0xDC00) << false;
    }
    void textsComeBackAsGiven()
    {
        QFETCH(QString, text);
        QFETCH(bool, storable);
        QCOMPARE(isStorableText(text), storable);
        const QStringList before = dumpRegister(db());
        ElevatorStore store(dir.path());
        QCOMPARE(store.runStatement(insertSql(), {text, "b", text, "11111111", 9, text}), storable);
        QCOMPARE(store.runStatement(QStringLiteral("BEGIN;")), true);
        const int batch = store.insertElevators({ElevatorRecord{0, text, "b", "c", "11111110", 10, "1"}});
        QCOMPARE(batch == 0, storable);
        QCOMPARE(store.executeDirect(QStringLiteral("COMMIT")), 0);
        if (!storable) {
            QVERIFY2(store.lastError().contains(QStringLiteral("lone surrogate")), qPrintable(store.lastError()));
            QCOMPARE(dumpRegister(db()), before);
            return;
        }
        QVERIFY(store.runStatement(QStringLiteral("select * from kavrolin where id>3 order by id")));
        QVERIFY(store.nextRow());
        QCOMPARE(store.columnText(1), text);
        QCOMPARE(store.columnText(3), text);
        QCOMPARE(store.columnText(6), text);
        QVERIFY(store.nextRow());
        QCOMPARE(store.columnText(1), text);
        // The list reads the same texts.
        store.finishQuery();
        ElevatorListModel list;
        QVERIFY(list.reload(store));
        QCOMPARE(list.textAt(list.rowCount() - 2, ElevatorListModel::BuildingColumn), QStringView(text));
        QCOMPARE(list.textAt(list.rowCount() - 2, ElevatorListModel::FloorsColumn), QStringView(text));
    }

    // Every failure leaves SQLite's reason behind for the window to show.
    void failuresGiveTheReason()
    {
        {
            ElevatorStore store(dir.path());
            QVERIFY(execOnFile(db(), "DROP TABLE kavrolin"));
            QVERIFY(!store.runStatement(insertSql(), {"a", "b", "c", "10000000", 1, "1"}));
            QCOMPARE(store.lastError(), QStringLiteral("no such table: main.kavrolin"));
            QVERIFY(!store.runWrite(deleteSql(), {1}));
            QCOMPARE(store.lastError(), QStringLiteral("no such table: main.kavrolin"));
            QVERIFY(!store.runStatement(listAllSql()));
            QCOMPARE(store.lastError(), QStringLiteral("no such table: kavrolin"));
        }
        seed();
        ElevatorStore store(dir.path());
        QVERIFY(store.runStatement(updateSql(), {"a", "b", "c", "10000000", 1, "1"}) == false);
        QCOMPARE(store.lastError(), QStringLiteral("wrong number of values for the statement"));
        // DELETE through runWrite is executed, and the file is opened for it.
        QVERIFY(store.runWrite(deleteSql(), {1}));
        QCOMPARE(dumpRegister(db()).size(), 2);
        QVERIFY(QFile::remove(db()));
        QVERIFY(!store.runWrite(deleteSql(), {2}));
        QCOMPARE(store.lastError(), QStringLiteral("unable to open database file"));
        QVERIFY(!store.runStatement(insertSql(), {"a", "b", "c", "10000000", 1, "1"}));
        QVERIFY(!QFile::exists(db()));
    }

    void manyElevatorsInOneImport()
    {
        QList<ElevatorRecord> rows;
        for (int i = 0; i < 250; ++i)   // two full statements and a shorter one
            rows.append({0, QStringLiteral("楼%1").arg(i), "u", "n'" + QString::number(i), "10000001",
                         qint64(1) << 40 | i, i % 2 ? QString() : QStringLiteral("1,2")});
        ElevatorStore store(dir.path());
        QVERIFY(store.runStatement(QStringLiteral("BEGIN;")));
        QCOMPARE(store.insertElevators(rows), 0);
        QCOMPARE(store.executeDirect(QStringLiteral("COMMIT")), 0);
        const QStringList dumped = dumpRegister(db());
        QCOMPARE(dumped.size(), 253);
        QCOMPARE(dumped[3], QStringLiteral("4|'楼0'|'u'|'n''0'|'10000001'|1099511627776|'1,2'"));
        QCOMPARE(dumped[252], QStringLiteral("253|'楼249'|'u'|'n''249'|'10000001'|1099511628025|''"));
        // A refusal part-way leaves the caller's transaction to roll back.
        rows[120].dtmc = QString(QChar(0xDFFF));
        QVERIFY(store.runStatement(QStringLiteral("BEGIN;")));
        QCOMPARE(store.insertElevators(rows), 20);   // SQLITE_MISMATCH
        QCOMPARE(store.executeDirect(QStringLiteral("ROLLBACK")), 0);
        QCOMPARE(dumpRegister(db()).size(), 253);
        QCOMPARE(ElevatorStore(ProgramDir().path()).insertElevators(rows), kNoConnection);
    }

    // The list puts the rows in the register's own order: by sequence number,
    // NULL first, equal numbers by id; odd sequence values leave the sorting
    // to the register.
    void listOrderIsTheRegisters_data()
    {
        QTest::addColumn<QString>("values");   // `by` of the rows, in id order
        QTest::newRow("integers with ties") << "5, -2, 5, 0, 9223372036854775807, -2, 1";
        QTest::newRow("NULL before negative") << "3, NULL, -7, NULL, 0";
        QTest::newRow("texts and fractions") << "2, 'x', 1.5, NULL, '10', 1, 'a'";
    }
    void listOrderIsTheRegisters()
    {
        QFETCH(QString, values);
        QVERIFY(execOnFile(db(), "DELETE FROM kavrolin"));
        for (const QString& v : values.split(QStringLiteral(", ")))
            QVERIFY(execOnFile(db(), QStringLiteral("INSERT INTO kavrolin(lh,`by`) VALUES('x',%1)").arg(v)));
        ElevatorStore store(dir.path());
        QVERIFY(store.runStatement(listAllSql()));
        QList<qint64> expected;
        while (store.nextRow())
            expected << store.columnInt64(0);
        store.finishQuery();
        ElevatorListModel list;
        QVERIFY(list.reload(store));
        QList<qint64> ids;
        for (int r = 0; r < list.rowCount(); ++r)
            ids << list.idAt(r);
        QCOMPARE(ids, expected);
    }

    void nullsAndBadPositions()
    {
        QVERIFY(execOnFile(db(), "INSERT INTO kavrolin(lh) VALUES(NULL)"));
        ElevatorStore store(dir.path());
        QCOMPARE(store.columnText(0), QString());   // no query yet
        QCOMPARE(store.columnInt(0), 0);
        QVERIFY(store.runStatement(QStringLiteral("select * from kavrolin where id=4")));
        QCOMPARE(store.columnText(1), QString());   // not on a row yet
        QVERIFY(store.nextRow());
        QCOMPARE(store.columnInt(0), 4);
        for (int column : {1, 2, 3, 4, 6, 7, -1})
            QCOMPARE(store.columnText(column), QString());
        QCOMPARE(store.columnInt(5), 0);
        QCOMPARE(store.columnInt(7), 0);
        QVERIFY(!store.nextRow());
        QCOMPARE(store.columnInt(0), 0);   // past the end
    }

    void missingFileIsNeverCreated()
    {
        QVERIFY(QFile::remove(db()));
        ElevatorStore store(dir.path());
        QCOMPARE(store.executeDirect(QStringLiteral("select 1")), kNoConnection);
        QVERIFY(!store.runStatement(listAllSql()));
        QVERIFY(!store.nextRow());
        QVERIFY(!store.runStatement(insertSql(), {"a", "b", "c", "10000000", 1, "1"}));
        QVERIFY(!store.runStatement(QStringLiteral("begin;")));
        QCOMPARE(store.executeDirect(deleteSql(), {1}), kNoConnection);
        QVERIFY(!QFile::exists(db()));
    }

    void everyStatementOpensTheFileAfresh()
    {
        ElevatorStore store(dir.path());
        QVERIFY(store.runStatement(listAllSql()));
        QCOMPARE(idsOfQuery(store).size(), 3);
        // The file is replaced by another register holding one elevator.
        ProgramDir other;
        QVERIFY(other.createRegister());
        QVERIFY(execOnFile(other.file("kavrolin.db"), "INSERT INTO kavrolin(lh,`by`) VALUES('new',1)"));
        QVERIFY(QFile::remove(db()));
        QVERIFY(QFile::copy(other.file("kavrolin.db"), db()));
        QVERIFY(store.runStatement(listAllSql()));
        QCOMPARE(idsOfQuery(store), QList<int>{1});
        // executeDirect stays on the connection of the last open.
        QCOMPARE(store.executeDirect(deleteSql(), {1}), 0);
        QCOMPARE(dumpRegister(db()), QStringList());
        // A failed open keeps the connection it had.
        QVERIFY(QFile::remove(db()));
        QVERIFY(!store.runStatement(QStringLiteral("select * from nothere")));
        QCOMPARE(store.executeDirect(QStringLiteral("select 1")), 0);
    }

    void beginOpensATransaction()
    {
        ElevatorStore store(dir.path());
        QVERIFY(store.runStatement(QStringLiteral("BEGIN;")));
        QCOMPARE(store.executeDirect(insertSql(), {"a", "b", "c", "10000000", 7, "1"}), 0);
        QCOMPARE(store.executeDirect(QStringLiteral("ROLLBACK")), 0);
        QCOMPARE(dumpRegister(db()).size(), 3);
        // Without a transaction a ROLLBACK is an error.
        QVERIFY(store.executeDirect(QStringLiteral("ROLLBACK")) != 0);
    }

    void sequenceValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "12" << true << qint64(12);
        QTest::newRow("leading zeros") << "007" << true << qint64(7);
        QTest::newRow("negative") << "-5" << true << qint64(-5);
        QTest::newRow("difference") << "12-3" << true << qint64(9);
        QTest::newRow("chain") << "1-2-3" << true << qint64(-4);
        QTest::newRow("negative chain") << "-1-2" << true << qint64(-3);
        QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
        QTest::newRow("below the smallest") << "-9223372036854775809" << false << qint64(0);
        QTest::newRow("smallest by subtraction") << "-9223372036854775807-1" << true
                                                  << std::numeric_limits<qint64>::min();
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("comment") << "5--" << false << qint64(0);
        QTest::newRow("double minus") << "5--3" << false << qint64(0);
        QTest::newRow("minus only") << "-" << false << qint64(0);
        QTest::newRow("trailing minus") << "5-" << false << qint64(0);
        QTest::newRow("letter") << "1a" << false << qint64(0);
        QTest::newRow("space") << " 1" << false << qint64(0);
        QTest::newRow("plus") << "+1" << false << qint64(0);
        QTest::newRow("full-width digit") << "\uFF11" << false << qint64(0);
        QTest::newRow("too big") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("underflow") << "-9223372036854775807-2" << false << qint64(0);
    }
    void sequenceValues()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(qint64, value);
        const std::optional<qint64> result = sequenceValue(text);
        QCOMPARE(result.has_value(), accepted);
        if (accepted)
            QCOMPARE(*result, value);
    }

    void elevatorCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("check");
        QTest::newRow("valid") << "10000000" << int(CodeCheck::Valid);
        QTest::newRow("all ones") << "11111111" << int(CodeCheck::Valid);
        QTest::newRow("zero") << "00000000" << int(CodeCheck::AllZero);
        QTest::newRow("seven") << "0000000" << int(CodeCheck::Malformed);
        QTest::newRow("nine") << "100000000" << int(CodeCheck::Malformed);
        QTest::newRow("minus") << "-1000000" << int(CodeCheck::Malformed);
        QTest::newRow("digit 2") << "10000002" << int(CodeCheck::Malformed);
        QTest::newRow("empty") << "" << int(CodeCheck::Malformed);
    }
    void elevatorCodes()
    {
        QFETCH(QString, code);
        QFETCH(int, check);
        QCOMPARE(int(checkElevatorCode(code)), check);
    }
};

QTEST_GUILESS_MAIN(TestElevatorStore)
#include "tst_elevator_store.moc"
