// The journal's holder columns on a journal.db made by an older version, and
// the look-up of a card's successful records a replacement is made from.
#include <QtTest>

#include "journal/journal.h"
#include "journal/sqlite_journal_store.h"
#include "tests/journal/journal_files.h"
#include "tests/support/test_support.h"

namespace {

// journal.db as the version before card holders made it: its table and indexes.
const char kOlderSchema[] = R"sql(
CREATE TABLE issued_cards (id INTEGER PRIMARY KEY, at TEXT NOT NULL, station TEXT NOT NULL, operation TEXT NOT NULL, card_number TEXT NOT NULL, sector INTEGER, slot INTEGER, elevator_code TEXT, elevator TEXT, ports TEXT, floors TEXT, ride_count INTEGER, expiry TEXT, outcome TEXT NOT NULL, header_block TEXT, slot_block TEXT);
CREATE INDEX issued_cards_card ON issued_cards (card_number, outcome);
INSERT INTO issued_cards (at, station, operation, card_number, sector, slot, elevator_code, ride_count, outcome, header_block, slot_block)
  VALUES ('2024-05-01 08:00:00', 'S1', '乘梯卡', '1A2B3C4D', 0, 1, '10000000', 3000, '成功', '00170315', '80000000');
INSERT INTO issued_cards (at, station, operation, card_number, outcome)
  VALUES ('2024-05-01 08:05:00', 'S1', '清除卡片', '0A0B0C0D', '清除失败!请检查卡片.');
)sql";

JournalRecord record(const QString& card, const QString& operation, const QString& outcome)
{
    JournalRecord r = JournalRecord::stamped(operation, card);
    r.outcome = outcome;
    return r;
}

} // namespace

class JournalHolderTest : public QObject {
    Q_OBJECT
private slots:
    void olderJournalGainsHolderColumns();
    void successesOfACard();
};

void JournalHolderTest::olderJournalGainsHolderColumns()
{
    ProgramDir dir;
    const QString db = dir.file(QStringLiteral("journal.db"));
    dir.writeFile(QStringLiteral("journal.db"), QByteArray());
    QCOMPARE(execSql(db, kOlderSchema), QString());   // the file as the older version left it

    {
        Journal journal(dir.path());
        JournalRecord issued = record(QStringLiteral("0F0E0D0C"), QStringLiteral("乘梯卡"), journalSuccess());
        issued.holderId = 7;
        issued.holderName = QStringLiteral("李四");
        QVERIFY(journal.append(issued).ok());
    }
    // Every record kept, the older ones without a holder; the new columns last.
    QCOMPARE(rowsOf(db, "SELECT id, card_number, outcome, holder_id, holder_name FROM issued_cards ORDER BY id"),
             (QStringList{"#1|1A2B3C4D|成功|<null>|<null>", "#2|0A0B0C0D|清除失败!请检查卡片.|<null>|<null>",
                          "#3|0F0E0D0C|成功|#7|李四"}));
    QCOMPARE(rowsOf(db, "SELECT name, type, \"notnull\" FROM pragma_table_info('issued_cards') WHERE cid >= 15"),
             (QStringList{"slot_block|TEXT|#0", "holder_id|INTEGER|#0", "holder_name|TEXT|#0"}));

    // The older version goes on writing the file with the columns it knows.
    QVERIFY(insertAsOlderVersion(db, record(QStringLiteral("11223344"), QStringLiteral("校时卡"), journalSuccess())));
    SqliteJournalStore store(dir.path());
    const JournalPage page = store.search({}, JournalCancel(), 10);
    QVERIFY(page.status.ok());
    QCOMPARE(page.records.size(), size_t(4));
    QCOMPARE(page.records[0].cardNumber, QStringLiteral("11223344"));
    QVERIFY(!page.records[0].holderName);
    QCOMPARE(page.records[1].holderName, std::optional<QString>(QStringLiteral("李四")));
    QCOMPARE(page.records[1].holderId, std::optional<qint64>(7));
    QCOMPARE(page.records[3].headerBlock, std::optional<QString>(QStringLiteral("00170315")));

    // Opened again: the columns are there, nothing is added twice.
    QVERIFY(SqliteJournalStore(dir.path()).append(record(QStringLiteral("55667788"), QStringLiteral("清除卡片"),
                                                         journalSuccess())).ok());
    QCOMPARE(rowsOf(db, "SELECT count(*) FROM pragma_table_info('issued_cards')"), QStringList{"#18"});
}

void JournalHolderTest::successesOfACard()
{
    ProgramDir dir;
    SqliteJournalStore store(dir.path());
    auto successes = [&store](const QString& card) {
        QList<qint64> ids;
        const JournalStatus status = store.successesOf(card, [&ids](JournalRecord&& r) {
            ids << r.id;
            return true;
        });
        return status.ok() ? ids : QList<qint64>{-1};
    };
    QCOMPARE(successes(QStringLiteral("1A2B3C4D")), QList<qint64>{});   // no journal yet: none, no error
    const QString card = QStringLiteral("1A2B3C4D");
    QVERIFY(store.append(record(card, QStringLiteral("乘梯卡"), journalSuccess())).ok());                   // 1
    QVERIFY(store.append(record(card, QStringLiteral("乘梯卡"), QStringLiteral("制作卡片失败!错误码:202"))).ok()); // 2
    QVERIFY(store.append(record(QStringLiteral("1A2B3C4E"), QStringLiteral("乘梯卡"), journalSuccess())).ok()); // 3
    QVERIFY(store.append(record(card, QStringLiteral("挂失"), journalSuccess())).ok());                    // 4
    QVERIFY(store.append(record(card, journalUnfinished(), journalUnfinished())).ok());                    // 5
    QCOMPARE(successes(QStringLiteral("1a2b3c4d")), (QList<qint64>{4, 1}));
    // The sink stops the reading.
    int taken = 0;
    QVERIFY(store.successesOf(card, [&taken](JournalRecord&&) { return ++taken < 1; }).ok());
    QCOMPARE(taken, 1);
}

QTEST_GUILESS_MAIN(JournalHolderTest)
#include "tst_journal_holders.moc"
