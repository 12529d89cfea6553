// The issuance journal at 1,000,000 records, through the window as the
// operator meets it: a journal of an older version gaining its search index,
// the window opening, filters, one more record, the export, and a lock held by
// another program. Each is given with the longest stall of the window's
// thread meanwhile: the longest gap between the ticks of a 5 ms timer there.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "app/journal_window.h"
#include "bench/bench_util.h"
#include "journal/journal.h"
#include "journal/journal_model.h"
#include "journal/pg_journal.h"
#include "journal/pg_journal_store.h"
#include "journal/sqlite_journal_store.h"
#include "pgsql/pg_connection.h"
#include "registry/pg_register.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace {

// The journal size the fill writes. The exports below are checked against fixed row counts of
// 100,000, not against this constant.
constexpr int kRecords = 1000000;
constexpr int kCards = 150000;      // each card issued, rewritten and cleared several times
constexpr int kElevators = 2000;
// A tick every 5 ms, so a gap much longer than 5 ms means the window's thread did not return to
// its event loop.
constexpr int kTickMs = 5;

// Eight upper-case hex digits, zero-padded: 255 gives "000000FF".
QString hex32(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }

// Processor time of the calling thread: on a machine shared with other work a
// gap between ticks may be the thread waiting for a processor, not working.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Stall {
    // Wall time of the longest gap, in milliseconds.
    double ms = 0;
    double workingMs = 0;   // of which the window's thread was working
};

// Keeps the stall with the longer gap. On a tie the first wins, and its working time is kept with
// it.
Stall worse(const Stall& a, const Stall& b) { return a.ms >= b.ms ? a : b; }

// Processor time of all the process's threads. It is used for the command line export, whose work
// may run on threads other than the caller's.
qint64 processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The longest gap between ticks of a timer on the window's thread while it
// runs, and the processor time that thread spent in that gap.
class StallMeter {
public:
    // last_ and lastCpu_ are taken before the first tick, so the first gap runs from construction,
    // not from zero.
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        last_ = clock_.nsecsElapsed();
        lastCpu_ = threadCpuNs();
        timer_.start();
    }
    // Closes the gap still open; call on the window's thread at the end.
    Stall stop()
    {
        // tick() closes the gap up to now. The check makes a second stop() return the same result
        // instead of adding another gap.
        if (timer_.isActive()) {
            tick();
            timer_.stop();
        }
        // Both values are converted from nanoseconds; the working part is the thread's processor
        // time during that same gap.
        return {worst_ / 1e6, worstCpu_ / 1e6};
    }

private:
    void tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        // The processor time is kept only for the worst gap, so both numbers describe the same
        // stall.
        if (now - last_ > worst_) {
            worst_ = now - last_;
            worstCpu_ = cpu - lastCpu_;
        }
        last_ = now;
        lastCpu_ = cpu;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 lastCpu_ = 0;
    qint64 worst_ = 0;
    qint64 worstCpu_ = 0;
};

// Runs the window's event loop until done() holds; false at the time limit.
template <class Done>
bool runUntil(Done done, int timeoutMs = 120000)
{
    // A 1 ms poll checks done() and the time limit while the loop serves the window's events.
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(1);
    // If done() already holds, exec() is skipped; otherwise the loop would run at least until the
    // next poll.
    if (!done())
        loop.exec();
    // done() is asked again, so at the time limit the result is false unless the condition came
    // true meanwhile.
    return done();
}

void reportStall(const char* what, double ms, const Stall& stall, const char* target)
{
    std::printf("%-52s %9.1f ms   longest stall %6.1f ms (%5.1f ms working)   (target %s)\n", what, ms,
                stall.ms, stall.workingMs, target);
    // Flushed so that each line appears as soon as it is measured during a long run.
    std::fflush(stdout);
}

struct Fill {
    std::vector<QString> cards;
    double ms = 0;
    bool ok = false;
};

// A journal as the version before the search index left it (its schema, no
// index), with 1,000,000 varied records in one transaction.
Fill fillOlderJournal(const QString& path)
{
    // Card numbers are drawn first from the seeded generator, and every later draw follows them.
    // Changing the order or count of rng() calls changes the records and which card
    // fill.cards[4242] is.
    Fill fill;
    std::mt19937 rng(20240501);
    for (int i = 0; i < kCards; ++i)
        fill.cards.push_back(hex32(quint32(rng())));

    // The schema comes from the file the build names rather than from the Journal code. The file
    // is therefore as an older version left it, without the search index.
    QFile schemaFile(QStringLiteral(MORVANTA_JOURNAL_SCHEMA_SQL));
    if (!schemaFile.open(QIODevice::ReadOnly))
        return fill;
    const QByteArray schema = schemaFile.readAll();

    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        sqlite3_close_v2(db);
        return fill;
    }
    // A negative cache_size is in KiB, here 262,144 KiB. BEGIN makes the schema and all million
    // inserts a single transaction.
    bool ok = sqlite3_exec(db, "PRAGMA cache_size=-262144; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, schema.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
        "INSERT INTO issued_cards (at, station, operation, card_number, sector, slot, elevator_code,"
        " elevator, ports, floors, ride_count, expiry, outcome, header_block, slot_block)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        -1, &st, nullptr) == SQLITE_OK;

    const QDateTime start(QDate(2021, 1, 4), QTime(8, 0));
    const QStringList names = {QStringLiteral("东梯"), QStringLiteral("西梯"), QStringLiteral("货梯"),
                               QStringLiteral("客梯"), QStringLiteral("消防梯")};
    const QStringList stations = {QStringLiteral("WUYE-PC"), QStringLiteral("FRONTDESK-2"),
                                  QStringLiteral("STATION-3")};
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is gone when the lambda returns.
    auto text = [st](int i, const QString& v) {
        const QByteArray utf8 = v.toUtf8();
        sqlite3_bind_text(st, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    };
    for (int i = 0; ok && i < kRecords; ++i) {
        // Cards are drawn with replacement, so one card gets several records, as the constant's
        // comment says.
        const QString card = fill.cards[rng() % kCards];
        // kind 0 to 84 is a ride card (85%), and 85 to 92 is a clearing (8%). kind 93 to 99 is one
        // of five other operations chosen by kind%5: 93 gives the fourth and 95 the first.
        const int kind = int(rng() % 100);
        QString operation = QStringLiteral("乘梯卡");
        if (kind >= 85)
            operation = QStringLiteral("清除卡片");
        if (kind >= 93)
            operation = QStringList{QStringLiteral("通用乘梯卡"), QStringLiteral("校时卡"),
                                    QStringLiteral("启用刷卡功能"), QStringLiteral("关闭刷卡功能"),
                                    QStringLiteral("园区码")}[kind % 5];
        const bool ride = kind < 85;
        // About 4% of records fail, each with code 201 or 202 in its outcome text.
        const bool failed = rng() % 100 < 4;
        // Reset and cleared bindings make every column not bound in this round NULL, so a clearing
        // gets no elevator fields.
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        // Records are 90 s apart from the start, so record 1,000,000 falls about 1,042 days later.
        text(1, journalTime(start.addSecs(qint64(i) * 90)));
        // Station 1 for i divisible by 3, else station 2 for i divisible by 7, else station 0. So
        // i = 6 gives 1, i = 14 gives 2 and i = 5 gives 0.
        text(2, stations[i % 3 == 0 ? 1 : (i % 7 == 0 ? 2 : 0)]);
        text(3, operation);
        text(4, card);
        sqlite3_bind_int(st, 5, 0);
        if (ride) {
            // Elevator e, from 0 to 1,999, names building e/20+1 (1 to 100), unit e%4+1 and one of
            // the five names by e%5. So e = 345 gives building 18, unit 2 and the first name.
            const int e = int(rng() % kElevators);
            sqlite3_bind_int(st, 6, int(rng() % 3) + 1);
            text(7, benchElevatorCode(e));
            text(8, QStringLiteral("%1号楼 - %2单元 - %3").arg(e / 20 + 1).arg(e % 4 + 1).arg(names[e % 5]));
            // first, from 1 to 28, gives three ports and three floors, each two apart. first = 1
            // gives "X1,X3,X5" and "-1,1,3".
            const int first = int(rng() % 28) + 1;
            text(9, QStringLiteral("X%1,X%2,X%3").arg(first).arg(first + 2).arg(first + 4));
            text(10, QStringLiteral("%1,%2,%3").arg(first - 2).arg(first).arg(first + 2));
            // Odd records get a ride count of 3000. Even ones get an expiry 365 to 1,064 days
            // after the start.
            if (i % 2)
                sqlite3_bind_int(st, 11, 3000);
            else
                text(12, start.addDays(365 + i % 700).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        }
        const int code = failed ? (rng() % 2 ? 202 : 201) : 0;
        text(13, failed ? QStringLiteral("制作卡片失败!错误码:%1").arg(code) : journalSuccess());
        // A failed special operation (kind 93 and over) gets no blocks, and the slot block is
        // written for rides only.
        if (kind < 93 || !failed) {
            text(14, hex32(quint32(rng())) + hex32(quint32(rng())) + hex32(quint32(rng())) + hex32(quint32(rng())));
            if (ride)
                text(15, hex32(quint32(rng())) + hex32(quint32(rng())) + hex32(quint32(rng())) + hex32(quint32(rng())));
        }
        // The first failed step ends the loop, and the transaction is then rolled back below.
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    // ok stays false if either the step loop or the COMMIT/ROLLBACK failed, so a rollback never
    // reports success.
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    // WAL mode is set after the commit, outside the transaction.
    ok = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_close_v2(db);
    // The time covers opening, inserting and closing. It does not cover the card draws or reading
    // the schema.
    fill.ms = timer.nsecsElapsed() / 1e6;
    fill.ok = ok;
    return fill;
}

JournalRecord benchRecord(const QString& card)
{
    // Fixed ride values, so every append in the bench carries the same fields apart from the card.
    JournalRecord r = JournalRecord::stamped(QStringLiteral("乘梯卡"), card);
    r.sector = 0;
    r.slot = 1;
    r.elevatorCode = benchElevatorCode(17);
    r.elevator = QStringLiteral("1号楼 - 1单元 - 东梯");
    r.ports = QStringLiteral("X1,X3,X9");
    r.floors = QStringLiteral("-1,2,8");
    r.rideCount = 3000;
    r.outcome = journalSuccess();
    r.headerBlock = QStringLiteral("0102030405060708090A0B0C0D0E0F10");
    r.slotBlock = QStringLiteral("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    return r;
}

// An append from another thread, as a card flow makes it; its wait in ms.
double appendFromReaderThread(Journal& journal, const QString& card, bool* ok)
{
    double ms = 0;
    bool stored = false;
    // The time is taken on the reader thread, so it includes any wait inside append().
    std::thread reader([&] {
        QElapsedTimer t;
        t.start();
        stored = journal.append(benchRecord(card)).ok();
        ms = t.nsecsElapsed() / 1e6;
    });
    // The window's thread turns its event loop meanwhile, as it would.
    bool joined = false;
    // The waiter lets this thread turn its event loop instead of blocking in join. The window's
    // events and any running stall meter keep being served while the reader works.
    std::thread waiter([&] { reader.join(); joined = true; });
    runUntil([&] { return joined; });
    // The reader has finished by now, so this join returns at once. After a runUntil timeout it
    // blocks until the reader ends.
    waiter.join();
    *ok = stored;
    return ms;
}

void paintTable(JournalWindow& window)
{
    // Pending events are handled first, then the viewport is painted at once, so the painting cost
    // falls inside the caller's timing.
    QApplication::processEvents();
    window.RecordTable->viewport()->repaint();
}

// Sets the filter and waits for its first rows, painted; the time, and the stall meanwhile.
std::pair<double, Stall> filterOnce(JournalWindow& window, const QString& text)
{
    StallMeter meter;
    QElapsedTimer t;
    t.start();
    // ms runs until the first rows are painted, which is when isSearching turns false. The wait
    // for isBusy after it is left out of ms but stays inside the stall.
    window.model().setFilter(text);
    runUntil([&] { return !window.model().isSearching(); });
    paintTable(window);
    const double ms = t.nsecsElapsed() / 1e6;
    // The count follows; the window still must not stall.
    runUntil([&] { return !window.model().isBusy(); });
    return {ms, meter.stop()};
}


// The newest 100,000 records of the store to a CSV file, as the export writes them.
double exportNewest(JournalStore& store, const QString& csv, qint64* rows)
{
    JournalExportWriter writer(csv);
    if (!writer.open())
        return -1;
    const JournalStatus status = store.exportRecords({}, [&writer](JournalRecord&& r) {
        // Returning false after the 100,000th row ends the export early. A failed add also ends
        // it.
        return writer.add(r) && writer.rows() < 100000;
    }, JournalCancel());
    *rows = writer.rows();
    // 0 on success and -1 on any failure; the caller times the call itself. commit() is tried only
    // when the export ran without error.
    return status.ok() && writer.commit().ok() ? 0 : -1;
}

// A database of the bench's own: on the server MORVANTA_BENCH_PG names (made
// there and dropped at the end), or on a server the bench starts itself in a
// temporary folder.
class BenchServer {
public:
    BenchServer()
    {
        // With no server named, one is started just for this run. Its conninfo is taken even if it
        // failed, but error_ then stops the caller.
        const QString given = qEnvironmentVariable("MORVANTA_BENCH_PG");
        if (given.isEmpty()) {
            own_ = std::make_unique<PgOwnServer>();
            if (!own_->isValid())
                error_ = own_->error();
            conninfo_ = own_->conninfo();
            where_ = QStringLiteral("a server of its own (initdb in a temporary folder)");
            return;
        }
        pgsql::Connection admin;
        // The process id keeps two benchmark runs on one server from sharing a database.
        name_ = QStringLiteral("morvanta_bench_%1").arg(QCoreApplication::applicationPid());
        if (!admin.open(given) || !admin.execScript("CREATE DATABASE " + name_.toLatin1())) {
            error_ = admin.error();
            // Clearing the name on failure keeps the destructor from dropping a database this
            // object never made.
            name_.clear();
            return;
        }
        admin_ = given;
        conninfo_ = given + QStringLiteral(" dbname=") + name_;
        where_ = QStringLiteral("database %1 on MORVANTA_BENCH_PG").arg(name_);
    }
    ~BenchServer()
    {
        pgsql::Connection admin;
        // Only a database made on the named server is dropped, and WITH (FORCE) ends the
        // connections still open on it. A started server is left to own_'s destruction.
        if (!name_.isEmpty() && admin.open(admin_))
            admin.execScript("DROP DATABASE IF EXISTS " + name_.toLatin1() + " WITH (FORCE)");
    }
    const QString& error() const { return error_; }
    const QString& conninfo() const { return conninfo_; }
    const QString& where() const { return where_; }

private:
    // Keeps the started server alive for as long as this object.
    std::unique_ptr<PgOwnServer> own_;
    QString admin_;
    QString name_;
    QString conninfo_;
    QString where_;
    QString error_;
};

void runServerJournalBench(const ProgramDir& dir, const QString& dbPath, const Fill& fill, ScriptedDialogs& dialogs)
{
    BenchServer server;
    if (!server.error().isEmpty()) {
        std::printf("journal (server): no server: %s\n", qPrintable(server.error()));
        return;
    }
    std::printf("journal (server): on %s\n", qPrintable(server.where()));
    {
        pgsql::Connection c;
        // The tables are made first. An error from either step skips the copy and is reported
        // below.
        QString error = c.open(server.conninfo()) ? initServerDatabase(c) : c.error();
        QElapsedTimer t;
        t.start();
        // The copy reads journal.db as the local measurements left it. Its time is printed, not
        // checked.
        const ServerJournalCopy copied = error.isEmpty() ? copyJournalToServer(dbPath, c) : ServerJournalCopy{-1, error};
        const double copyMs = t.nsecsElapsed() / 1e6;
        // A server some time in use has its statistics: the planner needs them.
        t.restart();
        // Without statistics, the planner of a fresh database may choose plans that a server in
        // use would not. The time for this goes into the printed line.
        if (copied.ok() && !c.execScript("VACUUM ANALYZE issued_cards"))
            error = c.error();
        if (!copied.ok() || !error.isEmpty()) {
            std::printf("journal (server): cannot fill the server: %s\n", qPrintable(copied.ok() ? error : copied.error));
            return;
        }
        // Counts the trigram indexes on issued_cards, printed as -1 when the query fails, so a
        // missing index shows beside the filter times.
        const pgsql::Result trigram = c.exec(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE tablename = 'issued_cards'"
                                                            " AND indexdef LIKE '%gin_trgm_ops%'"));
        std::printf("journal (server): %lld records copied in %.0f ms (the copy to the server), analysed in %.0f ms;"
                    " %lld trigram indexes\n",
                    static_cast<long long>(copied.copied), copyMs, t.nsecsElapsed() / 1e6,
                    static_cast<long long>(trigram.ok() ? trigram.int64(0, 0) : -1));
    }
    // The window needs a local Journal even while it shows the server. This one shares the program
    // folder of the file measurements.
    auto local = std::make_shared<Journal>(dir.path());

    // Opening: the window asks the server for its first rows on a connection of its own.
    {
        std::vector<double> times;
        Stall stall;
        bool shown = true;
        // Nine opens, each with a new window and a new connection. The median time and the worst
        // stall are reported.
        for (int i = 0; i < 9; ++i) {
            StallMeter meter;
            QElapsedTimer t;
            t.start();
            JournalWindow window(local, dialogs);
            window.showServerJournal(server.conninfo());
            window.show();
            runUntil([&] { return !window.model().isSearching(); });
            paintTable(window);
            times.push_back(t.nsecsElapsed() / 1e6);
            // A single open without rows, or not on the server, makes the whole check fail.
            shown = shown && window.isShowingServer() && window.model().rowCount() > 0;
            runUntil([&] { return !window.model().isBusy(); });
            stall = worse(stall, meter.stop());
        }
        reportStall("journal (server): window opened until first rows painted", medianOf(times), stall,
                    "<= 300 ms");
        if (!shown)
            std::printf("journal (server): THE SERVER'S ROWS WERE NOT SHOWN\n");
    }

    // The same filters as on journal.db.
    {
        JournalWindow window(local, dialogs);
        window.showServerJournal(server.conninfo());
        window.show();
        runUntil([&] { return !window.model().isBusy(); });
        const QString card = fill.cards[4242];
        // Each run first clears the filter, so every timed filter starts from the unfiltered
        // journal.
        auto filter = [&](const char* what, const QString& text, int runs) {
            std::vector<double> times;
            Stall worst;
            for (int i = 0; i < runs; ++i) {
                filterOnce(window, QString());
                const auto [ms, stall] = filterOnce(window, text);
                times.push_back(ms);
                worst = worse(worst, stall);
            }
            reportStall(what, medianOf(times), worst, "<= 200 ms");
        };
        filter("journal (server): filter by a whole card number", card, 9);
        // card.mid(2, 4) is four hex digits starting at the third character of the card number.
        filter("journal (server): filter by 4 digits of a card number", card.mid(2, 4), 5);
        filter("journal (server): filter by an elevator (\"17号楼\")", QStringLiteral("17号楼"), 5);
        filter("journal (server): filter by an outcome (\"202\")", QStringLiteral("202"), 5);
        filter("journal (server): filter by one digit (\"7\")", QStringLiteral("7"), 5);
        filter("journal (server): filter by two letters (\"AB\")", QStringLiteral("AB"), 5);
        filter("journal (server): filter with no match (\"没有\")", QStringLiteral("没有"), 5);
        filter("journal (server): filter with no match (\"没有的\")", QStringLiteral("没有的"), 5);
        filter("journal (server): filter by a common elevator name (\"东梯\")", QStringLiteral("东梯"), 5);
        filter("journal (server): filter by the commonest outcome (\"成功\")", QStringLiteral("成功"), 5);
        filter("journal (server): filter by a failure (\"制作卡片失败\")", QStringLiteral("制作卡片失败"), 5);
        {
            StallMeter meter;
            QElapsedTimer t;
            t.start();
            // This time runs until the count is in, not just to the first rows.
            window.model().setFilter(QStringLiteral("7"));
            runUntil([&] { return !window.model().isBusy(); });
            reportStall("journal (server): one digit (\"7\") until counted", t.nsecsElapsed() / 1e6, meter.stop(),
                        "(no target)");
        }
    }

    // Another station's record, sent to the server while the window is open, until it is painted there.
    {
        JournalWindow window(local, dialogs);
        window.showServerJournal(server.conninfo());
        window.show();
        runUntil([&] { return !window.model().isBusy(); });
        // Half a second for the window to start listening before any record is sent.
        QTest::qWait(500);   // listening
        pgsql::Connection other;
        std::vector<double> times;
        bool ok = other.open(server.conninfo());
        for (int i = 0; ok && i < 5; ++i) {
            JournalRecord r = benchRecord(fill.cards[i]);
            r.station = QStringLiteral("OTHER-DESK");
            // Each record gets its own id, from 1 to 5.
            r.id = i + 1;
            const int rows = window.model().rowCount();
            QElapsedTimer t;
            t.start();
            // Success means the row count rises within 5 s. A failed send or a miss ends the loop,
            // and the result is reported as -1.
            ok = sendJournalRecords(other, {r}).ok() &&
                 runUntil([&] { return window.model().rowCount() > rows; }, 5000);
            paintTable(window);
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        report("journal (server): another station's record shown", ok ? medianOf(times) : -1, "<= 1000 ms");
    }

    // The export of the newest 100,000 records, each store on the caller's thread.
    {
        SqliteJournalStore sqlite(dir.path());
        PgJournalStore pg(server.conninfo());
        // The same export runs on the local file and then on the server, both from the caller's
        // thread.
        const std::pair<const char*, JournalStore*> stores[] = {{"journal.db", &sqlite}, {"server", &pg}};
        for (const auto& [name, store] : stores) {
            qint64 rows = 0;
            bool ok = true;
            const double ms = medianMs(3, [&] {
                // ok stays false after any failed run, and rows is the count from the last run.
                ok = exportNewest(*store, dir.file(QStringLiteral("newest.csv")), &rows) == 0 && ok;
            });
            char what[80];
            std::snprintf(what, sizeof what, "journal (%s): export the newest 100,000 to CSV", name);
            report(what, ms, "<= 1000 ms");
            if (!ok || rows != 100000)
                std::printf("journal (%s): EXPORT FAILED (%lld rows)\n", name, static_cast<long long>(rows));
        }
    }

    // The export of every record through the window, as on journal.db.
    {
        JournalWindow window(local, dialogs);
        window.showServerJournal(server.conninfo());
        window.show();
        runUntil([&] { return !window.model().isBusy(); });
        const QString csv = dir.file(QStringLiteral("journal-server.csv"));
        // Clearing first leaves only this export's dialogs, so the last log entry printed is its
        // own.
        dialogs.clear();
        dialogs.fileAnswers << csv;
        StallMeter meter;
        QElapsedTimer t;
        t.start();
        window.ExportButton->click();
        // At most ten minutes. The wait ends once a dialog was shown and the export is no longer
        // running.
        runUntil([&] { return !dialogs.shown.isEmpty() && !window.isExporting(); }, 600000);
        reportStall("journal (server): export 1,000,000 records to CSV (window)", t.nsecsElapsed() / 1e6,
                    meter.stop(), "<= 10000 ms, stall <= 50 ms");
        // value() gives an empty string when nothing was logged.
        std::printf("journal (server): %s\n", qPrintable(dialogs.log().value(dialogs.log().size() - 1)));
        dialogs.clear();
    }
}

} // namespace

void runJournalBench()
{
    ProgramDir dir;
    // The register must exist before the journal's database is filled in the folder.
    if (!dir.isValid() || !dir.createRegister()) {
        std::printf("journal bench: cannot prepare a program folder\n");
        return;
    }
    // The file the Journal opens in this folder; the fill writes it directly.
    const QString dbPath = dir.file(Journal::fileName());
    // Filled before any Journal opens the file, so the first opening meets an older journal.
    const Fill fill = fillOlderJournal(dbPath);
    if (!fill.ok) {
        std::printf("journal bench: cannot fill the journal\n");
        return;
    }
    std::printf("journal: 1,000,000 records of an older version filled in %.0f ms; journal.db %.0f MB\n",
                fill.ms, QFileInfo(dbPath).size() / 1e6);

    // One Journal is shared by the appends and by every window below.
    auto journal = std::make_shared<Journal>(dir.path());
    ScriptedDialogs dialogs;

    // The search index an older journal gains at its first opening, built on
    // the storage thread a few thousand records at a time.
    {
        StallMeter meter;
        QElapsedTimer t;
        t.start();
        bool ok = false;
        // This first append opens the file, and the timed span includes the index build that
        // follows.
        const double appendMs = appendFromReaderThread(*journal, fill.cards[1], &ok);   // opens the file
        std::atomic<bool> built{false};
        // waitUntilIdle blocks, so it runs on its own thread while this one keeps the event loop
        // turning for the meter.
        std::thread waiter([&] { journal->waitUntilIdle(true); built = true; });
        double duringMs = -1;
        bool duringOk = false;
        // A card made while the index is being built.
        QObject scope;
        // After 1.5 s a card is made while the build runs; if the index is already done, duringMs
        // stays -1. scope drops the shot if the block ends first.
        QTimer::singleShot(1500, &scope, [&] {
            if (!built)
                duringMs = appendFromReaderThread(*journal, fill.cards[2], &duringOk);
        });
        // At most ten minutes for the build.
        runUntil([&] { return built.load(); }, 600000);
        waiter.join();
        reportStall("journal: older journal gains its search index", t.nsecsElapsed() / 1e6, meter.stop(),
                    "once; the window answers throughout");
        std::printf("journal: first record of the run %.1f ms; a record while the index is built %.1f ms%s; "
                    "journal.db now %.0f MB\n", appendMs, duringMs, ok && duringOk ? "" : " (FAILED)",
                    QFileInfo(dbPath).size() / 1e6);
    }

    // Opening: the window with its model, shown with its first rows.
    {
        std::vector<double> times;
        Stall stall;
        for (int i = 0; i < 9; ++i) {
            StallMeter meter;
            QElapsedTimer t;
            t.start();
            // A new window each time, so each of the nine runs measures a first opening.
            JournalWindow window(journal, dialogs);
            window.show();
            runUntil([&] { return !window.model().isSearching(); });
            paintTable(window);
            times.push_back(t.nsecsElapsed() / 1e6);
            runUntil([&] { return !window.model().isBusy(); });
            stall = worse(stall, meter.stop());
        }
        reportStall("journal: window opened until its first rows painted", medianOf(times),
                    stall, "<= 300 ms");
    }

    // Filters, on a shown window: from the pause to the first rows painted.
    {
        // One window serves all the filters, and its opening search is waited out first.
        JournalWindow window(journal, dialogs);
        window.show();
        runUntil([&] { return !window.model().isBusy(); });
        const QString card = fill.cards[4242];
        auto filter = [&](const char* what, const QString& text, int runs, const char* target) {
            std::vector<double> times;
            Stall worst;
            for (int i = 0; i < runs; ++i) {
                filterOnce(window, QString());
                const auto [ms, stall] = filterOnce(window, text);
                times.push_back(ms);
                worst = worse(worst, stall);
            }
            reportStall(what, medianOf(times), worst, target);
        };
        // An untimed filter by the card, run first only to print its record count.
        filterOnce(window, card);
        std::printf("journal: card %s has %lld records\n", qPrintable(card),
                    static_cast<long long>(window.model().totalCount()));
        // Run counts differ: 15 for the whole card, 9 for four digits and 5 for the rest. Each
        // filter is reported with its median time and worst stall.
        filter("journal: filter by a whole card number", card, 15, "<= 200 ms");
        filter("journal: filter by 4 digits of a card number", card.mid(2, 4), 9, "<= 100 ms");
        filter("journal: filter by an elevator (\"17号楼\")", QStringLiteral("17号楼"), 5, "<= 100 ms");
        filter("journal: filter by an outcome (\"202\")", QStringLiteral("202"), 5, "<= 100 ms");
        filter("journal: filter by one digit (\"7\", the broadest)", QStringLiteral("7"), 5, "<= 100 ms");
        filter("journal: filter by two letters (\"AB\")", QStringLiteral("AB"), 5, "<= 100 ms");
        filter("journal: filter with no match (\"没有\")", QStringLiteral("没有"), 5, "<= 100 ms");
        {
            StallMeter meter;
            QElapsedTimer t;
            t.start();
            window.model().setFilter(QStringLiteral("7"));
            runUntil([&] { return !window.model().isBusy(); });
            reportStall("journal: one digit (\"7\") until counted", t.nsecsElapsed() / 1e6, meter.stop(),
                        "(no target)");
            std::printf("journal: \"7\" matches %lld records\n", static_cast<long long>(window.model().totalCount()));
        }
    }

    // One more record, as a card flow writes it from the reader's thread.
    {
        std::mt19937 rng(7);
        std::vector<double> times;
        bool ok = true;
        // 101 appends, an odd count, so the median is a single sample. The cards come from a seed
        // of their own, so every run makes the same records.
        for (int i = 0; i < 101; ++i) {
            bool stored = false;
            times.push_back(appendFromReaderThread(*journal, fill.cards[rng() % kCards], &stored));
            ok = ok && stored;
        }
        report("journal: append one record (reader's thread waits)", medianOf(times), "<= 5 ms");
        if (!ok)
            std::printf("journal bench: an append failed\n");
    }

    // The export of every record through the window, with a record made meanwhile.
    {
        JournalWindow window(journal, dialogs);
        window.show();
        runUntil([&] { return !window.model().isBusy(); });
        const QString csv = dir.file(QStringLiteral("journal.csv"));
        // The queued answer makes the scripted file dialog return this path.
        dialogs.fileAnswers << csv;
        StallMeter meter;
        QElapsedTimer t;
        t.start();
        window.ExportButton->click();
        double appendMs = -1;
        bool appendOk = false;
        QObject scope;
        // After 1 s, if the export is still running, a card's record is appended. appendMs stays
        // -1 if the export finished first.
        QTimer::singleShot(1000, &scope, [&] {
            if (window.isExporting())
                appendMs = appendFromReaderThread(*journal, fill.cards[3], &appendOk);
        });
        // The wait ends once at least two dialogs have been shown and the export is no longer
        // running, with a ten-minute limit.
        runUntil([&] { return dialogs.shown.size() >= 2 && !window.isExporting(); }, 600000);
        reportStall("journal: export 1,000,000 records to CSV (window)", t.nsecsElapsed() / 1e6, meter.stop(),
                    "<= 10000 ms, stall <= 50 ms");
        std::printf("journal: %s; %.0f MB; a record made during the export waited %.1f ms%s\n",
                    qPrintable(dialogs.log().value(dialogs.log().size() - 1)), QFileInfo(csv).size() / 1e6,
                    appendMs, appendOk ? "" : " (FAILED)");
        dialogs.clear();
    }

    // The command line's export, on its own thread with its own connection.
    {
        SqliteJournalStore store(dir.path());
        const QString csv = dir.file(QStringLiteral("journal-cli.csv"));
        qint64 rows = 0;
        std::vector<double> cpu;
        // Median of three runs. Process processor time is kept per run, because the export may
        // work on threads other than this one.
        const double ms = medianMs(3, [&] {
            const qint64 cpu0 = processCpuNs();
            // rows is taken from the last of the three runs.
            rows = exportJournal(store, csv, QString(), JournalCancel()).rows;
            cpu.push_back((processCpuNs() - cpu0) / 1e6);
        });
        report("journal: export 1,000,000 records (command line)", ms, "<= 10000 ms");
        std::printf("journal: %lld rows; %.0f ms of processor time\n", static_cast<long long>(rows),
                    medianOf(cpu));
    }

    // Another program holds the write lock for 2 s: a filter and a card's record meanwhile.
    {
        JournalWindow window(journal, dialogs);
        window.show();
        runUntil([&] { return !window.model().isBusy(); });
        sqlite3* other = nullptr;
        // A second connection, as another program would open one. BEGIN IMMEDIATE takes the write
        // lock and holds it until the COMMIT 2 s later.
        sqlite3_open_v2(dbPath.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr);
        const bool locked = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        QElapsedTimer held;
        held.start();
        // The commit is fired by this thread's event loop, so it happens during one of the
        // runUntil calls below.
        QTimer::singleShot(2000, [&] { sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr); });
        StallMeter meter;
        bool ok = false;
        double appendMs = 0;
        // The record is stored from another thread while the lock is held, as a card flow would
        // store it.
        std::thread reader([&] {
            QElapsedTimer t;
            t.start();
            ok = journal->append(benchRecord(fill.cards[5])).ok();
            appendMs = t.nsecsElapsed() / 1e6;
        });
        // This sleep also blocks the event loop; it lets the reader reach the lock before the
        // filter starts.
        QThread::msleep(20);   // the record is waiting on the lock
        const auto [filterMs, filterStall] = filterOnce(window, QStringLiteral("202"));
        // Waiting past 2.1 s makes sure the commit has run, so the reader can finish.
        runUntil([&] { return held.elapsed() > 2100; });
        reader.join();
        // appendMs is the reader's own time for the append, its wait on the lock included. The
        // stall covers the filter and the wait.
        reportStall("journal: lock held 2 s elsewhere: a card's record", appendMs, meter.stop(),
                    "stored once the lock goes; stall <= 50 ms");
        std::printf("journal: %s; record %s; a filter asked meanwhile answered in %.1f ms (stall %.1f ms)\n",
                    locked ? "lock held" : "LOCK NOT TAKEN", ok ? "stored" : "NOT STORED", filterMs, filterStall.ms);
        sqlite3_close_v2(other);
    }

    // The server part reuses the same folder, journal file, card list and dialogs.
    runServerJournalBench(dir, dbPath, fill, dialogs);

    // Keeps the filled program folder for a look at the real program.
    const QString keep = qEnvironmentVariable("MORVANTA_BENCH_KEEP_JOURNAL");
    // Releasing the Journal first lets it close journal.db before the copy.
    journal.reset();
    if (!keep.isEmpty() && QDir().mkpath(keep)) {
        // QFile::copy does not overwrite an existing file, so an older copy is removed first.
        QFile::remove(QDir(keep).filePath(Journal::fileName()));
        QFile::copy(dbPath, QDir(keep).filePath(Journal::fileName()));
        std::printf("journal: journal.db copied to %s\n", qPrintable(keep));
    }
}
