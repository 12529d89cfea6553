// The issuance journal on real files: the store, its CSV export and the table model.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <sqlite3.h>

#include "journal/journal.h"
#include "journal/journal_model.h"
#include "tests/support/test_support.h"

namespace {

// Every field set, texts that CSV must quote included.
JournalRecord fullRecord()
{
    JournalRecord r;
    r.at = QStringLiteral("2024-05-01 08:30:05");
    r.station = QStringLiteral("前台-PC");
    r.operation = QStringLiteral("乘梯卡");
    r.cardNumber = QStringLiteral("1A2B3C4D");
    r.sector = 3;
    r.slot = 2;
    r.elevatorCode = QStringLiteral("00000101");
    r.elevator = QStringLiteral("1号楼 - 2单元 - \"东\"梯,A");
    r.ports = QStringLiteral("X1,X3,X9");
    r.floors = QStringLiteral("-1,2,8");
    r.rideCount = 3000;
    r.expiry = QStringLiteral("2025-12-31 23:59");
    r.outcome = QStringLiteral("成功");
    r.headerBlock = QStringLiteral("0102030405060708090A0B0C0D0E0F10");
    r.slotBlock = QStringLiteral("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    return r;
}

// Only what is never NULL.
JournalRecord bareRecord(const QString& card, const QString& outcome,
                         const QString& at = QStringLiteral("2024-05-01 09:00:00"))
{
    JournalRecord r;
    r.at = at;
    r.station = QStringLiteral("S1");
    r.operation = QStringLiteral("清除卡片");
    r.cardNumber = card;
    r.outcome = outcome;
    return r;
}

JournalRecord rideRecord(const QString& card, const QString& elevator, const QString& code,
                         const QString& outcome)
{
    JournalRecord r = bareRecord(card, outcome);
    r.operation = QStringLiteral("乘梯卡");
    r.elevator = elevator;
    r.elevatorCode = code;
    return r;
}

// The rows of a query on a file, each as "value|value|…", NULL as <null>, with
// the SQLite type of integers marked.
QStringList rowsOf(const QString& dbPath, const char* sql)
{
    QStringList rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return {QStringLiteral("<cannot open>")};
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList fields;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_NULL: fields << QStringLiteral("<null>"); break;
                case SQLITE_INTEGER: fields << QStringLiteral("#%1").arg(sqlite3_column_int64(st, c)); break;
                default:
                    fields << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
                }
            }
            rows << fields.join(QLatin1Char('|'));
        }
    } else {
        rows << QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rows;
}

QList<qint64> modelIds(const JournalModel& model)
{
    QList<qint64> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.record(row).id;
    return ids;
}

} // namespace

class JournalTest : public QObject {
    Q_OBJECT
private slots:
    void createsTheTableAndKeepsEveryField();
    void lastSuccessIsTheNewestSuccessOfTheCard();
    void pendingRecordIsCompletedInPlace();
    void exportWritesExcelReadableCsv();
    void exportFailuresAreReported();
    void unusableJournalGivesErrors_data();
    void unusableJournalGivesErrors();
    void journalRemovedWhileOpenIsMadeAgain();
    void modelPagesNewestFirst();
    void modelFilter_data();
    void modelFilter();
};

void JournalTest::createsTheTableAndKeepsEveryField()
{
    ProgramDir dir;
    QVERIFY(dir.createRegister());
    const QByteArray registerBefore = dir.readFile(QStringLiteral("kavrolin.db"));
    {
        Journal journal(dir.path());
        QCOMPARE(journal.path(), dir.file(QStringLiteral("journal.db")));
        QVERIFY(!QFile::exists(journal.path()));   // made when first needed
        QCOMPARE(journal.append(fullRecord()).error, QString());
        QCOMPARE(journal.append(bareRecord(QStringLiteral("0A0B0C0D"),
                                           QStringLiteral("制作卡片失败!错误码:202"))).error,
                 QString());
    }
    const QString db = dir.file(QStringLiteral("journal.db"));

    // The stored format other tools read: exactly these columns.
    QCOMPARE(rowsOf(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('issued_cards')"),
             (QStringList{"id|INTEGER|#0|#1", "at|TEXT|#1|#0", "station|TEXT|#1|#0",
                          "operation|TEXT|#1|#0", "card_number|TEXT|#1|#0", "sector|INTEGER|#0|#0",
                          "slot|INTEGER|#0|#0", "elevator_code|TEXT|#0|#0", "elevator|TEXT|#0|#0",
                          "ports|TEXT|#0|#0", "floors|TEXT|#0|#0", "ride_count|INTEGER|#0|#0",
                          "expiry|TEXT|#0|#0", "outcome|TEXT|#1|#0", "header_block|TEXT|#0|#0",
                          "slot_block|TEXT|#0|#0"}));
    QCOMPARE(rowsOf(db, "SELECT * FROM issued_cards ORDER BY id"),
             (QStringList{
                 "#1|2024-05-01 08:30:05|前台-PC|乘梯卡|1A2B3C4D|#3|#2|00000101|1号楼 - 2单元 - \"东\"梯,A|"
                 "X1,X3,X9|-1,2,8|#3000|2025-12-31 23:59|成功|0102030405060708090A0B0C0D0E0F10|"
                 "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF",
                 "#2|2024-05-01 09:00:00|S1|清除卡片|0A0B0C0D|<null>|<null>|<null>|<null>|<null>|<null>|"
                 "<null>|<null>|制作卡片失败!错误码:202|<null>|<null>"}));

    // Read back through the model, field by field.
    JournalModel model(dir.path());
    QCOMPARE(model.rowCount(), 2);
    const JournalRecord in = fullRecord();
    const JournalRecord& out = model.record(1);
    QCOMPARE(out.id, 1);
    QCOMPARE(out.at, in.at);
    QCOMPARE(out.station, in.station);
    QCOMPARE(out.operation, in.operation);
    QCOMPARE(out.cardNumber, in.cardNumber);
    QCOMPARE(out.sector, in.sector);
    QCOMPARE(out.slot, in.slot);
    QCOMPARE(out.elevatorCode, in.elevatorCode);
    QCOMPARE(out.elevator, in.elevator);
    QCOMPARE(out.ports, in.ports);
    QCOMPARE(out.floors, in.floors);
    QCOMPARE(out.rideCount, in.rideCount);
    QCOMPARE(out.expiry, in.expiry);
    QCOMPARE(out.outcome, in.outcome);
    QCOMPARE(out.headerBlock, in.headerBlock);
    QCOMPARE(out.slotBlock, in.slotBlock);
    QVERIFY(!model.record(0).sector && !model.record(0).headerBlock && !model.record(0).rideCount);

    QCOMPARE(dir.readFile(QStringLiteral("kavrolin.db")), registerBefore);

    // Stamped records: this machine, local time to the second.
    const JournalRecord stamped = JournalRecord::stamped(
        QStringLiteral("校时卡"), QStringLiteral("01020304"), QDateTime(QDate(2024, 2, 29), QTime(7, 5, 9)));
    QCOMPARE(stamped.at, QStringLiteral("2024-02-29 07:05:09"));
    QCOMPARE(stamped.station, QSysInfo::machineHostName());
    QVERIFY(!stamped.station.isEmpty());
}

void JournalTest::lastSuccessIsTheNewestSuccessOfTheCard()
{
    ProgramDir dir;
    Journal journal(dir.path());
    QVERIFY(!journal.lastSuccess(QStringLiteral("1A2B3C4D")).record);   // no journal yet
    QCOMPARE(journal.lastSuccess(QStringLiteral("1A2B3C4D")).error, QString());
    QVERIFY(!QFile::exists(journal.path()));                             // and none made

    const QString ok = journalSuccess();
    const QString failed = QStringLiteral("制作卡片失败!错误码:202");
    QVERIFY(journal.append(bareRecord("1A2B3C4D", ok, "2024-01-01 10:00:00")).ok());
    QVERIFY(journal.append(bareRecord("0A0B0C0D", ok, "2024-01-02 10:00:00")).ok());
    JournalRecord newest = bareRecord("1A2B3C4D", ok, "2024-01-03 10:00:00");
    newest.station = QStringLiteral("S2");
    newest.operation = QStringLiteral("校时卡");
    QVERIFY(journal.append(newest).ok());
    QVERIFY(journal.append(bareRecord("1A2B3C4D", failed, "2024-01-04 10:00:00")).ok());
    QVERIFY(journal.append(bareRecord("1A2B3C4E", ok, "2024-01-05 10:00:00")).ok());
    QVERIFY(journal.append(bareRecord("FFFFFFFF", failed, "2024-01-06 10:00:00")).ok());

    const JournalLookup a = journal.lastSuccess(QStringLiteral("1A2B3C4D"));
    QVERIFY(a.record);
    QCOMPARE(a.record->id, 3);
    QCOMPARE(a.record->at, QStringLiteral("2024-01-03 10:00:00"));
    QCOMPARE(a.record->station, QStringLiteral("S2"));
    QCOMPARE(a.record->operation, QStringLiteral("校时卡"));
    QCOMPARE(journal.lastSuccess(QStringLiteral("1a2b3c4d")).record->id, 3);
    QCOMPARE(journal.lastSuccess(QStringLiteral("0A0B0C0D")).record->id, 2);
    QVERIFY(!journal.lastSuccess(QStringLiteral("FFFFFFFF")).record);   // failures only
    QVERIFY(!journal.lastSuccess(QStringLiteral("1A2B3C")).record);     // whole numbers only
}

// An operation's record is stored unfinished first, then completed in place;
// what is left unfinished is counted.
void JournalTest::pendingRecordIsCompletedInPlace()
{
    ProgramDir dir;
    Journal journal(dir.path());
    QCOMPARE(journal.countUnfinished().count, 0);   // no journal yet
    QCOMPARE(journal.countUnfinished().error, QString());
    QVERIFY(!QFile::exists(journal.path()));

    // Whatever outcome the pending record carries, it is stored unfinished.
    const JournalAppended first = journal.appendPending(fullRecord());
    QVERIFY(first.ok());
    const JournalAppended second = journal.appendPending(bareRecord("0A0B0C0D", journalSuccess()));
    QVERIFY(second.ok());
    QVERIFY(journal.append(bareRecord("0F0F0F0F", journalSuccess())).ok());
    QCOMPARE(rowsOf(journal.path(), "SELECT id, outcome FROM issued_cards ORDER BY id"),
             (QStringList{QStringLiteral("#%1|未完成").arg(first.id), QStringLiteral("#%1|未完成").arg(second.id),
                          QStringLiteral("#3|成功")}));
    QCOMPARE(journal.countUnfinished().count, 2);
    QVERIFY(!journal.lastSuccess(QStringLiteral("0A0B0C0D")).record);

    // Completed: every field replaced, the id kept, NULLs included.
    JournalRecord done = bareRecord("0A0B0C0D", journalSuccess(), "2024-05-01 09:00:07");
    done.headerBlock = QStringLiteral("0102030405060708090A0B0C0D0E0F10");
    QVERIFY(journal.complete(second.id, done).ok());
    QCOMPARE(rowsOf(journal.path(), "SELECT id, at, card_number, outcome, header_block, slot FROM issued_cards"
                                    " WHERE card_number = '0A0B0C0D'"),
             QStringList{QStringLiteral("#%1|2024-05-01 09:00:07|0A0B0C0D|成功|0102030405060708090A0B0C0D0E0F10|<null>")
                             .arg(second.id)});
    QCOMPARE(journal.lastSuccess(QStringLiteral("0A0B0C0D")).record->id, second.id);
    QCOMPARE(journal.countUnfinished().count, 1);

    // A record that is no longer there is not completed in silence.
    const JournalStatus gone = journal.complete(99, done);
    QVERIFY(!gone.ok());
    QVERIFY2(gone.error.contains(QStringLiteral("journal.db")), qPrintable(gone.error));
    QCOMPARE(rowsOf(journal.path(), "SELECT count(*) FROM issued_cards"), QStringList{"#3"});
}

void JournalTest::exportWritesExcelReadableCsv()
{
    ProgramDir dir;
    Journal journal(dir.path());
    QVERIFY(journal.append(fullRecord()).ok());
    JournalRecord multiLine = bareRecord(QStringLiteral("0A0B0C0D"), QStringLiteral("失败\r\n第二行"));
    QVERIFY(journal.append(multiLine).ok());

    const QString csv = dir.file(QStringLiteral("out.csv"));
    const JournalExport all = journal.exportCsv(csv);
    QCOMPARE(all.error, QString());
    QCOMPARE(all.rows, 2);
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "id,at,station,operation,card_number,sector,slot,elevator_code,elevator,ports,floors,"
        "ride_count,expiry,outcome,header_block,slot_block\r\n"
        "2,2024-05-01 09:00:00,S1,清除卡片,0A0B0C0D,,,,,,,,,\"失败\r\n第二行\",,\r\n"
        "1,2024-05-01 08:30:05,前台-PC,乘梯卡,1A2B3C4D,3,2,00000101,\"1号楼 - 2单元 - \"\"东\"\"梯,A\","
        "\"X1,X3,X9\",\"-1,2,8\",3000,2025-12-31 23:59,成功,0102030405060708090A0B0C0D0E0F10,"
        "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\r\n";
    QCOMPARE(dir.readFile(QStringLiteral("out.csv")), expected);

    // Filtered: only the matching records; the file is replaced.
    const JournalExport some = journal.exportCsv(csv, QStringLiteral("东"));
    QCOMPARE(some.rows, 1);
    const QList<QByteArray> lines = dir.readFile(QStringLiteral("out.csv")).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(1).startsWith("1,2024-05-01 08:30:05,"));
}

void JournalTest::exportFailuresAreReported()
{
    ProgramDir dir;
    Journal journal(dir.path());
    const QString target = dir.file(QStringLiteral("out.csv"));
    const JournalExport none = journal.exportCsv(target);
    QVERIFY2(none.error.contains(QStringLiteral("journal.db")), qPrintable(none.error));
    QVERIFY(!QFile::exists(target));

    QVERIFY(journal.append(fullRecord()).ok());
    const QString badTarget = dir.file(QStringLiteral("no-such-folder/out.csv"));
    const JournalExport unwritable = journal.exportCsv(badTarget);
    QVERIFY(!unwritable.ok());
    QVERIFY2(unwritable.error.contains(QStringLiteral("out.csv")), qPrintable(unwritable.error));
    QVERIFY(!QFile::exists(badTarget));

    // A target that is a folder is left alone.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    QVERIFY(!journal.exportCsv(dir.file(QStringLiteral("folder.csv"))).ok());
    QVERIFY(QFileInfo(dir.file(QStringLiteral("folder.csv"))).isDir());
}

void JournalTest::unusableJournalGivesErrors_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("read-only") << "read-only";
}

void JournalTest::unusableJournalGivesErrors()
{
    QFETCH(QString, kind);
    ProgramDir dir;
    const QString path = dir.file(QStringLiteral("journal.db"));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("journal.db")));
    } else if (kind == QLatin1String("garbage")) {
        QVERIFY(dir.writeFile(QStringLiteral("journal.db"), QByteArray(4096, 'x')));
    } else {
        QVERIFY(Journal(dir.path()).append(fullRecord()).ok());
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        if (QFileInfo(path).isWritable())
            QSKIP("this user writes read-only files anyway");
    }

    Journal journal(dir.path());
    for (int attempt = 0; attempt < 2; ++attempt) {   // every call, not only the first
        const JournalStatus appended = journal.append(fullRecord());
        QVERIFY(!appended.ok());
        QVERIFY2(appended.error.contains(QStringLiteral("journal.db")), qPrintable(appended.error));
    }
    if (kind != QLatin1String("read-only")) {
        // The file cannot be read either.
        const JournalLookup lookup = journal.lastSuccess(QStringLiteral("1A2B3C4D"));
        QVERIFY(!lookup.record);
        QVERIFY2(lookup.error.contains(QStringLiteral("journal.db")), qPrintable(lookup.error));
        QVERIFY(!journal.exportCsv(dir.file(QStringLiteral("out.csv"))).ok());
        QVERIFY(!QFile::exists(dir.file(QStringLiteral("out.csv"))));
        JournalModel model(dir.path());
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.errorText().isEmpty());
    } else {
        // What was recorded stays readable.
        QCOMPARE(journal.lastSuccess(QStringLiteral("1A2B3C4D")).record->id, 1);
        QCOMPARE(journal.exportCsv(dir.file(QStringLiteral("out.csv"))).rows, 1);
        QCOMPARE(JournalModel(dir.path()).rowCount(), 1);
    }
    if (kind == QLatin1String("folder")) {
        // Once the folder is gone, the same journal records again.
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(journal.append(fullRecord()).ok());
        QCOMPARE(journal.lastSuccess(QStringLiteral("1A2B3C4D")).record->id, 1);
    }
}

void JournalTest::journalRemovedWhileOpenIsMadeAgain()
{
    ProgramDir dir;
    Journal journal(dir.path());
    QVERIFY(journal.append(bareRecord(QStringLiteral("11111111"), journalSuccess())).ok());
    QVERIFY(QFile::rename(journal.path(), dir.file(QStringLiteral("old.db"))));
    QVERIFY(journal.append(bareRecord(QStringLiteral("22222222"), journalSuccess())).ok());
    QCOMPARE(rowsOf(journal.path(), "SELECT id, card_number FROM issued_cards"),
             QStringList{"#1|22222222"});
}

void JournalTest::modelPagesNewestFirst()
{
    ProgramDir dir;
    {
        JournalModel empty(dir.path());   // no journal yet: empty, no error
        QCOMPARE(empty.rowCount(), 0);
        QCOMPARE(empty.totalCount(), 0);
        QVERIFY(empty.errorText().isEmpty());
        QVERIFY(!empty.canFetchMore(QModelIndex()));
    }
    Journal journal(dir.path());
    constexpr int kRecords = 2 * JournalModel::kPageSize + 10;
    for (int i = 1; i <= kRecords; ++i)
        QVERIFY(journal.append(bareRecord(QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper(),
                                          journalSuccess())).ok());

    JournalModel model(dir.path());
    QCOMPARE(model.totalCount(), kRecords);
    QCOMPARE(model.rowCount(), JournalModel::kPageSize);
    QCOMPARE(model.record(0).id, kRecords);
    QCOMPARE(model.data(model.index(0, 4)).toString(), QStringLiteral("%1").arg(kRecords, 8, 16, QLatin1Char('0')).toUpper());
    QVERIFY(model.canFetchMore(QModelIndex()));

    // A record added meanwhile neither shifts nor repeats the next pages.
    QVERIFY(journal.append(bareRecord(QStringLiteral("FFFFFFFF"), journalSuccess())).ok());
    model.fetchMore(QModelIndex());
    QCOMPARE(model.rowCount(), 2 * JournalModel::kPageSize);
    model.fetchMore(QModelIndex());
    QCOMPARE(model.rowCount(), kRecords);
    QVERIFY(!model.canFetchMore(QModelIndex()));
    const QList<qint64> ids = modelIds(model);
    for (int row = 0; row < ids.size(); ++row)
        QCOMPARE(ids.at(row), qint64(kRecords - row));

    QSignalSpy status(&model, &JournalModel::statusChanged);
    model.refresh();
    QCOMPARE(status.size(), 1);
    QCOMPARE(model.totalCount(), kRecords + 1);
    QCOMPARE(model.record(0).cardNumber, QStringLiteral("FFFFFFFF"));
}

void JournalTest::modelFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QList<qint64>>("ids");

    using Ids = QList<qint64>;
    QTest::newRow("none") << "" << Ids{6, 5, 4, 3, 2, 1};
    QTest::newRow("blank") << "  " << Ids{6, 5, 4, 3, 2, 1};
    QTest::newRow("whole card number") << "1A2B3C4D" << Ids{4, 1};
    QTest::newRow("card number, lower case") << "1a2b3c4d" << Ids{4, 1};
    QTest::newRow("part of a card number") << "B3C" << Ids{4, 1};
    QTest::newRow("end of card numbers") << "4D" << Ids{4, 2, 1};
    QTest::newRow("elevator") << "3号楼" << Ids{3, 2};
    QTest::newRow("elevator name, any case") << "east" << Ids{5, 1};
    QTest::newRow("elevator code") << "0110" << Ids{6, 3};
    QTest::newRow("outcome code") << "202" << Ids{4};
    QTest::newRow("outcome") << "成功" << Ids{6, 5, 3, 2, 1};
    QTest::newRow("percent is literal") << "50%" << Ids{5};
    QTest::newRow("underscore is literal") << "A_B" << Ids{6};
    QTest::newRow("trimmed") << " 3号楼 " << Ids{3, 2};
    QTest::newRow("nothing") << "没有" << Ids{};
}

void JournalTest::modelFilter()
{
    QFETCH(QString, filter);
    QFETCH(QList<qint64>, ids);

    ProgramDir dir;
    Journal journal(dir.path());
    const QString ok = journalSuccess();
    const QList<JournalRecord> records = {
        rideRecord("1A2B3C4D", "1号楼 - 1单元 - East", "00000101", ok),
        rideRecord("00004D00", "3号楼 - 1单元 - 西梯", "00000111", ok),
        rideRecord("0F0F0F0F", "3号楼 - 2单元 - 西梯", "00000110", ok),
        // Without escaping, "50%" and "A_B" would find this one too.
        rideRecord("1A2B3C4D", "1号楼 - AxB - 500梯", "00000001", "制作卡片失败!错误码:202"),
        rideRecord("99999999", "50%楼 - EAST", "00001000", ok),
        rideRecord("88888888", "A_B", "00000110", ok),
    };
    for (const JournalRecord& r : records)
        QVERIFY(journal.append(r).ok());
    JournalModel model(dir.path());
    model.setFilter(filter);
    QCOMPARE(model.filter(), filter);
    QCOMPARE(modelIds(model), ids);
    QCOMPARE(model.totalCount(), qint64(ids.size()));
    QVERIFY(model.errorText().isEmpty());

    // The export writes the same records.
    const QString csv = dir.file(QStringLiteral("shown.csv"));
    QCOMPARE(journal.exportCsv(csv, filter).rows, qint64(ids.size()));
}

QTEST_GUILESS_MAIN(JournalTest)
#include "tst_journal.moc"
