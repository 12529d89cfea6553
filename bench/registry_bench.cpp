// The register with 100,000 elevators through the window: CSV import, list
// reload, add and delete, an add while another program holds the file, the
// export, filter keystrokes, the look-up by code and the window's start; then
// the same on a PostgreSQL server of the bench's own, with another station's
// change seen in the list. Each
// operation is timed from the click to the list updated, together with the
// longest stall of the window's thread meanwhile: the longest gap between the
// ticks of a 5 ms timer on that thread, less the 5 ms.
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "app/main_form.h"
#include "bench/bench_util.h"
#include "pgsql/pg_connection.h"
#include "registry/elevator_list_model.h"
#include "registry/pg_register.h"
#include "registry/pg_register_store.h"
#include "registry/sqlite_register_store.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kElevators = 100000;
constexpr int kTickMs = 5;

// Wall time, and the processor time the process spent: on a machine shared
// with other work the second shows what the code itself costs.
class Stopwatch {
public:
    Stopwatch() { restart(); }
    void restart()
    {
        wall_.start();
        cpu0_ = cpuMs();
    }
    double wallMs() const { return wall_.nsecsElapsed() / 1e6; }
    double cpuSpentMs() const { return cpuMs() - cpu0_; }

private:
    static double cpuMs()
    {
        timespec ts {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    }
    QElapsedTimer wall_;
    double cpu0_ = 0;
};

// The longest the window's thread went without running its timer.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this]() { tick(); });
    }
    void start()
    {
        longest_ = 0;
        since_.start();
        timer_.start();
    }
    double stopMs()
    {
        tick();
        timer_.stop();
        return std::max(0.0, longest_ - kTickMs);
    }

private:
    void tick()
    {
        longest_ = std::max(longest_, since_.nsecsElapsed() / 1e6);
        since_.restart();
    }
    QTimer timer_;
    QElapsedTimer since_;
    double longest_ = 0;
};

struct Samples {
    std::vector<double> wall, cpu, stall;
};

// Runs the action, then lets the window's events run until the register has
// answered: wall and processor time to the list updated, and the stall.
template <class F>
void measure(MainForm& form, Samples& into, F&& action)
{
    StallMeter meter;
    meter.start();
    Stopwatch w;
    action();
    while (form.isRegisterBusy())
        QTest::qWait(1);
    into.wall.push_back(w.wallMs());
    into.cpu.push_back(w.cpuSpentMs());
    into.stall.push_back(meter.stopMs());
}

double maxOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void reportStall(const char* what, const Samples& s, const char* target)
{
    std::printf("%-52s median %8.1f ms wall, %8.1f ms cpu; longest stall %6.1f ms  (target %s)\n", what,
                medianOf(s.wall), medianOf(s.cpu), maxOf(s.stall), target);
    std::fflush(stdout);
}

void reportBoth(const char* what, const Samples& s, const char* target)
{
    std::printf("%-52s median %8.1f ms wall, %8.1f ms cpu   (target %s)\n", what, medianOf(s.wall),
                medianOf(s.cpu), target);
    std::fflush(stdout);
}

// The largest resident set this process has had so far, in MiB.
double peakResidentMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The resident set now, in MiB.
double residentMiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024.0) / 1024.0;
}

QByteArray csvOf(int lines)
{
    QByteArray csv = "序号,楼号,单元,电梯名称,电梯码,有效楼层\r\n";
    for (int i = 0; i < lines; ++i) {
        csv += QStringLiteral("%1,%2号楼,%3单元,梯%4,%5,-1,1,2,3,4,5,6,7,8,9,10\r\n")
                   .arg(i)
                   .arg(i / 20)
                   .arg(i % 4)
                   .arg(i)
                   .arg(benchElevatorCode(i))
                   .toUtf8();
    }
    return csv;
}

bool emptyRegister(const QString& dbPath)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
                    && sqlite3_exec(db, "DELETE FROM kavrolin", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return ok;
}

// Another program's write lock on the file, held on a thread of its own.
class WriteLock {
public:
    WriteLock(const QString& dbPath, int holdMs)
    {
        std::future<bool> taken = locked_.get_future();
        thread_ = std::thread([this, path = dbPath.toUtf8(), holdMs]() {
            sqlite3* db = nullptr;
            sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
            const bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            locked_.set_value(ok);
            if (ok) {
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
            sqlite3_close_v2(db);
        });
        held_ = taken.get();
    }
    ~WriteLock() { thread_.join(); }
    bool held() const { return held_; }

private:
    std::promise<bool> locked_;
    std::thread thread_;
    bool held_ = false;
};

std::unique_ptr<MainForm> startForm(const ProgramDir& dir, ScriptedDialogs** dialogs)
{
    auto scripted = std::make_unique<ScriptedDialogs>();
    if (dialogs)
        *dialogs = scripted.get();
    MainFormOptions options;
    options.dialogs = std::move(scripted);
    options.portLister = []() { return QStringList(); };
    return std::make_unique<MainForm>(dir.path(), std::move(options));
}

void fillEditor(MainForm& form, int sequence)
{
    form.SequenceEdit->setText(QString::number(sequence));
    form.BuildingEdit->setText(QStringLiteral("新楼"));
    form.UnitEdit->setText(QStringLiteral("1单元"));
    form.ElevatorNameEdit->setText(QStringLiteral("新梯"));
    form.ElevatorCodeEdit->setText(QStringLiteral("10000001"));
    form.FloorsEdit->setPlainText(QStringLiteral("1,2,3"));
}

struct Keystrokes {
    Samples narrowing;   // one more character
    Samples widening;    // one character less, the list grows
};

// Types text into the filter one character at a time, then takes it back
// one at a time; each step is timed until the list has been painted.
void typeAndErase(MainForm& form, const QString& text, Keystrokes& times)
{
    auto step = [&](const QString& filter, Samples& into) {
        Stopwatch w;
        form.ElevatorFilterEdit->setText(filter);
        form.ElevatorList->viewport()->repaint();
        into.wall.push_back(w.wallMs());
        into.cpu.push_back(w.cpuSpentMs());
    };
    for (int n = 1; n <= text.size(); ++n)
        step(text.left(n), times.narrowing);
    for (int n = text.size() - 1; n >= 0; --n)
        step(text.left(n), times.widening);
}

// The same window on a PostgreSQL server of the bench's own (a Unix socket
// in a temporary folder), side by side with the SQLite figures above.
void runServerBench()
{
    PgOwnServer server;
    if (!server.isValid()) {
        std::printf("registry bench (server): no server: %s\n", qPrintable(server.error()));
        return;
    }
    {
        pgsql::Connection admin;
        if (!admin.open(server.conninfo()) || !initServerDatabase(admin).isEmpty()) {
            std::printf("registry bench (server): cannot make the tables: %s\n", qPrintable(admin.error()));
            return;
        }
    }
    ProgramDir dir;
    if (!dir.writeFile("tk_config.ini", "[系统设置]\n存取扇区=0\n卡片密码=12345678\n数据库=" + server.conninfo().toUtf8() + "\n")) {
        std::printf("registry bench (server): cannot prepare a program folder\n");
        return;
    }
    ScriptedDialogs* dialogs = nullptr;
    auto form = startForm(dir, &dialogs);
    waitForRegister(*form);
    auto emptyServer = [&server]() {
        pgsql::Connection c;
        return c.open(server.conninfo()) && c.exec(QStringLiteral("TRUNCATE kavrolin")).ok();
    };

    dir.writeFile(QStringLiteral("导入.csv"), csvOf(kElevators));
    Samples imports;
    for (int run = 0; run < 3; ++run) {
        emptyServer();
        waitForRegister(*form);
        dialogs->clear();
        measure(*form, imports, [&]() { form->importCsv(); });
    }
    reportStall("registry (server): CSV import of 100,000 lines, list reloaded", imports, "<= 1.5 s; stall <= 50 ms");
    if (viewRowCount(form->ElevatorList) != kElevators || dialogs->shown.size() != 1
        || !dialogs->shown.first().text.startsWith(QStringLiteral("已添加电梯100000部")))
        std::printf("registry bench (server): the import went wrong: %d rows, %s\n", viewRowCount(form->ElevatorList),
                    qPrintable(dialogs->log().join(QLatin1Char('/'))));
    dialogs->clear();
    QTest::qWait(300);   // the import's own notification goes by
    waitForRegister(*form);

    Samples reloads;
    for (int run = 0; run < 11; ++run)
        measure(*form, reloads, [&]() { form->reloadElevatorList(); });
    reportStall("registry (server): reload, 100,000 elevators", reloads, "<= 200 ms; stall <= 50 ms");

    Samples adds, deletes;
    for (int run = 0; run < 21; ++run) {
        fillEditor(*form, 50000 + run);
        measure(*form, adds, [&]() { form->onAddElevator(); });
        dialogs->yesNoAnswers << Dialogs::Answer::Yes;
        measure(*form, deletes, [&]() { form->onDeleteElevator(); });
    }
    reportStall("registry (server): add one elevator, list updated", adds, "<= 30 ms; stall <= 50 ms");
    reportStall("registry (server): delete one elevator, list updated", deletes, "<= 30 ms; stall <= 50 ms");
    if (viewRowCount(form->ElevatorList) != kElevators || dialogs->shown.size() != 21)
        std::printf("registry bench (server): add/delete went wrong: %d rows, %s\n",
                    viewRowCount(form->ElevatorList), qPrintable(dialogs->log().join(QLatin1Char('/'))));
    dialogs->clear();

    QTemporaryDir out;
    Samples exports;
    for (int run = 0; run < 5; ++run) {
        dialogs->fileAnswers << out.filePath(QStringLiteral("电梯列表.csv"));
        measure(*form, exports, [&]() { form->onExportRegister(); });
    }
    reportStall("registry (server): export 100,000 elevators to CSV", exports, "<= 1 s; stall <= 50 ms");
    if (dialogs->shown.size() != 10 || !dialogs->shown.last().text.startsWith(QStringLiteral("已导出电梯100000部")))
        std::printf("registry bench (server): the export said %s\n", qPrintable(dialogs->shown.last().text));
    dialogs->clear();

    // Another station adds an elevator: from its add answered to the row in
    // this window's list, and to its own listener hearing it.
    PgRegisterStore other(server.conninfo());
    std::vector<double> seen;
    for (int run = 0; run < 11; ++run) {
        const int before = form->elevatorModel->rowCount();
        const RegisterResult<ElevatorRecord> added =
            other.add(ElevatorRecord{0, QStringLiteral("他站"), QStringLiteral("1单元"), QStringLiteral("新梯"),
                                     QStringLiteral("10000001"), -1 - run, QStringLiteral("1,2")});
        QElapsedTimer w;
        w.start();
        while (form->elevatorModel->rowCount() == before && w.elapsed() < 5000)
            QTest::qWait(1);
        seen.push_back(w.nsecsElapsed() / 1e6);
        if (!added.ok() || form->elevatorModel->rowCount() != before + 1)
            std::printf("registry bench (server): the other station's add was not seen\n");
    }
    report("registry (server): another station's add seen in the list", medianOf(seen), "<= 1 s");
    std::printf("%-52s max    %8.1f ms\n", "registry (server): another station's add seen, slowest",
                *std::max_element(seen.begin(), seen.end()));
    form.reset();

    Samples filled;
    for (int run = 0; run < 5; ++run) {
        Stopwatch w;
        auto started = startForm(dir, nullptr);
        started->show();
        // To the rows shown: a second read follows once the window listens
        // to the server, on the register's thread, while the window is in use.
        QElapsedTimer limit;
        limit.start();
        while (started->elevatorModel->rowCount() < kElevators && limit.elapsed() < 10000)
            QTest::qWait(1);
        filled.wall.push_back(w.wallMs());
        filled.cpu.push_back(w.cpuSpentMs());
        waitForRegister(*started);
        if (started->elevatorModel->rowCount() < kElevators)
            std::printf("registry bench (server): the window started with %d rows\n", started->elevatorModel->rowCount());
    }
    reportBoth("registry (server): window built, list filled (in process)", filled, "<= 400 ms whole process");
}

}  // namespace

void runRegistryBench()
{
    ProgramDir dir;
    if (!dir.createRegister() || !dir.writeFile("tk_config.ini", "[系统设置]\n存取扇区=0\n卡片密码=12345678\n")) {
        std::printf("registry bench: cannot prepare a program folder\n");
        return;
    }
    const QString dbPath = dir.file(QStringLiteral("kavrolin.db"));
    ScriptedDialogs* dialogs = nullptr;
    auto form = startForm(dir, &dialogs);
    waitForRegister(*form);

    // The CSV import into an empty register, each run from empty again; the
    // summary box and the list reload are included.
    dir.writeFile(QStringLiteral("导入.csv"), csvOf(kElevators));
    const double idle = residentMiB();
    const double peakBefore = peakResidentMiB();
    Samples imports;
    for (int run = 0; run < 3; ++run) {
        emptyRegister(dbPath);
        dialogs->clear();
        measure(*form, imports, [&]() { form->importCsv(); });
    }
    reportStall("registry: CSV import of 100,000 lines, list reloaded", imports, "stall <= 50 ms");
    std::printf("%-52s %6.1f MiB peak, %6.1f MiB before it   (target <= 1.5 x idle)\n",
                "registry: resident memory, imports", peakResidentMiB(), std::max(idle, peakBefore));
    if (viewRowCount(form->ElevatorList) != kElevators || dialogs->shown.size() != 1
        || !dialogs->shown.first().text.startsWith(QStringLiteral("已添加电梯100000部")))
        std::printf("registry bench: the import went wrong: %d rows, %s\n", viewRowCount(form->ElevatorList),
                    qPrintable(dialogs->log().join(QLatin1Char('/'))));
    dialogs->clear();

    Samples reloads;
    for (int run = 0; run < 11; ++run)
        measure(*form, reloads, [&]() { form->reloadElevatorList(); });
    reportStall("registry: reload, 100,000 elevators", reloads, "stall <= 50 ms");

    // Add one elevator, then delete the selected (first) row: the register
    // keeps its size.
    Samples adds, deletes;
    for (int run = 0; run < 21; ++run) {
        fillEditor(*form, 50000 + run);
        measure(*form, adds, [&]() { form->onAddElevator(); });
        dialogs->yesNoAnswers << Dialogs::Answer::Yes;
        measure(*form, deletes, [&]() { form->onDeleteElevator(); });
    }
    reportStall("registry: add one elevator, list updated", adds, "stall <= 50 ms");
    reportStall("registry: delete one elevator, list updated", deletes, "stall <= 50 ms");
    if (viewRowCount(form->ElevatorList) != kElevators || dialogs->shown.size() != 21)
        std::printf("registry bench: add/delete went wrong: %d rows, %lld boxes\n",
                    viewRowCount(form->ElevatorList), qlonglong(dialogs->shown.size()));
    dialogs->clear();

    // An add while another program holds a write lock for 2 s: stored once
    // the lock is gone, the window answering all the while.
    Samples lockedAdds;
    for (int run = 0; run < 3; ++run) {
        fillEditor(*form, 60000 + run);
        WriteLock lock(dbPath, 2000);
        if (!lock.held())
            std::printf("registry bench: the lock was not taken\n");
        measure(*form, lockedAdds, [&]() { form->onAddElevator(); });
    }
    reportStall("registry: add while the file is locked for 2 s", lockedAdds, "stall <= 50 ms");
    if (!dialogs->shown.isEmpty())
        std::printf("registry bench: the locked add said %s\n", qPrintable(dialogs->log().join(QLatin1Char('/'))));
    dialogs->clear();

    QTemporaryDir out;
    Samples exports;
    for (int run = 0; run < 5; ++run) {
        dialogs->fileAnswers << out.filePath(QStringLiteral("电梯列表.csv"));
        measure(*form, exports, [&]() { form->onExportRegister(); });
    }
    reportStall("registry: export 100,000 elevators to CSV", exports, "stall <= 50 ms");
    if (dialogs->shown.size() != 10 || !dialogs->shown.last().text.startsWith(QStringLiteral("已导出电梯100003部")))
        std::printf("registry bench: the export said %s\n", qPrintable(dialogs->shown.last().text));
    dialogs->clear();

    // Filter keystrokes on the shown window, each until the list is painted.
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        std::printf("registry bench: the window was not shown\n");
    Keystrokes keys;
    for (int run = 0; run < 5; ++run) {
        typeAndErase(*form, QStringLiteral("12号楼"), keys);
        typeAndErase(*form, QStringLiteral("梯999"), keys);
    }
    reportBoth("registry: filter keystroke, narrowing, list painted", keys.narrowing, "<= 100 ms");
    reportBoth("registry: filter keystroke, widening, list painted", keys.widening, "<= 100 ms");
    std::printf("%-52s max    %8.1f ms wall, %8.1f ms cpu   (target <= 100 ms)\n",
                "registry: filter keystroke, slowest",
                std::max(maxOf(keys.narrowing.wall), maxOf(keys.widening.wall)),
                std::max(maxOf(keys.narrowing.cpu), maxOf(keys.widening.cpu)));
    form->hide();
    form.reset();

    // The store alone, on this thread.
    SqliteRegisterStore store(dbPath);
    int found = 0;
    const double lookup = medianMs(101, [&]() { found += int(store.findByCode(benchElevatorCode(77)).value.size()); });
    report("registry: store look-up by elevator code", lookup, "< 2 ms");
    if (found == 0)
        std::printf("registry bench: the look-up found nothing\n");

    // The window from its construction to its first exposure, and to the
    // list filled, against a bare window in the same process.
    Samples shown, filled;
    for (int run = 0; run < 5; ++run) {
        Stopwatch w;
        auto started = startForm(dir, nullptr);
        started->show();
        if (!QTest::qWaitForWindowExposed(started.get()))
            std::printf("registry bench: the window was not shown\n");
        shown.wall.push_back(w.wallMs());
        shown.cpu.push_back(w.cpuSpentMs());
        waitForRegister(*started);
        filled.wall.push_back(w.wallMs());
        filled.cpu.push_back(w.cpuSpentMs());
    }
    Samples bare;
    for (int run = 0; run < 5; ++run) {
        Stopwatch w;
        QWidget window;
        window.resize(887, 536);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::printf("registry bench: the bare window was not shown\n");
        bare.wall.push_back(w.wallMs());
        bare.cpu.push_back(w.cpuSpentMs());
    }
    reportBoth("registry: window built and shown (in process)", shown, "-");
    reportBoth("registry: window built, list filled (in process)", filled, "<= 400 ms whole process");
    reportBoth("registry: a bare window shown (in process)", bare, "-");

    runServerBench();
}
