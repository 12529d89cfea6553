// What a journal search finds: the records whose card number, elevator,
// elevator code or outcome contain the text, newest first, page after page,
// counted and exported alike — in a journal made by an older version before
// its search index is built, while it is being built, and after.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <random>

#include "journal/journal_export.h"
#include "journal/sqlite_journal_store.h"
#include "tests/journal/journal_files.h"
#include "tests/support/test_support.h"

namespace {

using Ids = QList<qint64>;

JournalRecord rideRecord(const QString& card, const QString& elevator, const QString& code,
                         const QString& outcome)
{
    JournalRecord r;
    r.at = QStringLiteral("2024-05-01 09:00:00");
    r.station = QStringLiteral("S1");
    r.operation = QStringLiteral("乘梯卡");
    r.cardNumber = card;
    r.elevator = elevator;
    r.elevatorCode = code;
    r.outcome = outcome;
    return r;
}

// Enough records that a filter's matches can be common or rare among the
// newest, and old ones that only an older part of the journal holds. Card
// numbers use the digits and C–F, so A and B appear only where placed.
std::vector<JournalRecord> varied(int n)
{
    std::mt19937 rng(7);
    const QString digits = QStringLiteral("0123456789CDEF");
    const QStringList names = {QStringLiteral("东梯"), QStringLiteral("西梯"), QStringLiteral("货梯")};
    std::vector<JournalRecord> records;
    for (int i = 1; i <= n; ++i) {
        QString card;
        for (int d = 0; d < 8; ++d)
            card += digits.at(int(rng() % digits.size()));
        QString elevator = QStringLiteral("%1号楼 - %2单元 - %3").arg(rng() % 40 + 1).arg(rng() % 4 + 1)
                               .arg(names.at(int(rng() % 3)));
        const int roll = int(rng() % 100);
        QString outcome = roll < 95 ? QStringLiteral("成功")
                                    : (roll < 99 ? QStringLiteral("制作卡片失败!错误码:202") : QStringLiteral("未完成"));
        if (i % 997 == 0 && i < 10000)
            card.replace(3, 2, QStringLiteral("AB"));           // rare, old, in card numbers only
        if (i % 1999 == 0 && i < 12000)
            elevator = QStringLiteral("A_B 50%楼 - 雅\"梯\"");   // rare, old, LIKE's and the index's specials
        records.push_back(rideRecord(card, elevator, QString::number(rng() % 255 + 1, 2).rightJustified(8, '0'),
                                     outcome));
    }
    return records;
}

// The filter's meaning, record by record.
Ids expectedIds(const std::vector<JournalRecord>& records, const QString& filter)
{
    const QString text = filter.trimmed();
    Ids ids;
    for (size_t i = records.size(); i-- > 0;) {
        const JournalRecord& r = records[i];
        const bool match = text.isEmpty() || r.cardNumber.contains(text.toUpper()) ||
                           r.elevator.value_or(QString()).contains(text, Qt::CaseInsensitive) ||
                           r.elevatorCode.value_or(QString()).contains(text, Qt::CaseInsensitive) ||
                           r.outcome.contains(text, Qt::CaseInsensitive);
        if (match)
            ids << qint64(i + 1);
    }
    return ids;
}

// Every page of a filter, following each page's last id.
Ids pagedIds(JournalStore& store, const QString& filter, int pageSize, bool* ok)
{
    Ids ids;
    JournalQuery query{filter, std::nullopt};
    *ok = true;
    for (;;) {
        const JournalPage page = store.search(query, JournalCancel(), pageSize);
        if (!page.status.ok() || int(page.records.size()) > pageSize) {
            *ok = false;
            return ids;
        }
        for (const JournalRecord& r : page.records)
            ids << r.id;
        if (!page.more)
            return ids;
        if (page.records.empty()) {
            *ok = false;
            return ids;
        }
        query.before = page.records.back().id;
    }
}

Ids exportedIds(JournalStore& store, const QString& filter)
{
    Ids ids;
    const JournalStatus status = store.exportRecords({filter, std::nullopt}, [&ids](JournalRecord&& r) {
        ids << r.id;
        return true;
    }, JournalCancel());
    return status.ok() ? ids : Ids{-1};
}

int upkeepSteps(JournalStore& store, int most)
{
    int steps = 0;
    while (steps < most && store.maintain() == JournalStore::Upkeep::More)
        ++steps;
    return steps;
}

} // namespace

class JournalSearchTest : public QObject {
    Q_OBJECT
private slots:
    void filterMeaning_data();
    void filterMeaning();
    void everyPathFindsTheSameRecords();
    void olderJournalGainsTheIndexAndStaysReadable();
};

void JournalSearchTest::filterMeaning_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<Ids>("ids");

    QTest::newRow("none") << "" << Ids{7, 6, 5, 4, 3, 2, 1};
    QTest::newRow("blank") << "  " << Ids{7, 6, 5, 4, 3, 2, 1};
    QTest::newRow("whole card number") << "1A2B3C4D" << Ids{4, 1};
    QTest::newRow("card number, lower case") << "1a2b3c4d" << Ids{4, 1};
    QTest::newRow("part of a card number") << "B3C" << Ids{4, 1};
    QTest::newRow("end of card numbers") << "4D" << Ids{4, 2, 1};
    QTest::newRow("elevator") << "3号楼" << Ids{3, 2};
    QTest::newRow("elevator name, any case") << "east" << Ids{5, 1};
    QTest::newRow("elevator code") << "0110" << Ids{6, 3};
    QTest::newRow("outcome code") << "202" << Ids{4};
    QTest::newRow("outcome") << "成功" << Ids{7, 6, 5, 3, 2, 1};
    QTest::newRow("percent is literal") << "50%" << Ids{5};
    QTest::newRow("underscore is literal") << "A_B" << Ids{6};
    QTest::newRow("quotes are literal") << "\"东\"" << Ids{7};
    QTest::newRow("trimmed") << " 3号楼 " << Ids{3, 2};
    QTest::newRow("nothing") << "没有" << Ids{};
}

// Each case on a journal an older version made, before its index is built
// and after.
void JournalSearchTest::filterMeaning()
{
    QFETCH(QString, filter);
    QFETCH(Ids, ids);

    ProgramDir dir;
    const QString ok = journalSuccess();
    const std::vector<JournalRecord> records = {
        rideRecord("1A2B3C4D", "1号楼 - 1单元 - East", "00000101", ok),
        rideRecord("00004D00", "3号楼 - 1单元 - 西梯", "00000111", ok),
        rideRecord("0F0F0F0F", "3号楼 - 2单元 - 西梯", "00000110", ok),
        // Without escaping, "50%" and "A_B" would find this one too.
        rideRecord("1A2B3C4D", "1号楼 - AxB - 500梯", "00000001", "制作卡片失败!错误码:202"),
        rideRecord("99999999", "50%楼 - EAST", "00001000", ok),
        rideRecord("88888888", "A_B", "00000110", ok),
        rideRecord("77777777", "5号楼 - \"东\"梯", "00000001", ok),
    };
    QVERIFY(writeOlderJournal(dir.file(QStringLiteral("journal.db")), records));
    SqliteJournalStore store(dir.path());
    for (const char* state : {"not indexed", "indexed"}) {
        if (QByteArray(state) == "indexed")
            upkeepSteps(store, 10);
        const JournalPage page = store.search({filter, std::nullopt}, JournalCancel(), 100);
        QVERIFY2(page.status.ok(), qPrintable(page.status.error));
        Ids found;
        for (const JournalRecord& r : page.records)
            found << r.id;
        QCOMPARE(found, ids);
        QCOMPARE(store.count(filter, JournalCancel()).count, qint64(ids.size()));
        QCOMPARE(exportedIds(store, filter), ids);
    }
}

void JournalSearchTest::everyPathFindsTheSameRecords()
{
    ProgramDir dir;
    const std::vector<JournalRecord> records = varied(60000);
    QVERIFY(writeOlderJournal(dir.file(QStringLiteral("journal.db")), records));
    SqliteJournalStore store(dir.path());

    // Common and rare, short and long, in card numbers, elevators, codes and outcomes.
    const QStringList filters = {
        QStringLiteral("7"),   QStringLiteral("E7"),    QStringLiteral("ab"),   QStringLiteral("AB"),
        QStringLiteral("_"),   QStringLiteral("0%"),    QStringLiteral("雅"),   QStringLiteral("东梯"),
        QStringLiteral("202"), QStringLiteral("未完成"), QStringLiteral("3号楼 - 1"), QStringLiteral("A_B"),
        QStringLiteral("雅\"梯"), QStringLiteral("0110"), QStringLiteral("没有"),  QStringLiteral("ZZ")};
    // Before any indexing, part way (the newest records indexed), and done.
    const QList<int> steps = {0, 4, 1000};
    for (int s : steps) {
        upkeepSteps(store, s);
        for (const QString& filter : filters) {
            const QByteArray where = (QStringLiteral("\"%1\" after %2 steps").arg(filter).arg(s)).toUtf8();
            const Ids expected = expectedIds(records, filter);
            const JournalPage first = store.search({filter, std::nullopt}, JournalCancel(), 5);
            QVERIFY2(first.status.ok(), where.constData());
            Ids firstIds;
            for (const JournalRecord& r : first.records)
                firstIds << r.id;
            QVERIFY2(firstIds == expected.mid(0, 5), where.constData());
            QVERIFY2(first.more == (expected.size() > 5), where.constData());
            QVERIFY2(store.count(filter, JournalCancel()).count == expected.size(), where.constData());
            bool pagedOk = false;
            QVERIFY2(pagedIds(store, filter, 700, &pagedOk) == expected && pagedOk, where.constData());
            QVERIFY2(exportedIds(store, filter) == expected, where.constData());
        }
    }
    QCOMPARE(store.maintain(), JournalStore::Upkeep::Done);
}

void JournalSearchTest::olderJournalGainsTheIndexAndStaysReadable()
{
    ProgramDir dir;
    const QString path = dir.file(QStringLiteral("journal.db"));
    const std::vector<JournalRecord> older = varied(9000);
    QVERIFY(writeOlderJournal(path, older));
    QString highest = QStringLiteral("CDCDCDCD");
    for (const JournalRecord& r : older)
        highest = std::max(highest, r.cardNumber);
    {
        SqliteJournalStore store(dir.path());
        // Opened: the index is there, its backlog all the older records.
        QCOMPARE(store.count(QStringLiteral("东梯"), JournalCancel()).count,
                 qint64(expectedIds(older, QStringLiteral("东梯")).size()));
        QCOMPARE(rowsOf(path, "SELECT below FROM issued_cards_search_backlog"), QStringList{"#9001"});

        // Records keep coming meanwhile, from this version and from an older one.
        QVERIFY(store.append(rideRecord("ABABABAB", "新楼 - 新梯", "00000001", journalSuccess())).ok());
        QVERIFY(insertAsOlderVersion(path, rideRecord("BABABABA", "旧版 - 旧梯", "00000001", journalSuccess())));
        QVERIFY(upkeepSteps(store, 1000) >= 2);
        QCOMPARE(store.maintain(), JournalStore::Upkeep::Done);
        QVERIFY(insertAsOlderVersion(path, rideRecord("CDCDCDCD", "旧版 - 旧梯", "00000001", journalSuccess())));
        JournalPage found = store.search({QStringLiteral("旧版 - 旧")}, JournalCancel(), 10);
        QCOMPARE(found.records.size(), size_t(2));
        QCOMPARE(found.records.front().cardNumber, QStringLiteral("CDCDCDCD"));
        QCOMPARE(store.search({QStringLiteral("abab")}, JournalCancel(), 10).records.size(), size_t(2));
    }
    // The index agrees with the records, and the backlog is gone.
    QCOMPARE(rowsOf(path, "SELECT count(*) FROM issued_cards_search_backlog"), QStringList{"#0"});
    QCOMPARE(execSql(path, "INSERT INTO issued_cards_search (issued_cards_search, rank)"
                           " VALUES ('integrity-check', 1)"),
             QString());
    QCOMPARE(rowsOf(path, "SELECT count(*) FROM issued_cards"), QStringList{"#9003"});

    // The sqlite3 shell of the system reads the file as ever.
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty())
        QSKIP("no sqlite3 shell on this machine");
    QProcess process;
    process.start(shell, {path, QStringLiteral("PRAGMA integrity_check; SELECT count(*), max(card_number) FROM issued_cards;")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("ok"), QStringLiteral("9003|") + highest}));
}

QTEST_GUILESS_MAIN(JournalSearchTest)
#include "tst_journal_search.moc"
