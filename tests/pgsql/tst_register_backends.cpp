// One table of register cases run on both stores: the SQLite file and the
// server. Each case works through the RegisterStore calls only, with a second
// store on the same register standing for another program or station, so a
// difference between the backends shows as a failing row. What only one
// backend has (SQLite's file, locks and odd column values; the server's
// sessions, COPY and notifications) is tested beside its store.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <limits>

#include "pgsql/pg_connection.h"
#include "registry/pg_register.h"
#include "registry/pg_register_store.h"
#include "registry/sqlite_register_store.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/test_support.h"

namespace {

using Outcome = RegisterStatus::Outcome;

// A register of one backend, empty at the start of a case.
class Backend {
public:
    virtual ~Backend() = default;
    virtual bool isValid() const = 0;
    virtual std::unique_ptr<RegisterStore> open() = 0;
};

class SqliteBackend final : public Backend {
public:
    SqliteBackend() { valid_ = dir_.createRegister(); }
    bool isValid() const override { return valid_; }
    std::unique_ptr<RegisterStore> open() override
    {
        return std::make_unique<SqliteRegisterStore>(dir_.file(QStringLiteral("kavrolin.db")));
    }

private:
    ProgramDir dir_;
    bool valid_ = false;
};

class ServerBackend final : public Backend {
public:
    ServerBackend()
    {
        pgsql::Connection admin;
        valid_ = db_.isValid() && admin.open(db_.conninfo()) && initServerDatabase(admin).isEmpty();
    }
    bool isValid() const override { return valid_; }
    std::unique_ptr<RegisterStore> open() override { return std::make_unique<PgRegisterStore>(db_.conninfo()); }

private:
    PgTestDatabase db_;
    bool valid_ = false;
};

std::unique_ptr<Backend> backendNamed(const QString& name)
{
    if (name == QLatin1String("sqlite"))
        return std::make_unique<SqliteBackend>();
    return std::make_unique<ServerBackend>();
}

ElevatorRecord elevator(const QString& name, qint64 sequence, const QString& code = QStringLiteral("10000000"))
{
    return ElevatorRecord{0, QStringLiteral("1号楼"), QStringLiteral("1单元"), name, code, sequence,
                          QStringLiteral("1,2")};
}

QList<qint64> idsOf(const QList<ElevatorRecord>& elevators)
{
    QList<qint64> ids;
    for (const ElevatorRecord& e : elevators)
        ids << e.id;
    return ids;
}

// Adds the elevators in turn; their ids, or an empty list on a failure.
QList<qint64> addAll(RegisterStore& store, const QList<ElevatorRecord>& elevators)
{
    QList<qint64> ids;
    for (const ElevatorRecord& e : elevators) {
        const RegisterResult<ElevatorRecord> r = store.add(e);
        if (!r.ok())
            return {};
        ids << r.value.id;
    }
    return ids;
}

const char* const kBackends[] = {"sqlite", "server"};

} // namespace

class RegisterBackendsTest : public QObject {
    Q_OBJECT
private slots:
    void listingIsInSequenceOrder_data();
    void listingIsInSequenceOrder();
    void valuesComeBackAsGiven_data();
    void valuesComeBackAsGiven();
    void editsOfARowChangedElsewhereAreRefused_data();
    void editsOfARowChangedElsewhereAreRefused();
    void importsAreAllOrNone_data();
    void importsAreAllOrNone();
};

void RegisterBackendsTest::listingIsInSequenceOrder_data()
{
    QTest::addColumn<QString>("backend");
    for (const char* b : kBackends)
        QTest::newRow(b) << QString::fromLatin1(b);
}

// By sequence number, equal numbers by id; the look-up by code likewise; a
// sink may stop the listing early.
void RegisterBackendsTest::listingIsInSequenceOrder()
{
    QFETCH(QString, backend);
    const auto b = backendNamed(backend);
    QVERIFY(b->isValid());
    const auto s = b->open();
    const qint64 lowest = std::numeric_limits<qint64>::min(), highest = std::numeric_limits<qint64>::max();
    const QList<qint64> ids = addAll(*s, {elevator(QStringLiteral("a"), 5), elevator(QStringLiteral("b"), -2),
                                          elevator(QStringLiteral("c"), 5, QStringLiteral("01000000")),
                                          elevator(QStringLiteral("d"), highest), elevator(QStringLiteral("e"), -2),
                                          elevator(QStringLiteral("f"), lowest)});
    QCOMPARE(ids.size(), 6);
    const auto all = s->allElevators();
    QVERIFY(all.ok());
    QCOMPARE(idsOf(all.value), (QList<qint64>{ids[5], ids[1], ids[4], ids[0], ids[2], ids[3]}));
    QCOMPARE(idsOf(s->findByCode(QStringLiteral("10000000")).value),
             (QList<qint64>{ids[5], ids[1], ids[4], ids[0], ids[3]}));
    QVERIFY(s->findByCode(QStringLiteral("' OR '1'='1")).value.isEmpty());
    int seen = 0;
    const ElevatorListing stopped = s->listElevators([&seen](const ElevatorRecord&) { return ++seen < 2; });
    QVERIFY(stopped.status.ok());
    QVERIFY(stopped.sequenceOrder);
    QCOMPARE(seen, 2);
    // Another program's store reads the same.
    QCOMPARE(b->open()->allElevators().value, all.value);
}

void RegisterBackendsTest::valuesComeBackAsGiven_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("storable");
    const struct {
        const char* name;
        QString text;
        bool storable;
        bool storableOnServer;
    } cases[] = {
        {"SQL", QStringLiteral("'); DROP TABLE kavrolin; --"), true, true},
        {"quotes", QStringLiteral("O'Brien \"x\" `by` $1"), true, true},
        {"tab, line breaks, blanks, backslash", QStringLiteral("  a\tb\nc\r\\N  "), true, true},
        {"leading U+FEFF", QStringLiteral("\uFEFF1号楼"), true, true},
        {"surrogate pair", QStringLiteral("梯\U0001F600"), true, true},
        {"empty", QString(), true, true},
        {"lone high surrogate", QString(QChar(0xD800)) + QStringLiteral("x"), false, false},
        {"lone low surrogate at the end", QStringLiteral("x") + QChar(0xDC00), false, false},
        // The server's texts cannot hold NUL: refused, never cut short.
        {"NUL inside", QString::fromUtf16(u"a\0b", 3), true, false},
    };
    for (const char* b : kBackends) {
        for (const auto& c : cases)
            QTest::addRow("%s: %s", b, c.name)
                << QString::fromLatin1(b) << c.text
                << (qstrcmp(b, "server") == 0 ? c.storableOnServer : c.storable);
    }
}

// What goes in comes back exactly, bound as a value, never read as SQL; a
// text that could not come back as given is refused by every write, which
// then keeps nothing.
void RegisterBackendsTest::valuesComeBackAsGiven()
{
    QFETCH(QString, backend);
    QFETCH(QString, text);
    QFETCH(bool, storable);
    const auto b = backendNamed(backend);
    QVERIFY(b->isValid());
    const auto s = b->open();
    const ElevatorRecord shown = s->add(elevator(QStringLiteral("东梯"), 3)).value;
    QVERIFY(shown.id > 0);
    const ElevatorRecord given{0, text, text, text, QStringLiteral("11111111"), std::numeric_limits<qint64>::min(),
                               text};
    const RegisterResult<ElevatorRecord> added = s->add(given);
    ElevatorRecord changed = given;
    changed.id = shown.id;
    changed.sequence = std::numeric_limits<qint64>::max();
    const RegisterResult<ElevatorRecord> modified = s->modify(shown, changed);
    ElevatorRecord seven = given, eight = given;
    seven.sequence = 7;
    eight.sequence = 8;
    const RegisterResult<qsizetype> imported = s->importMany({seven, eight});
    QCOMPARE(added.ok(), storable);
    QCOMPARE(modified.ok(), storable);
    QCOMPARE(imported.ok(), storable);
    if (!storable) {
        for (const RegisterStatus& st : {added.status, modified.status, imported.status}) {
            QCOMPARE(st.outcome, Outcome::Failed);
            QVERIFY(!st.reason.isEmpty());
        }
        QCOMPARE(s->allElevators().value, QList<ElevatorRecord>{shown});
        return;
    }
    ElevatorRecord expected = given;
    expected.id = added.value.id;
    QCOMPARE(added.value, expected);
    QCOMPARE(modified.value, changed);
    QCOMPARE(imported.value, qsizetype(2));
    const QList<ElevatorRecord> all = b->open()->allElevators().value;
    QCOMPARE(all.size(), 4);
    QCOMPARE(all.first(), expected);
    for (ElevatorRecord e : {all.at(1), all.at(2)}) {
        e.id = 0;
        e.sequence = given.sequence;
        QCOMPARE(e, given);
    }
    QCOMPARE(all.last(), changed);
    QCOMPARE(s->findByCode(QStringLiteral("11111111")).value.size(), 4);
}

void RegisterBackendsTest::editsOfARowChangedElsewhereAreRefused_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("meanwhile");   // what the other program does to the row shown
    QTest::addColumn<bool>("stale");
    const struct {
        const char* what;
        bool stale;
    } cases[] = {{"nothing", false},    {"building", true}, {"unit", true},    {"name", true},
                 {"code", true},        {"sequence", true}, {"floors", true},  {"deleted", true},
                 {"same values written again", false}};
    for (const char* b : kBackends) {
        for (const auto& c : cases)
            QTest::addRow("%s: %s", b, c.what) << QString::fromLatin1(b) << QString::fromLatin1(c.what) << c.stale;
    }
}

// Modify and delete compare the row as it was shown: when another program
// changed or deleted it since, nothing is written and nothing is told changed.
void RegisterBackendsTest::editsOfARowChangedElsewhereAreRefused()
{
    QFETCH(QString, backend);
    QFETCH(QString, meanwhile);
    QFETCH(bool, stale);
    for (bool remove : {false, true}) {
        const auto b = backendNamed(backend);
        QVERIFY(b->isValid());
        const auto s = b->open();
        const auto other = b->open();
        QVERIFY(s->add(elevator(QStringLiteral("西梯"), 1)).ok());
        const ElevatorRecord shown = s->add(elevator(QStringLiteral("东梯"), 3)).value;
        ElevatorRecord theirs = shown;
        const std::map<QString, std::function<void()>> changes = {
            {QStringLiteral("building"), [&] { theirs.building = QStringLiteral("9号楼"); }},
            {QStringLiteral("unit"), [&] { theirs.unit = QStringLiteral("9单元"); }},
            {QStringLiteral("name"), [&] { theirs.name = QStringLiteral("改"); }},
            {QStringLiteral("code"), [&] { theirs.code = QStringLiteral("11111111"); }},
            {QStringLiteral("sequence"), [&] { theirs.sequence = 4; }},
            {QStringLiteral("floors"), [&] { theirs.floors = QStringLiteral("1,2,3"); }},
        };
        if (meanwhile == QLatin1String("deleted")) {
            QVERIFY(other->remove(shown).ok());
        } else if (meanwhile != QLatin1String("nothing")) {
            if (const auto c = changes.find(meanwhile); c != changes.end())
                c->second();
            QVERIFY(other->modify(shown, theirs).ok());
        }
        const QList<ElevatorRecord> before = other->allElevators().value;
        QSignalSpy changedSignal(s.get(), &RegisterStore::changed);
        ElevatorRecord mine = shown;
        mine.name = QStringLiteral("新名");
        const RegisterStatus status = remove ? s->remove(shown) : s->modify(shown, mine).status;
        QCOMPARE(status.outcome, stale ? Outcome::Stale : Outcome::Ok);
        QCOMPARE(changedSignal.count(), stale ? 0 : 1);
        const QList<ElevatorRecord> after = other->allElevators().value;
        if (stale) {
            QCOMPARE(after, before);
        } else if (remove) {
            QCOMPARE(after.size(), 1);
        } else {
            QCOMPARE(after.last(), mine);
        }
    }
}

void RegisterBackendsTest::importsAreAllOrNone_data()
{
    QTest::addColumn<QString>("backend");
    for (const char* b : kBackends)
        QTest::newRow(b) << QString::fromLatin1(b);
}

// Refused part-way, cancelled at the start, part-way or at the last word:
// nothing kept and nothing told changed. Handed out in batches, one
// transaction all the same, told changed once.
void RegisterBackendsTest::importsAreAllOrNone()
{
    QFETCH(QString, backend);
    const auto b = backendNamed(backend);
    QVERIFY(b->isValid());
    const auto s = b->open();
    QVERIFY(s->add(elevator(QStringLiteral("原有"), 1)).ok());
    const QList<ElevatorRecord> before = s->allElevators().value;
    QList<ElevatorRecord> rows;
    for (int i = 0; i < 250; ++i)
        rows.append({0, QStringLiteral("楼%1").arg(i), "u", "n'" + QString::number(i), "10000001",
                     qint64(1) << 40 | i, i % 2 ? QString() : QStringLiteral("1,2")});
    QSignalSpy changedSignal(s.get(), &RegisterStore::changed);

    ElevatorRecord unstorable = rows.first();
    unstorable.name = QString(QChar(0xDFFF));
    QList<QList<ElevatorRecord>> failing = {rows.mid(0, 120), {unstorable}, {}};
    RegisterResult<qsizetype> result = s->importMany([&failing]() { return failing.takeFirst(); });
    QCOMPARE(result.status.outcome, Outcome::Failed);
    QCOMPARE(s->allElevators().value, before);

    // Cancelled at each call of progress in turn (the start, as rows go in,
    // the last word before they are kept) until one lets every call pass.
    QList<qsizetype> told;
    int stopAtCall = 1;
    for (;; ++stopAtCall) {
        QList<QList<ElevatorRecord>> batches = {rows.mid(0, 120), rows.mid(120), {}};
        told.clear();
        result = s->importMany([&batches]() { return batches.takeFirst(); },
                               [&told, stopAtCall](qsizetype stored) {
                                   told << stored;
                                   return told.size() < stopAtCall;
                               });
        if (result.status.outcome != Outcome::Cancelled)
            break;
        QCOMPARE(told.size(), stopAtCall);
        QCOMPARE(s->allElevators().value, before);
        QCOMPARE(changedSignal.count(), 0);
        QVERIFY(stopAtCall < 50);
    }
    QVERIFY(stopAtCall >= 2);
    QVERIFY2(result.ok(), qPrintable(result.status.reason));
    QCOMPARE(result.value, qsizetype(250));
    QCOMPARE(told.first(), qsizetype(0));
    QCOMPARE(told.last(), qsizetype(250));
    QVERIFY(std::is_sorted(told.begin(), told.end()));
    QCOMPARE(changedSignal.count(), 1);
    const QList<ElevatorRecord> all = b->open()->allElevators().value;
    QCOMPARE(all.size(), 251);
    QCOMPARE(all.at(1).name, QStringLiteral("n'0"));
    QCOMPARE(all.at(1).sequence, qint64(1) << 40);
    QCOMPARE(all.last().floors, QString());
    // Nothing to import keeps nothing and tells nothing.
    QVERIFY(s->importMany(QList<ElevatorRecord>()).ok());
    QCOMPARE(changedSignal.count(), 1);
}

QTEST_GUILESS_MAIN(RegisterBackendsTest)
#include "tst_register_backends.moc"
