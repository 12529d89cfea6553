// The journal on real files: the SQLite store, its export, and the storage
// thread the program works it on.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSysInfo>
#include <QTest>
#include <QThread>
#include <mutex>
#include <thread>

#include "journal/journal.h"
#include "journal/sqlite_journal_store.h"
#include "tests/journal/journal_files.h"
#include "tests/support/full_disk.h"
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
    // The quote and the comma force the CSV export to quote this field and double the quote
    // characters.
    r.elevator = QStringLiteral("1号楼 - 2单元 - \"东\"梯,A");
    r.ports = QStringLiteral("X1,X3,X9");
    // A text starting with "-" that is not a plain number; the export guards it with a leading
    // apostrophe.
    r.floors = QStringLiteral("-1,2,8");
    r.rideCount = 3000;
    r.expiry = QStringLiteral("2025-12-31 23:59");
    r.outcome = QStringLiteral("成功");
    r.headerBlock = QStringLiteral("0102030405060708090A0B0C0D0E0F10");
    r.slotBlock = QStringLiteral("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    // The holder fields are set only here. Rows written by writeOlderJournal never carry them.
    r.holderId = 42;
    r.holderName = QStringLiteral("李四");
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

// Eight uppercase hex digits, zero-padded: 26 becomes "0000001A".
QString cardOf(int i) { return QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper(); }

std::vector<JournalRecord> bareRecords(int n)
{
    std::vector<JournalRecord> records;
    for (int i = 1; i <= n; ++i)
        records.push_back(bareRecord(cardOf(i), journalSuccess()));
    return records;
}

QList<qint64> idsOf(const std::vector<JournalRecord>& records)
{
    QList<qint64> ids;
    for (const JournalRecord& r : records)
        ids << r.id;
    return ids;
}

// The files in the folder beside the target's name: an export's temporary file
// would be one of them.
QStringList filesNamedLike(const QString& folder, const QString& name)
{
    // The pattern is the target's name followed by "*". A single "out.csv" entry means nothing
    // else beginning with that name was left in the folder.
    return QDir(folder).entryList({name + QStringLiteral("*")}, QDir::Files);
}

// A SQLite store whose calls are logged, to see the order the storage thread runs them in.
class LoggedStore : public JournalStore {
public:
    // The log and the mutex belong to the test and are shared by reference. The Journal's storage
    // thread appends to the log while the test thread reads it, so every access goes through the
    // mutex.
    LoggedStore(const QString& folder, QStringList& log, std::mutex& mutex)
        : store_(folder), log_(log), mutex_(mutex) {}
    QString location() const override { return store_.location(); }
    JournalAppended append(const JournalRecord& r) override { note("append"); return store_.append(r); }
    JournalStatus complete(qint64 id, const JournalRecord& r) override { note("complete"); return store_.complete(id, r); }
    JournalCount countUnfinished() override { note("countUnfinished"); return store_.countUnfinished(); }
    JournalLookup lastSuccess(const QString& c) override { note("lastSuccess"); return store_.lastSuccess(c); }
    JournalPage search(const JournalQuery& q, const JournalCancel& c, int limit) override
    {
        note("search");
        return store_.search(q, c, limit);
    }
    JournalCount count(const QString& f, const JournalCancel& c) override { note("count"); return store_.count(f, c); }
    JournalStatus exportRecords(const JournalQuery& q, const JournalSink& s, const JournalCancel& c) override
    {
        note("export");
        return store_.exportRecords(q, s, c);
    }
    JournalStatus recordsAfter(qint64 id, const JournalSink& s) override { note("recordsAfter"); return store_.recordsAfter(id, s); }
    // maintain is passed through without a log entry, so the log holds only the calls listed
    // above.
    Upkeep maintain() override { return store_.maintain(); }
    bool hasCalled(const char* call)
    {
        // The lock is taken so the test thread can read the log while the storage thread may be
        // writing to it.
        std::lock_guard<std::mutex> lock(mutex_);
        return log_.contains(QString::fromLatin1(call));
    }

private:
    void note(const char* call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_ << QString::fromLatin1(call);
    }
    SqliteJournalStore store_;
    QStringList& log_;
    std::mutex& mutex_;
};

} // namespace

class JournalTest : public QObject {
    Q_OBJECT
private slots:
    // --- the SQLite store ---
    void createsTheTableAndKeepsEveryField();
    void lastSuccessIsTheNewestSuccessOfTheCard();
    void pendingRecordIsCompletedInPlace();
    void pagesAreNewestFirstAndStable();
    void unusableJournalGivesErrors_data();
    void unusableJournalGivesErrors();
    void journalRemovedWhileOpenIsMadeAgain();
    void cancelStopsAReadMidway();
    // --- the export ---
    void exportWritesExcelReadableCsv();
    void exportFailuresLeaveNoFile();
    // --- the storage thread ---
    void answersComeOnTheContextThreadUnlessSuperseded();
    void exportRunsInStepsBetweenRecords();
    void exportCancelledLeavesNoFile();
    void closingStoresEveryPendingRecord();
};

void JournalTest::createsTheTableAndKeepsEveryField()
{
    ProgramDir dir;
    QVERIFY(dir.createRegister());
    const QByteArray registerBefore = dir.readFile(QStringLiteral("kavrolin.db"));
    const QString db = dir.file(QStringLiteral("journal.db"));
    SqliteJournalStore store(dir.path());
    // The store keeps its journal as journal.db directly inside the folder it is given.
    QCOMPARE(store.path(), db);
    QCOMPARE(store.search({}, JournalCancel(), 10).records.size(), size_t(0));
    // A search on a missing journal returns no records and creates no file.
    QVERIFY(!QFile::exists(db));   // made when first needed, not by a read
    const JournalAppended first = store.append(fullRecord());
    QCOMPARE(first.error, QString());
    // The first record gets id 1, and each later append gets the next id.
    QCOMPARE(first.id, 1);
    QCOMPARE(store.append(bareRecord(QStringLiteral("0A0B0C0D"), QStringLiteral("制作卡片失败!错误码:202"))).id, 2);

    // The stored format other tools read: exactly these columns.
    QCOMPARE(rowsOf(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('issued_cards')"),
             (QStringList{"id|INTEGER|#0|#1", "at|TEXT|#1|#0", "station|TEXT|#1|#0",
                          "operation|TEXT|#1|#0", "card_number|TEXT|#1|#0", "sector|INTEGER|#0|#0",
                          "slot|INTEGER|#0|#0", "elevator_code|TEXT|#0|#0", "elevator|TEXT|#0|#0",
                          "ports|TEXT|#0|#0", "floors|TEXT|#0|#0", "ride_count|INTEGER|#0|#0",
                          "expiry|TEXT|#0|#0", "outcome|TEXT|#1|#0", "header_block|TEXT|#0|#0",
                          "slot_block|TEXT|#0|#0", "holder_id|INTEGER|#0|#0", "holder_name|TEXT|#0|#0"}));
    // NULL fields show as <null> and integer columns carry #, so this checks both the stored
    // values and their SQL types.
    QCOMPARE(rowsOf(db, "SELECT * FROM issued_cards ORDER BY id"),
             (QStringList{
                 "#1|2024-05-01 08:30:05|前台-PC|乘梯卡|1A2B3C4D|#3|#2|00000101|1号楼 - 2单元 - \"东\"梯,A|"
                 "X1,X3,X9|-1,2,8|#3000|2025-12-31 23:59|成功|0102030405060708090A0B0C0D0E0F10|"
                 "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF|#42|李四",
                 "#2|2024-05-01 09:00:00|S1|清除卡片|0A0B0C0D|<null>|<null>|<null>|<null>|<null>|<null>|"
                 "<null>|<null>|制作卡片失败!错误码:202|<null>|<null>|<null>|<null>"}));

    // Read back, field by field.
    const JournalPage page = store.search({}, JournalCancel(), 10);
    QVERIFY(page.status.ok());
    // Search results come newest first, so the full record, id 1, is the second element.
    QCOMPARE(idsOf(page.records), (QList<qint64>{2, 1}));
    const JournalRecord in = fullRecord();
    const JournalRecord& out = page.records[1];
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
    QCOMPARE(out.holderId, in.holderId);
    QCOMPARE(out.holderName, in.holderName);
    // Fields that were never set on the bare record come back empty, not as zero or an empty
    // string.
    QVERIFY(!page.records[0].sector && !page.records[0].headerBlock && !page.records[0].rideCount);
    QVERIFY(!page.records[0].holderId && !page.records[0].holderName);

    // The register file is byte-for-byte unchanged, so the journal never writes into it.
    QCOMPARE(dir.readFile(QStringLiteral("kavrolin.db")), registerBefore);

    // Stamped records: this machine, local time to the second.
    const JournalRecord stamped = JournalRecord::stamped(
        QStringLiteral("校时卡"), QStringLiteral("01020304"), QDateTime(QDate(2024, 2, 29), QTime(7, 5, 9)));
    // Zero-padded local time in yyyy-MM-dd HH:mm:ss form: 7:05:09 becomes "07:05:09".
    QCOMPARE(stamped.at, QStringLiteral("2024-02-29 07:05:09"));
    QCOMPARE(stamped.station, QSysInfo::machineHostName());
    QVERIFY(!stamped.station.isEmpty());
}

void JournalTest::lastSuccessIsTheNewestSuccessOfTheCard()
{
    ProgramDir dir;
    SqliteJournalStore store(dir.path());
    // With no journal file, the lookup reports no record and no error, and creates no file.
    QVERIFY(!store.lastSuccess(QStringLiteral("1A2B3C4D")).record);   // no journal yet
    QCOMPARE(store.lastSuccess(QStringLiteral("1A2B3C4D")).error, QString());
    QVERIFY(!QFile::exists(store.path()));                             // and none made

    const QString ok = journalSuccess();
    const QString failed = QStringLiteral("制作卡片失败!错误码:202");
    QVERIFY(store.append(bareRecord("1A2B3C4D", ok, "2024-01-01 10:00:00")).ok());
    QVERIFY(store.append(bareRecord("0A0B0C0D", ok, "2024-01-02 10:00:00")).ok());
    JournalRecord newest = bareRecord("1A2B3C4D", ok, "2024-01-03 10:00:00");
    newest.station = QStringLiteral("S2");
    newest.operation = QStringLiteral("校时卡");
    QVERIFY(store.append(newest).ok());
    QVERIFY(store.append(bareRecord("1A2B3C4D", failed, "2024-01-04 10:00:00")).ok());
    QVERIFY(store.append(bareRecord("1A2B3C4E", ok, "2024-01-05 10:00:00")).ok());
    QVERIFY(store.append(bareRecord("FFFFFFFF", failed, "2024-01-06 10:00:00")).ok());

    // For 1A2B3C4D, id 3 is the newest success. The later failure (id 4) is skipped, and so is the
    // near-identical card 1A2B3C4E (id 5).
    const JournalLookup a = store.lastSuccess(QStringLiteral("1A2B3C4D"));
    QVERIFY(a.record);
    QCOMPARE(a.record->id, 3);
    QCOMPARE(a.record->at, QStringLiteral("2024-01-03 10:00:00"));
    QCOMPARE(a.record->station, QStringLiteral("S2"));
    QCOMPARE(a.record->operation, QStringLiteral("校时卡"));
    // A lowercase card number finds the same record, so the card match ignores case.
    QCOMPARE(store.lastSuccess(QStringLiteral("1a2b3c4d")).record->id, 3);
    QCOMPARE(store.lastSuccess(QStringLiteral("0A0B0C0D")).record->id, 2);
    QVERIFY(!store.lastSuccess(QStringLiteral("FFFFFFFF")).record);   // failures only
    // A prefix of the card number finds nothing, so the match is on the whole number.
    QVERIFY(!store.lastSuccess(QStringLiteral("1A2B3C")).record);     // whole numbers only
}

// An operation's record is stored unfinished first, then completed in place;
// what is left unfinished is counted. Through the storage thread, as the card
// flows use it.
void JournalTest::pendingRecordIsCompletedInPlace()
{
    ProgramDir dir;
    const QString path = dir.file(QStringLiteral("journal.db"));
    Journal journal(dir.path());
    // Journal runs the store on its own storage thread. These synchronous calls block until it
    // answers, and with no file the count is 0 with no error.
    QCOMPARE(journal.countUnfinished().count, 0);   // no journal yet
    QCOMPARE(journal.countUnfinished().status.error, QString());
    QVERIFY(!QFile::exists(path));

    // Whatever outcome the pending record carries, it is stored unfinished.
    const JournalAppended first = journal.appendPending(fullRecord());
    // The record's outcome is success, but it is stored as 未完成, as the row check below shows.
    QVERIFY(first.ok());
    const JournalAppended second = journal.appendPending(bareRecord("0A0B0C0D", journalSuccess()));
    QVERIFY(second.ok());
    QVERIFY(journal.append(bareRecord("0F0F0F0F", journalSuccess())).ok());
    QCOMPARE(rowsOf(path, "SELECT id, outcome FROM issued_cards ORDER BY id"),
             (QStringList{QStringLiteral("#%1|未完成").arg(first.id), QStringLiteral("#%1|未完成").arg(second.id),
                          QStringLiteral("#3|成功")}));
    QCOMPARE(journal.countUnfinished().count, 2);
    // A pending record is not a success, so lastSuccess does not return it.
    QVERIFY(!journal.lastSuccess(QStringLiteral("0A0B0C0D")).record);

    // Completed: every field replaced, the id kept, NULLs included; the search finds it by its new values.
    JournalRecord done = bareRecord("0A0B0C0D", journalSuccess(), "2024-05-01 09:00:07");
    done.headerBlock = QStringLiteral("0102030405060708090A0B0C0D0E0F10");
    done.elevator = QStringLiteral("完成后的梯");
    // Every column is overwritten under the same id. slot was never set on done, so it becomes
    // NULL, and elevator takes the new value.
    QVERIFY(journal.complete(second.id, done).ok());
    QCOMPARE(rowsOf(path, "SELECT id, at, card_number, outcome, header_block, slot FROM issued_cards"
                          " WHERE card_number = '0A0B0C0D'"),
             QStringList{QStringLiteral("#%1|2024-05-01 09:00:07|0A0B0C0D|成功|0102030405060708090A0B0C0D0E0F10|<null>")
                             .arg(second.id)});
    QCOMPARE(journal.lastSuccess(QStringLiteral("0A0B0C0D")).record->id, second.id);
    // Only the first pending record is still unfinished, so the count drops from 2 to 1.
    QCOMPARE(journal.countUnfinished().count, 1);
    // A second store on the same folder reads what the journal's thread wrote.
    SqliteJournalStore reader(dir.path());
    QCOMPARE(idsOf(reader.search({QStringLiteral("完成后")}, JournalCancel(), 10).records), QList<qint64>{second.id});
    // Searching for the unfinished marker finds the remaining pending record, so the search also
    // matches the outcome text.
    QCOMPARE(idsOf(reader.search({QStringLiteral("未完成")}, JournalCancel(), 10).records), QList<qint64>{first.id});

    // A record that is no longer there is not completed in silence.
    const JournalStatus gone = journal.complete(99, done);
    QVERIFY(!gone.ok());
    QVERIFY2(gone.error.contains(QStringLiteral("journal.db")), qPrintable(gone.error));
    // Completing a missing id neither succeeds nor inserts a row. The table still holds the same 3
    // rows.
    QCOMPARE(rowsOf(path, "SELECT count(*) FROM issued_cards"), QStringList{"#3"});

    // The start-up count answers on the window's thread.
    QObject context;
    std::optional<qint64> counted;
    // The asynchronous overload delivers its answer through the event loop on context's thread.
    // QTRY_COMPARE spins that loop until the answer arrives.
    journal.countUnfinished(&context, [&](const JournalCount& c) { counted = c.count; });
    QTRY_COMPARE(counted, std::optional<qint64>(1));
}

void JournalTest::pagesAreNewestFirstAndStable()
{
    ProgramDir dir;
    SqliteJournalStore store(dir.path());
    for (const JournalRecord& r : bareRecords(25))
        QVERIFY(store.append(r).ok());

    // With 25 records and a limit of 10, the first page holds ids 25 down to 16, and more is true.
    JournalPage first = store.search({}, JournalCancel(), 10);
    QCOMPARE(first.records.front().id, 25);
    QCOMPARE(first.records.back().id, 16);
    QVERIFY(first.more);
    QCOMPARE(store.count(QString(), JournalCancel()).count, 25);

    // A record added meanwhile neither shifts nor repeats the next pages.
    QVERIFY(store.append(bareRecord(QStringLiteral("FFFFFFFF"), journalSuccess())).ok());
    // The second query field is the last id already seen (16). Paging continues below that id, so
    // the record appended meanwhile (id 26) is neither shown nor counted, and the page starts at
    // 15.
    const JournalPage second = store.search({QString(), first.records.back().id}, JournalCancel(), 10);
    QCOMPARE(second.records.front().id, 15);
    QVERIFY(second.more);
    // Continuing below id 6 returns ids 5 to 1, and more is false.
    const JournalPage last = store.search({QString(), second.records.back().id}, JournalCancel(), 10);
    QCOMPARE(idsOf(last.records), (QList<qint64>{5, 4, 3, 2, 1}));
    QVERIFY(!last.more);
    // Exactly a page left: no more after it.
    const JournalPage exact = store.search({QString(), 11}, JournalCancel(), 10);
    QCOMPARE(exact.records.size(), size_t(10));
    QVERIFY(!exact.more);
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
    // A folder named journal.db: SQLite cannot open it as a database file.
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("journal.db")));
    } else if (kind == QLatin1String("garbage")) {
        // 4096 bytes of 'x', a file that exists but is not an SQLite database.
        QVERIFY(dir.writeFile(QStringLiteral("journal.db"), QByteArray(4096, 'x')));
    } else {
        QVERIFY(SqliteJournalStore(dir.path()).append(fullRecord()).ok());
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Some accounts can still write a file without write permission. The read-only case then
        // proves nothing, so it is skipped.
        if (QFileInfo(path).isWritable())
            QSKIP("this user writes read-only files anyway");
    }

    SqliteJournalStore store(dir.path());
    for (int attempt = 0; attempt < 2; ++attempt) {   // every call, not only the first
        const JournalAppended appended = store.append(fullRecord());
        QVERIFY(!appended.ok());
        QVERIFY2(appended.error.contains(QStringLiteral("journal.db")), qPrintable(appended.error));
    }
    const QString csv = dir.file(QStringLiteral("out.csv"));
    // A folder or a garbage file cannot be read either, while a read-only journal still serves
    // reads.
    if (kind != QLatin1String("read-only")) {
        // The file cannot be read either.
        const JournalLookup lookup = store.lastSuccess(QStringLiteral("1A2B3C4D"));
        QVERIFY(!lookup.record);
        QVERIFY2(lookup.error.contains(QStringLiteral("journal.db")), qPrintable(lookup.error));
        const JournalPage page = store.search({}, JournalCancel(), 10);
        QVERIFY(page.records.empty());
        QVERIFY2(page.status.error.contains(QStringLiteral("journal.db")), qPrintable(page.status.error));
        QVERIFY(!store.count(QString(), JournalCancel()).status.ok());
        // A failed export creates no target file.
        QVERIFY(!exportJournal(store, csv, QString(), JournalCancel()).ok());
        QVERIFY(!QFile::exists(csv));
    } else {
        // What was recorded stays readable and searchable.
        QCOMPARE(store.lastSuccess(QStringLiteral("1A2B3C4D")).record->id, 1);
        // Export on a read-only journal still works and writes the one stored record.
        QCOMPARE(exportJournal(store, csv, QString(), JournalCancel()).rows, 1);
        // The search matches part of the card number: "2B3C" finds 1A2B3C4D.
        QCOMPARE(store.search({QStringLiteral("2B3C")}, JournalCancel(), 10).records.size(), size_t(1));
    }
    if (kind == QLatin1String("folder")) {
        // Once the folder is gone, the same store records again.
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(store.append(fullRecord()).ok());
        QCOMPARE(store.lastSuccess(QStringLiteral("1A2B3C4D")).record->id, 1);
    }
}

void JournalTest::journalRemovedWhileOpenIsMadeAgain()
{
    ProgramDir dir;
    SqliteJournalStore store(dir.path());
    QVERIFY(store.append(bareRecord(QStringLiteral("11111111"), journalSuccess())).ok());
    // The file is moved away while the store has used it, so the store cannot rely on a connection
    // it opened earlier.
    QVERIFY(QFile::rename(store.path(), dir.file(QStringLiteral("old.db"))));
    // Reads see no journal, not the one that left.
    QCOMPARE(store.search({}, JournalCancel(), 10).records.size(), size_t(0));
    // Appending creates a new journal.db. Its only row is the new one, and ids restart at 1.
    QVERIFY(store.append(bareRecord(QStringLiteral("22222222"), journalSuccess())).ok());
    QCOMPARE(rowsOf(store.path(), "SELECT id, card_number FROM issued_cards"), QStringList{"#1|22222222"});
    // Search finds the record in the new file, so search works on a journal made again.
    QCOMPARE(store.search({QStringLiteral("222")}, JournalCancel(), 10).records.size(), size_t(1));
}

void JournalTest::cancelStopsAReadMidway()
{
    ProgramDir dir;
    // 30000 records are written with the older schema, which has no search index, so a full read
    // takes a measurable time.
    QVERIFY(writeOlderJournal(dir.file(QStringLiteral("journal.db")), bareRecords(30000)));
    SqliteJournalStore store(dir.path());

    // Raised by the sink while the statement runs: the store stops soon after.
    JournalCancel cancel;
    int taken = 0;
    // The sink returns true to ask for more records. Cancellation comes only from the flag it
    // raises after the tenth record.
    const JournalStatus status = store.exportRecords({}, [&](JournalRecord&&) {
        if (++taken == 10)
            cancel.cancel();
        return true;
    }, cancel);
    // A cancelled read reports cancelled with an empty error, so callers can tell it apart from a
    // failure.
    QVERIFY(status.cancelled);
    QVERIFY(status.error.isEmpty());
    QVERIFY2(taken < 30000, qPrintable(QString::number(taken)));

    // Raised before: nothing is read; the store is none the worse.
    const JournalPage page = store.search({QStringLiteral("7")}, cancel, 10);
    QVERIFY(page.status.cancelled && page.records.empty());
    QVERIFY(store.count(QStringLiteral("7"), cancel).status.cancelled);
    // A fresh JournalCancel counts all 30000 records, so the earlier cancellations left the store
    // usable.
    QCOMPARE(store.count(QString(), JournalCancel()).count, 30000);
}

void JournalTest::exportWritesExcelReadableCsv()
{
    ProgramDir dir;
    SqliteJournalStore store(dir.path());
    QVERIFY(store.append(fullRecord()).ok());
    // The outcome contains CR LF, so its CSV field must be quoted.
    JournalRecord formula = bareRecord(QStringLiteral("0A0B0C0D"), QStringLiteral("失败\r\n第二行"));
    formula.elevator = QStringLiteral("=HYPERLINK(\"x\")");
    formula.floors = QStringLiteral("-1");
    QVERIFY(store.append(formula).ok());

    const QString csv = dir.file(QStringLiteral("out.csv"));
    const JournalExport all = exportJournal(store, csv, QString(), JournalCancel());
    QCOMPARE(all.status.error, QString());
    QCOMPARE(all.rows, 2);
    // A UTF-8 byte order mark leads the file, lines end in CR LF, rows are newest first, and NULL
    // fields are empty. The holder appears as its name only. "=HYPERLINK…" gets a leading
    // apostrophe, with its quotes doubled. The plain number "-1" is left as it is, while "-1,2,8"
    // is guarded.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "编号,时间,工作站,操作,卡号,扇区,乘梯信息,电梯码,电梯,端口,楼层,乘梯次数,乘梯期限,结果,头数据块,乘梯数据块,持卡人\r\n"
        // A text a spreadsheet would run as a formula is guarded; a plain number is not.
        "2,2024-05-01 09:00:00,S1,清除卡片,0A0B0C0D,,,,\"'=HYPERLINK(\"\"x\"\")\",,-1,,,\"失败\r\n第二行\",,,\r\n"
        "1,2024-05-01 08:30:05,前台-PC,乘梯卡,1A2B3C4D,3,2,00000101,\"1号楼 - 2单元 - \"\"东\"\"梯,A\","
        "\"X1,X3,X9\",\"'-1,2,8\",3000,2025-12-31 23:59,成功,0102030405060708090A0B0C0D0E0F10,"
        "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF,李四\r\n";
    QCOMPARE(dir.readFile(QStringLiteral("out.csv")), expected);

    // Filtered: only the matching records; the file is replaced.
    QCOMPARE(exportJournal(store, csv, QStringLiteral("东"), JournalCancel()).rows, 1);
    const QList<QByteArray> lines = dir.readFile(QStringLiteral("out.csv")).split('\n');
    // Splitting on '\n' gives the header, one row, and an empty piece after the final line break,
    // so 3 pieces.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(1).startsWith("1,2024-05-01 08:30:05,"));
}

void JournalTest::exportFailuresLeaveNoFile()
{
    ProgramDir dir;
    SqliteJournalStore store(dir.path());
    const QString target = dir.file(QStringLiteral("out.csv"));
    // With no journal file, the export fails with an error naming journal.db and creates no
    // target.
    const JournalExport none = exportJournal(store, target, QString(), JournalCancel());
    QVERIFY2(none.status.error.contains(QStringLiteral("journal.db")), qPrintable(none.status.error));
    QVERIFY(!QFile::exists(target));

    for (const JournalRecord& r : bareRecords(3000))
        QVERIFY(store.append(r).ok());
    const QString badTarget = dir.file(QStringLiteral("no-such-folder/out.csv"));
    // The target's folder does not exist. The error names the target file, not the journal.
    const JournalExport unwritable = exportJournal(store, badTarget, QString(), JournalCancel());
    QVERIFY(!unwritable.ok());
    QVERIFY2(unwritable.status.error.contains(QStringLiteral("out.csv")), qPrintable(unwritable.status.error));

    // A target that is a folder is left alone.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    QVERIFY(!exportJournal(store, dir.file(QStringLiteral("folder.csv")), QString(), JournalCancel()).ok());
    QVERIFY(QFileInfo(dir.file(QStringLiteral("folder.csv"))).isDir());

    // A full disk: the reason is said, the older backup stays as it was.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("backup")));
    QVERIFY(dir.writeFile(QStringLiteral("backup/out.csv"), "older backup"));
    const QString backup = dir.file(QStringLiteral("backup/out.csv"));
    JournalExport full;
    {
        // FullDisk tries to mount a full file system on the backup folder. If it cannot,
        // failWritesAfter makes writes fail once 64 KiB have been written, which 3000 rows exceed.
        FullDisk disk(dir.file(QStringLiteral("backup")));
        if (!disk.mounted())
            verified_file_testing::failWritesAfter(64 * 1024);
        full = exportJournal(store, backup, QString(), JournalCancel());
        // Turning write failure off again (-1) keeps later file writes in this process unaffected.
        verified_file_testing::failWritesAfter(-1);
        QVERIFY(!full.ok());
        // The failed export leaves the older backup unchanged, and no other file beginning with
        // its name is left beside it.
        QCOMPARE(dir.readFile(QStringLiteral("backup/out.csv")), QByteArray("older backup"));
        QCOMPARE(filesNamedLike(dir.file(QStringLiteral("backup")), QStringLiteral("out.csv")), QStringList{"out.csv"});
    }
    // The error carries the system's own reason for the failed write.
    QVERIFY2(full.status.error.contains(QStringLiteral("No space left on device")), qPrintable(full.status.error));
}

void JournalTest::answersComeOnTheContextThreadUnlessSuperseded()
{
    ProgramDir dir;
    Journal journal(dir.path());
    for (const JournalRecord& r : bareRecords(5))
        QVERIFY(journal.append(r).ok());

    QObject context;
    QList<QThread*> threads;
    QList<qint64> firstIds;
    const JournalCancel older;
    // This search is cancelled before its answer can arrive, so its callback must never run. If it
    // did, firstIds would contain -1.
    journal.search({QStringLiteral("01")}, older, 10, &context, [&](const JournalPage&) { firstIds << -1; });
    older.cancel();   // a newer filter came before the answer
    // The answer is delivered on the thread that owns context, which is the test thread.
    journal.search({}, JournalCancel(), 10, &context, [&](const JournalPage& page) {
        threads << QThread::currentThread();
        firstIds << page.records.front().id;
    });
    qint64 counted = -1;
    // The count is requested last. The check of firstIds right after its answer relies on answers
    // arriving in request order.
    journal.count(QString(), JournalCancel(), &context, [&](const JournalCount& c) { counted = c.count; });
    QTRY_COMPARE(counted, 5);
    QCOMPARE(firstIds, QList<qint64>{5});
    QCOMPARE(threads, QList<QThread*>{QThread::currentThread()});

    // A context gone before the answer: the answer is dropped, nothing breaks.
    auto* gone = new QObject;
    bool answered = false;
    journal.search({}, JournalCancel(), 10, gone, [&](const JournalPage&) { answered = true; });
    delete gone;
    journal.waitUntilIdle();
    QCoreApplication::processEvents();
    QVERIFY(!answered);
}

void JournalTest::exportRunsInStepsBetweenRecords()
{
    ProgramDir dir;
    // 40000 records are written without the search index, which the Journal builds when it opens
    // the file.
    QVERIFY(writeOlderJournal(dir.file(QStringLiteral("journal.db")), bareRecords(40000)));
    QStringList log;
    std::mutex mutex;
    Journal journal(std::make_unique<LoggedStore>(dir.path(), log, mutex));
    journal.waitUntilIdle(true);   // the search index is built before the clock starts

    QObject context;
    QList<qint64> progress;
    std::optional<JournalExport> result;
    const QString csv = dir.file(QStringLiteral("all.csv"));
    // Progress reports the number of rows written so far. The final callback gets the whole
    // result.
    journal.exportFile(csv, QString(), JournalCancel(), &context, [&](qint64 rows) { progress << rows; },
                       [&](const JournalExport& r) { result = r; });
    // A card recorded while the export runs waits for one step at most.
    const JournalAppended appended = journal.append(bareRecord(QStringLiteral("ABCDEF01"), journalSuccess()));
    QVERIFY(appended.ok());
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
    QVERIFY(result->ok());
    qint64 exported = 40000;   // what there was when the export began
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The log order shows whether the new record was stored before the export began. If so,
        // the export includes it and holds 40001 rows.
        const int appendAt = int(log.indexOf(QStringLiteral("append")));
        const int exportAt = int(log.indexOf(QStringLiteral("export")));
        QVERIFY(appendAt >= 0 && exportAt >= 0);
        if (appendAt < exportAt)
            exported = 40001;
        // exportRecords is called once per step. An export entry at or after the append shows the
        // append ran between steps, not after the whole export.
        QVERIFY2(log.mid(appendAt).contains(QStringLiteral("export")), qPrintable(log.join(',')));
    }
    QCOMPARE(result->rows, exported);
    QVERIFY(!progress.isEmpty());
    // Progress never goes down, and its last value is below the total, so it is reported between
    // steps and not only at the end.
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY(progress.last() < exported);
    const QList<QByteArray> lines = dir.readFile(QStringLiteral("all.csv")).split('\n');
    // The file holds the header, one line per row, and an empty piece after the final CR LF.
    QCOMPARE(lines.size(), int(exported) + 2);
    // Rows are newest first and ids run from 1 to the row count, so the first data line starts
    // with that count.
    QVERIFY(lines.at(1).startsWith(QByteArray::number(exported) + ","));
    // The last data line is record 1.
    QVERIFY(lines.at(int(exported)).startsWith("1,"));
}

void JournalTest::exportCancelledLeavesNoFile()
{
    ProgramDir dir;
    QVERIFY(writeOlderJournal(dir.file(QStringLiteral("journal.db")), bareRecords(40000)));
    QVERIFY(dir.writeFile(QStringLiteral("all.csv"), "older backup"));
    Journal journal(dir.path());

    QObject context;
    const JournalCancel cancel;
    std::optional<JournalExport> result;
    // The export is cancelled at its first progress report.
    journal.exportFile(dir.file(QStringLiteral("all.csv")), QString(), cancel, &context,
                       [&](qint64) { cancel.cancel(); }, [&](const JournalExport& r) { result = r; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
    // A cancelled export leaves the existing file unchanged, and no other file beginning with its
    // name remains.
    QVERIFY(result->status.cancelled);
    QCOMPARE(dir.readFile(QStringLiteral("all.csv")), QByteArray("older backup"));
    QCOMPARE(filesNamedLike(dir.path(), QStringLiteral("all.csv")), QStringList{"all.csv"});

    // A journal closed mid-export: no file, no temporary one either.
    {
        // The Journal is destroyed right after the export is requested. Neither late.csv nor any
        // file beginning with that name may remain.
        Journal closing(dir.path());
        closing.exportFile(dir.file(QStringLiteral("late.csv")), QString(), JournalCancel(), &context,
                           {}, [](const JournalExport&) {});
    }
    QCOMPARE(filesNamedLike(dir.path(), QStringLiteral("late.csv")), QStringList());
}

void JournalTest::closingStoresEveryPendingRecord()
{
    ProgramDir dir;
    const QString path = dir.file(QStringLiteral("journal.db"));
    QStringList log;
    std::mutex mutex;
    // A raw pointer is kept before ownership moves into the Journal, so the test can query the log
    // while the Journal owns the store.
    auto logged = std::make_unique<LoggedStore>(dir.path(), log, mutex);
    LoggedStore* store = logged.get();
    auto journal = std::make_unique<Journal>(std::move(logged));
    // The first append creates the journal file that WriteLock then opens.
    QVERIFY(journal->append(bareRecord(QStringLiteral("11111111"), journalSuccess())).ok());
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The log is cleared so hasCalled below sees only the second append.
        log.clear();
    }

    // Another program holds the write lock while a card is being recorded and
    // the window closes; the lock goes within the journal's patience.
    WriteLock lock(path);
    QVERIFY(lock.held());
    JournalAppended late;
    // The append blocks until the record is stored, so it runs on its own thread while the lock is
    // held.
    std::thread reader([&] { late = journal->append(bareRecord(QStringLiteral("22222222"), journalSuccess())); });
    // The store's append has been entered and now waits on the held lock.
    QTRY_VERIFY(store->hasCalled("append"));   // the record waits on the lock now
    QObject context;
    bool read = false;
    // This search is queued behind the blocked append.
    journal->search({}, JournalCancel(), 10, &context, [&](const JournalPage&) { read = true; });
    // The lock is freed after 300 ms, while the Journal's destructor is already waiting.
    std::thread releaser([&] {
        QThread::msleep(300);
        lock.release();
    });
    // Destroying the Journal waits for the pending append to finish but drops the queued search.
    journal.reset();   // the window closes: waits for the record
    reader.join();
    releaser.join();
    // An empty error means the record was stored once the lock went, even though the window was
    // closing.
    QCOMPARE(late.error, QString());
    QCOMPARE(rowsOf(path, "SELECT card_number FROM issued_cards ORDER BY id"),
             (QStringList{"11111111", "22222222"}));
    QCoreApplication::processEvents();
    QVERIFY(!read);   // a read still waiting is dropped at close
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, whose event loop delivers the asynchronous
// answers to the context objects.
QTEST_GUILESS_MAIN(JournalTest)
#include "tst_journal.moc"
