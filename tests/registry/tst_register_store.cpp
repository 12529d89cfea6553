// The register's SQLite store on real files: values in and out exactly,
// edits of a row someone else changed refused, imports all or none, every
// failure with SQLite's reason, and a file the shell still reads.
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <limits>

#include "registry/elevator_list_model.h"
#include "registry/sqlite_register_store.h"
#include "tests/registry/registry_test_util.h"
#include "tests/support/test_support.h"

namespace {

using Outcome = RegisterStatus::Outcome;

// The ids of the records in the order given, so listing order can be compared as numbers.
QList<qint64> idsOf(const QList<ElevatorRecord>& elevators)
{
    QList<qint64> ids;
    for (const ElevatorRecord& e : elevators)
        ids << e.id;
    return ids;
}

// A record with id 0, left for the store to assign on add, and fixed building, unit and floors
// "1,2".
ElevatorRecord elevator(const QString& name, qint64 sequence, const QString& code = QStringLiteral("10000000"))
{
    return ElevatorRecord{0, QStringLiteral("1号楼"), QStringLiteral("1单元"), name, code, sequence,
                          QStringLiteral("1,2")};
}

}  // namespace

class TestRegisterStore : public QObject {
    Q_OBJECT
private:
    // One folder serves every test; seed replaces the register file in it before each one.
    ProgramDir dir;
    // Path of the register file inside the folder.
    QString db() const { return dir.file(QStringLiteral("kavrolin.db")); }
    // Three elevators, ids 1..3, inserted out of sequence order.
    void seed()
    {
        // Succeeds both when an old register was removed and when none existed yet.
        QVERIFY(QFile::remove(db()) || !QFile::exists(db()));
        QVERIFY(dir.createRegister());
        QVERIFY(execOnFile(db(),
            "INSERT INTO kavrolin(lh,dy,dtmc,dtm,`by`,yxlc) VALUES"
            "('1号楼','1单元','东梯','10000000',3,'1,2,3'),"
            "('2号楼','2单元','西梯','01000000',1,'-1,1'),"
            "('3号楼','1单元','货梯','10000000',2,'')"));
    }
    // Each call opens a new store, and so its own connection to the file.
    std::unique_ptr<SqliteRegisterStore> store() const { return std::make_unique<SqliteRegisterStore>(db()); }

private slots:
    // Every test starts from the same three rows.
    void init() { seed(); }

    void listingAndLookUpComeInSequenceOrder()
    {
        auto s = store();
        const RegisterResult<QList<ElevatorRecord>> all = s->allElevators();
        QVERIFY(all.ok());
        // Sequences 1, 2 and 3 belong to ids 2, 3 and 1.
        QCOMPARE(idsOf(all.value), (QList<qint64>{2, 3, 1}));
        QCOMPARE(all.value[0], (ElevatorRecord{2, "2号楼", "2单元", "西梯", "01000000", 1, "-1,1"}));
        const auto found = s->findByCode(QStringLiteral("10000000"));
        QVERIFY(found.ok());
        // Rows 1 and 3 share this code; row 3 has the smaller sequence, 2, so it comes first.
        QCOMPARE(idsOf(found.value), (QList<qint64>{3, 1}));
        // A code that matches nothing, and one that only looks like SQL.
        QVERIFY(s->findByCode(QStringLiteral("11111111")).value.isEmpty());
        QVERIFY(s->findByCode(QStringLiteral("' or '1'='1")).value.isEmpty());
        // A sink may stop early.
        int seen = 0;
        // The sink returns true after the first row and false after the second, so the listing
        // stops there and still reports success.
        QVERIFY(s->listElevators([&seen](const ElevatorRecord&) { return ++seen < 2; }).status.ok());
        QCOMPARE(seen, 2);
    }

    // By sequence number, equal numbers by id. Values another program wrote
    // (NULL, texts, fractions) keep SQLite's order, and the listing says that
    // the list cannot place rows among them itself.
    void listOrderIsTheRegisters_data()
    {
        QTest::addColumn<QString>("values");   // `by` of the rows, in id order
        QTest::addColumn<QList<qint64>>("order");
        QTest::addColumn<bool>("sequenceOrder");
        // Values by id are 5, -2, 5, 0, max, -2, 1: -2 gives ids 2 and 6, then 0 gives 4, 1 gives
        // 7, 5 gives 1 and 3, and the largest gives 5.
        QTest::newRow("integers with ties") << "5, -2, 5, 0, 9223372036854775807, -2, 1"
                                            << QList<qint64>{2, 6, 4, 7, 1, 3, 5} << true;
        // NULLs (ids 2 and 4) sort before every number, then -7, 0 and 3.
        QTest::newRow("NULL first") << "3, NULL, -7, NULL, 0" << QList<qint64>{2, 4, 3, 5, 1} << false;
        // SQLite puts NULL (id 4) first, then the numbers 1, 1.5 and 2, then the texts '10', 'a'
        // and 'x'; the text '10' comes after every number.
        QTest::newRow("texts and fractions") << "2, 'x', 1.5, NULL, '10', 1, 'a'"
                                             << QList<qint64>{4, 6, 3, 1, 5, 7, 2} << false;
    }
    void listOrderIsTheRegisters()
    {
        QFETCH(QString, values);
        QFETCH(QList<qint64>, order);
        QFETCH(bool, sequenceOrder);
        // Clearing sqlite_sequence makes the new rows take ids from 1 again.
        QVERIFY(execOnFile(db(), "DELETE FROM kavrolin; DELETE FROM sqlite_sequence"));
        for (const QString& v : values.split(QStringLiteral(", ")))
            QVERIFY(execOnFile(db(), QStringLiteral("INSERT INTO kavrolin(lh,`by`) VALUES('x',%1)").arg(v)));
        auto s = store();
        QList<qint64> ids;
        const ElevatorListing listing = s->listElevators([&ids](const ElevatorRecord& e) {
            ids << e.id;
            return true;
        });
        QVERIFY(listing.status.ok());
        QCOMPARE(ids, order);
        QCOMPARE(listing.sequenceOrder, sequenceOrder);
    }

    // What goes in comes back exactly, bound as a value, never read as SQL;
    // a text that could not come back as given is refused by every write.
    void valuesComeBackAsGiven_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("storable");
        QTest::newRow("SQL") << QStringLiteral("'); DROP TABLE kavrolin; --") << true;
        QTest::newRow("quotes") << QStringLiteral("O'Brien \"x\" `by`") << true;
        QTest::newRow("line break and blanks") << QStringLiteral("  a\nb  ") << true;
        QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFF1号楼") << true;
        QTest::newRow("NUL inside") << QString::fromUtf16(u"a\0b", 3) << true;
        QTest::newRow("surrogate pair") << QStringLiteral("梯\U0001F600") << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) + QStringLiteral("x") << false;
        QTest::newRow("lone low surrogate at the end") << QStringLiteral("x") + QChar(0xDC00) << false;
    }
    void valuesComeBackAsGiven()
    {
        QFETCH(QString, text);
        QFETCH(bool, storable);
        const QStringList before = dumpRegister(db());
        auto s = store();
        // The first row listed, id 2, as the window would show it.
        const ElevatorRecord shown = s->allElevators().value.at(0);
        // The same text in every text field, and the smallest sequence.
        const ElevatorRecord given{0, text, text, text, QStringLiteral("11111111"),
                                   std::numeric_limits<qint64>::min(), text};
        const RegisterResult<ElevatorRecord> added = s->add(given);
        ElevatorRecord changed = given;
        changed.id = shown.id;
        changed.sequence = std::numeric_limits<qint64>::max();
        // The shown row rewritten with the text and the largest sequence.
        const RegisterResult<ElevatorRecord> modified = s->modify(shown, changed);
        const RegisterResult<qsizetype> imported = s->importMany({given, given});
        // Add, modify and import all succeed or all refuse together.
        QCOMPARE(added.ok(), storable);
        QCOMPARE(modified.ok(), storable);
        QCOMPARE(imported.ok(), storable);
        if (!storable) {
            QCOMPARE(added.status.reason, QStringLiteral("text holds a lone surrogate and cannot be stored as given"));
            QCOMPARE(imported.status.outcome, Outcome::Failed);
            // A refused write leaves the file exactly as it was.
            QCOMPARE(dumpRegister(db()), before);
            return;
        }
        ElevatorRecord expected = given;
        // Three rows were seeded, so the added one gets id 4 and the import ids 5 and 6.
        expected.id = 4;
        QCOMPARE(added.value, expected);
        QCOMPARE(modified.value, changed);
        QCOMPARE(imported.value, qsizetype(2));
        const QList<ElevatorRecord> all = s->allElevators().value;
        // Three seeded, one added and two imported, with the modify adding none.
        QCOMPARE(all.size(), 6);
        // The added row and both imported copies share the smallest sequence; the tie goes by id,
        // so 4 first.
        QCOMPARE(all.first(), expected);   // the smallest sequence number first
        QCOMPARE(all.last(), changed);
        // Ids 4, 5 and 6 carry the smallest sequence; id 2 the largest.
        QCOMPARE(idsOf(s->findByCode(QStringLiteral("11111111")).value), (QList<qint64>{4, 5, 6, 2}));
        // A second connection reads the same: nothing was held back.
        QCOMPARE(store()->allElevators().value, all);
    }

    // Modify and delete compare the row as it was shown; when someone else
    // changed or deleted it since, nothing is written.
    void editsOfAChangedRowAreRefused_data()
    {
        // Empty means the row is left alone.
        QTest::addColumn<QString>("meanwhile");   // SQL run by another program on row 1
        QTest::addColumn<bool>("stale");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("building") << "UPDATE kavrolin SET lh='9号楼' WHERE id=1" << true;
        QTest::newRow("unit") << "UPDATE kavrolin SET dy='9单元' WHERE id=1" << true;
        QTest::newRow("name") << "UPDATE kavrolin SET dtmc='改' WHERE id=1" << true;
        QTest::newRow("code") << "UPDATE kavrolin SET dtm='11111111' WHERE id=1" << true;
        QTest::newRow("sequence") << "UPDATE kavrolin SET `by`=4 WHERE id=1" << true;
        QTest::newRow("floors") << "UPDATE kavrolin SET yxlc='1,2' WHERE id=1" << true;
        QTest::newRow("deleted") << "DELETE FROM kavrolin WHERE id=1" << true;
        // The same id comes back with floors differing only by a trailing space; the edit must
        // still be refused.
        QTest::newRow("deleted and its id taken again")
            << "DELETE FROM kavrolin WHERE id=1; INSERT INTO kavrolin(id,lh,dy,dtmc,dtm,`by`,yxlc) "
               "VALUES(1,'1号楼','1单元','东梯','10000000',3,'1,2,3 ')" << true;
        // Rewriting identical values counts as unchanged: the rows are compared by their values.
        QTest::newRow("same values written again") << "UPDATE kavrolin SET lh='1号楼' WHERE id=1" << false;
    }
    void editsOfAChangedRowAreRefused()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, stale);
        // Each case runs once as a modify and once as a delete, from a freshly seeded file.
        for (bool remove : {false, true}) {
            seed();
            auto s = store();
            // changed is to be emitted only by a write that happens.
            QSignalSpy changedSignal(s.get(), &RegisterStore::changed);
            // The third listed row has sequence 3, which is id 1.
            const ElevatorRecord shown = s->allElevators().value.at(2);
            QCOMPARE(shown.id, qint64(1));
            if (!meanwhile.isEmpty())
                QVERIFY(execOnFile(db(), meanwhile));
            const QStringList before = dumpRegister(db());
            ElevatorRecord changed = shown;
            changed.name = QStringLiteral("新名");
            const RegisterStatus status = remove ? s->remove(shown) : s->modify(shown, changed).status;
            QCOMPARE(status.outcome, stale ? Outcome::Stale : Outcome::Ok);
            QCOMPARE(changedSignal.count(), stale ? 0 : 1);
            if (stale) {
                QCOMPARE(dumpRegister(db()), before);
                continue;
            }
            QStringList expected = before;
            // Id 1 is the first row of the dump.
            if (remove)
                expected.removeFirst();
            else
                expected[0] = QStringLiteral("1|'1号楼'|'1单元'|'新名'|'10000000'|3|'1,2,3'");
            QCOMPARE(dumpRegister(db()), expected);
        }
    }

    // The list shows NULL as "" and 0 and a text sequence by its leading number: an
    // edit of such a row is no edit of a changed row.
    void rowsWrittenByOthersCanBeEdited()
    {
        // Row 10 has NULL everywhere; row 11 has a number as its building, the text '7x' as its
        // sequence and 1.5 as its floors.
        QVERIFY(execOnFile(db(), "INSERT INTO kavrolin(id,lh,dy,dtmc,dtm,`by`,yxlc) VALUES"
                                 "(10,NULL,NULL,NULL,NULL,NULL,NULL),(11,5,'u','n','10000000','7x',1.5)"));
        auto s = store();
        QList<ElevatorRecord> all = s->allElevators().value;
        // The NULL sequence sorts first, and the NULLs read as empty texts and 0.
        QCOMPARE(all.first(), (ElevatorRecord{10, "", "", "", "", 0, ""}));
        const ElevatorRecord odd = *std::find_if(all.begin(), all.end(), [](const ElevatorRecord& e) { return e.id == 11; });
        // The number 5 and 1.5 read as texts, and '7x' as its leading number, 7.
        QCOMPARE(odd, (ElevatorRecord{11, "5", "u", "n", "10000000", 7, "1.5"}));
        ElevatorRecord changed = all.first();
        changed.name = QStringLiteral("补名");
        // Accepted although the stored NULLs differ from the shown empty texts and 0.
        QVERIFY(s->modify(all.first(), changed).ok());
        QVERIFY(s->remove(odd).ok());
        // Row 11 is gone; row 10 has the written name and its NULLs now stored as '' and 0, the
        // values the record carried.
        QCOMPARE(dumpRegister(db()).mid(3),
                 QStringList{QStringLiteral("10|''|''|'补名'|''|0|''")});
    }

    void importIsAllOrNone()
    {
        QList<ElevatorRecord> rows;
        // Sequences are 2^40 plus the index, beyond 32 bits: index 0 is 1099511627776. Odd indexes
        // have empty floors, and every name holds a quote.
        for (int i = 0; i < 250; ++i)   // two full statements and a shorter one
            rows.append({0, QStringLiteral("楼%1").arg(i), "u", "n'" + QString::number(i), "10000001",
                         qint64(1) << 40 | i, i % 2 ? QString() : QStringLiteral("1,2")});
        auto s = store();
        QSignalSpy changedSignal(s.get(), &RegisterStore::changed);
        const QStringList before = dumpRegister(db());

        // Refused by the register part-way: nothing kept, SQLite's reason given.
        QVERIFY(execOnFile(db(), "CREATE TRIGGER refuse BEFORE INSERT ON kavrolin WHEN NEW.dtmc='n''120' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        RegisterResult<qsizetype> result = s->importMany(rows);
        QCOMPARE(result.status.outcome, Outcome::Failed);
        QCOMPARE(result.status.reason, QStringLiteral("refused"));
        QCOMPARE(dumpRegister(db()), before);
        QVERIFY(execOnFile(db(), "DROP TRIGGER refuse"));
        // A later batch that cannot be stored as given takes the earlier ones with it.
        ElevatorRecord unstorable = rows.first();
        unstorable.name = QString(QChar(0xDFFF));
        // The empty batch ends the input.
        QList<QList<ElevatorRecord>> failing = {rows.mid(0, 120), {unstorable}, {}};
        // Rows are pulled batch by batch from the function until it gives an empty batch.
        result = s->importMany([&failing]() { return failing.takeFirst(); });
        QCOMPARE(result.status.outcome, Outcome::Failed);
        QCOMPARE(dumpRegister(db()), before);

        // Cancelled at the start, part-way, or at the last word before the commit.
        for (int stopAtCall : {1, 3, 5}) {
            QList<qsizetype> told;
            // The progress callback returns false on its call number stopAtCall, which cancels the
            // import.
            result = s->importMany(rows, [&told, stopAtCall](qsizetype stored) {
                told << stored;
                return told.size() < stopAtCall;
            });
            QCOMPARE(result.status.outcome, Outcome::Cancelled);
            QCOMPARE(told.size(), stopAtCall);
            QCOMPARE(dumpRegister(db()), before);
        }
        // No failed or cancelled import emitted changed.
        QCOMPARE(changedSignal.count(), 0);

        // Handed out in batches, as a file is read: one transaction all the same.
        QList<QList<ElevatorRecord>> batches = {rows.mid(0, 120), rows.mid(120), {}};
        QList<qsizetype> told;
        result = s->importMany([&batches]() { return batches.takeFirst(); },
                               [&told](qsizetype stored) {
                                   told << stored;
                                   return true;
                               });
        QVERIFY(result.ok());
        QCOMPARE(result.value, qsizetype(250));
        // Reports come at the start, after each statement of up to 100 rows within a batch (100,
        // then 120 at the end of the first batch, then 220 and 250), and once more before the
        // commit.
        QCOMPARE(told, (QList<qsizetype>{0, 100, 120, 220, 250, 250}));
        // A whole import emits changed once, not once per row.
        QCOMPARE(changedSignal.count(), 1);
        const QStringList dumped = dumpRegister(db());
        // Three seeded rows and 250 imported.
        QCOMPARE(dumped.size(), 253);
        QCOMPARE(dumped[3], QStringLiteral("4|'楼0'|'u'|'n''0'|'10000001'|1099511627776|'1,2'"));
        QCOMPARE(dumped[252], QStringLiteral("253|'楼249'|'u'|'n''249'|'10000001'|1099511628025|''"));
        // Nothing to import keeps nothing and changes nothing.
        QVERIFY(s->importMany(QList<ElevatorRecord>()).ok());
        QCOMPARE(changedSignal.count(), 1);
    }

    // Every failure says why in SQLite's words and changes nothing; the file
    // is never created.
    void failuresGiveTheReason_data()
    {
        // Bytes written over kavrolin.db; empty when sql is used instead.
        QTest::addColumn<QByteArray>("file");   // replaces kavrolin.db; "-": none
        QTest::addColumn<QString>("sql");       // run on the seeded file instead
        // Expected outcome as an int, so the column can be fetched.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");   // a part of it: reads and writes word it their own way
        // No file is Unavailable, not Failed, and no call may create it.
        QTest::newRow("no file") << QByteArray("-") << "" << int(Outcome::Unavailable)
                                 << "unable to open database file";
        QTest::newRow("not a database") << QByteArray(4096, 'x') << "" << int(Outcome::Failed)
                                        << "file is not a database";
        QTest::newRow("no table") << QByteArray() << "DROP TABLE kavrolin" << int(Outcome::Failed)
                                  << "no such table: kavrolin";
        // Reads say "no such column: lh"; writes word it differently, so only "column" is required
        // of them all.
        QTest::newRow("other columns")
            << QByteArray() << "DROP TABLE kavrolin; CREATE TABLE kavrolin(id INTEGER PRIMARY KEY, a, b, c)"
            << int(Outcome::Failed) << "column";
    }
    void failuresGiveTheReason()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, sql);
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        if (file == "-")
            QVERIFY(QFile::remove(db()));
        else if (!sql.isEmpty())
            QVERIFY(execOnFile(db(), sql));
        else
            QVERIFY(dir.writeFile(QStringLiteral("kavrolin.db"), file));
        const QByteArray bytes = dir.readFile(QStringLiteral("kavrolin.db"));
        auto s = store();
        QSignalSpy changedSignal(s.get(), &RegisterStore::changed);
        // Equals seeded row 1, so modify and remove would find it.
        const ElevatorRecord one{1, "1号楼", "1单元", "东梯", "10000000", 3, "1,2,3"};
        // Every read, write and the export, each run against the broken file.
        const QList<RegisterStatus> statuses = {
            s->allElevators().status, s->findByCode(QStringLiteral("10000000")).status,
            s->add(elevator(QStringLiteral("新"), 1)).status, s->modify(one, one).status,
            s->remove(one), s->importMany({elevator(QStringLiteral("新"), 1)}).status,
            s->exportRows([](const ElevatorRecord&) { return true; })};
        for (const RegisterStatus& status : statuses) {
            QCOMPARE(int(status.outcome), outcome);
            QVERIFY2(status.reason.contains(reason), qPrintable(status.reason));
        }
        if (reason == QLatin1String("column"))
            QCOMPARE(statuses.first().reason, QStringLiteral("no such column: lh"));
        QCOMPARE(changedSignal.count(), 0);
        // None of the failures changed a byte of the file.
        QCOMPARE(dir.readFile(QStringLiteral("kavrolin.db")), bytes);
        // Nor did any call create a missing file.
        QCOMPARE(QFile::exists(db()), file != "-");
    }

    // A write waits out another program's lock for a while, then says so.
    void aLockHeldTooLongIsTold()
    {
        auto s = store();
        // The lock is held one second past the store's busy timeout, so the store gives up first.
        RegisterLock lock(db(), kRegisterBusyTimeoutMs + 1000);
        QVERIFY(lock.held());
        const RegisterResult<ElevatorRecord> added = s->add(elevator(QStringLiteral("新"), 1));
        QCOMPARE(added.status.outcome, Outcome::Failed);
        // After the wait the write fails with SQLite's reason.
        QCOMPARE(added.status.reason, QStringLiteral("database is locked"));
    }

    // One connection serves every call, yet a file moved away, replaced or
    // deleted behind it is noticed at the next call.
    void aFileMovedAwayIsNoticed()
    {
        auto s = store();
        QCOMPARE(s->allElevators().value.size(), 3);
        ProgramDir other;
        QVERIFY(other.createRegister());
        QVERIFY(execOnFile(other.file("kavrolin.db"), "INSERT INTO kavrolin(lh,`by`) VALUES('new',1)"));
        // The store's file is moved away and a one-row register copied to its path.
        QVERIFY(QFile::rename(db(), dir.file(QStringLiteral("moved.db"))));
        QVERIFY(QFile::copy(other.file("kavrolin.db"), db()));
        // The next call reads the new file, not the one moved away.
        QCOMPARE(s->allElevators().value.size(), 1);
        // Writes go to the new file too; the moved file keeps its three rows.
        QVERIFY(s->add(elevator(QStringLiteral("新"), 2)).ok());
        QCOMPARE(dumpRegister(db()).size(), 2);
        QCOMPARE(dumpRegister(dir.file(QStringLiteral("moved.db"))).size(), 3);

        QVERIFY(QFile::remove(db()));
        const RegisterResult<ElevatorRecord> added = s->add(elevator(QStringLiteral("新"), 3));
        // Removing the file gives Unavailable at the next call, and the file is not recreated.
        QCOMPARE(added.status.outcome, Outcome::Unavailable);
        QCOMPARE(added.status.reason, QStringLiteral("unable to open database file"));
        QVERIFY(!QFile::exists(db()));
        // Moving the original back makes it readable again through the same store.
        QVERIFY(QFile::rename(dir.file(QStringLiteral("moved.db")), db()));
        QCOMPARE(s->allElevators().value.size(), 3);
    }

    // After every kind of write the file has the same tables and columns, and
    // the sqlite3 shell reads it whole.
    void theFileStaysAsOtherProgramsReadIt()
    {
        const QStringList schema = schemaOf(db());
        auto s = store();
        QVERIFY(s->add(elevator(QStringLiteral("新"), 9)).ok());
        QList<ElevatorRecord> all = s->allElevators().value;
        ElevatorRecord changed = all.first();
        // A sequence beyond 32 bits.
        changed.sequence = 5000000000;
        QVERIFY(s->modify(all.first(), changed).ok());
        // all was read before the modify: its last row is the added one, id 4, sequence 9.
        QVERIFY(s->remove(all.last()).ok());
        QVERIFY(s->importMany({elevator(QStringLiteral("甲"), 7), elevator(QStringLiteral("乙"), 8)}).ok());
        // The store's connection is closed before the file is read by others.
        s.reset();
        QCOMPARE(schemaOf(db()), schema);
        // Id 4 is gone, and the imported rows take 5 and 6: ids are not reused.
        QCOMPARE(dumpRegister(db()),
                 (QStringList{"1|'1号楼'|'1单元'|'东梯'|'10000000'|3|'1,2,3'",
                              "2|'2号楼'|'2单元'|'西梯'|'01000000'|5000000000|'-1,1'",
                              "3|'3号楼'|'1单元'|'货梯'|'10000000'|2|''",
                              "5|'1号楼'|'1单元'|'甲'|'10000000'|7|'1,2'",
                              "6|'1号楼'|'1单元'|'乙'|'10000000'|8|'1,2'"}));
        const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (shell.isEmpty())
            QSKIP("no sqlite3 shell on this machine");
        QProcess p;
        p.start(shell, {db(), QStringLiteral("PRAGMA integrity_check; SELECT count(*), sum(`by`) FROM kavrolin;")});
        QVERIFY(p.waitForFinished(10000));
        // Five rows; the sequences 3, 5000000000, 2, 7 and 8 sum to 5000000020.
        QCOMPARE(p.readAllStandardOutput(), QByteArray("ok\n5|5000000020\n"));
    }

    void sequenceValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "12" << true << qint64(12);
        QTest::newRow("leading zeros") << "007" << true << qint64(7);
        QTest::newRow("negative") << "-5" << true << qint64(-5);
        // A minus between digits subtracts: 12-3 is 9.
        QTest::newRow("difference") << "12-3" << true << qint64(9);
        // The chain goes left to right: 1-2-3 is -4.
        QTest::newRow("chain") << "1-2-3" << true << qint64(-4);
        QTest::newRow("negative chain") << "-1-2" << true << qint64(-3);
        QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
        QTest::newRow("below the smallest") << "-9223372036854775809" << false << qint64(0);
        // The smallest value is reached without a literal beyond the largest positive one.
        QTest::newRow("smallest by subtraction") << "-9223372036854775807-1" << true
                                                  << std::numeric_limits<qint64>::min();
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("comment") << "5--" << false << qint64(0);
        QTest::newRow("double minus") << "5--3" << false << qint64(0);
        QTest::newRow("minus only") << "-" << false << qint64(0);
        QTest::newRow("trailing minus") << "5-" << false << qint64(0);
        QTest::newRow("letter") << "1a" << false << qint64(0);
        QTest::newRow("space") << " 1" << false << qint64(0);
        // Only digits and minus are accepted; a leading plus is not.
        QTest::newRow("plus") << "+1" << false << qint64(0);
        QTest::newRow("full-width digit") << "\uFF11" << false << qint64(0);
        QTest::newRow("too big") << "9223372036854775808" << false << qint64(0);
        // A result below the smallest value is rejected, not wrapped.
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
        // All zeros has eight valid digits but gets its own outcome.
        QTest::newRow("zero") << "00000000" << int(CodeCheck::AllZero);
        QTest::newRow("seven") << "0000000" << int(CodeCheck::Malformed);
        QTest::newRow("nine") << "100000000" << int(CodeCheck::Malformed);
        QTest::newRow("minus") << "-1000000" << int(CodeCheck::Malformed);
        // Only the digits 0 and 1 are accepted, exactly eight of them.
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

QTEST_GUILESS_MAIN(TestRegisterStore)
#include "tst_register_store.moc"
