// The register with 100,000 elevators: CSV import, list reload, add and
// delete through the window, filter keystrokes, export, look-up by code and
// the window's start with the list filled.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <ctime>
#include <sqlite3.h>
#include <sys/resource.h>
#include <vector>

#include "app/main_form.h"
#include "bench/bench_util.h"
#include "registry/csv_export.h"
#include "registry/elevator_store.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kElevators = 100000;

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

struct Samples {
    std::vector<double> wall, cpu;
    void take(const Stopwatch& w)
    {
        wall.push_back(w.wallMs());
        cpu.push_back(w.cpuSpentMs());
    }
};

template <class F>
Samples timeRuns(int runs, F&& body)
{
    Samples s;
    for (int i = 0; i < runs; ++i) {
        Stopwatch w;
        body();
        s.take(w);
    }
    return s;
}

void reportBoth(const char* what, const Samples& s, const char* target)
{
    std::printf("%-58s median %9.3f ms wall, %9.3f ms cpu   (target %s)\n", what, medianOf(s.wall),
                medianOf(s.cpu), target);
    std::fflush(stdout);
}

double maxOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// The largest resident set this process has had so far, in MiB.
double peakResidentMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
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
        into.take(w);
    };
    for (int n = 1; n <= text.size(); ++n)
        step(text.left(n), times.narrowing);
    for (int n = text.size() - 1; n >= 0; --n)
        step(text.left(n), times.widening);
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
    ElevatorStore& store = form->store();

    // The CSV import into an empty register, each run from empty again; the
    // summary box and the list reload are included.
    dir.writeFile(QStringLiteral("导入.csv"), csvOf(kElevators));
    const double peakBefore = peakResidentMiB();
    Samples imports;
    for (int run = 0; run < 3; ++run) {
        emptyRegister(dbPath);
        dialogs->clear();
        Stopwatch w;
        form->importCsv();
        imports.take(w);
    }
    reportBoth("registry: CSV import of 100,000 new lines (incl. reload)", imports, "<= 1000 ms");
    std::printf("%-58s %6.1f MiB, %6.1f MiB before the first   (whole program at start: -> the program)\n",
                "registry: peak resident memory of this process, imports",
                peakResidentMiB(), peakBefore);
    if (viewRowCount(form->ElevatorList) != kElevators || dialogs->shown.size() != 1
        || !dialogs->shown.first().text.startsWith(QStringLiteral("已添加电梯100000部")))
        std::printf("registry bench: the import went wrong: %d rows, %s\n", viewRowCount(form->ElevatorList),
                    qPrintable(dialogs->log().join(QLatin1Char('/'))));
    dialogs->clear();

    reportBoth("registry: reloadElevatorList, 100,000 elevators",
               timeRuns(11, [&]() { form->reloadElevatorList(); }), "<= 150 ms");

    // Add one elevator, then delete the selected (first) row: the register
    // keeps its size. Each is timed from the click to the list updated.
    Samples adds, deletes;
    for (int run = 0; run < 21; ++run) {
        form->SequenceEdit->setText(QString::number(50000 + run));
        form->BuildingEdit->setText(QStringLiteral("新楼"));
        form->UnitEdit->setText(QStringLiteral("1单元"));
        form->ElevatorNameEdit->setText(QStringLiteral("新梯"));
        form->ElevatorCodeEdit->setText(QStringLiteral("10000001"));
        form->FloorsEdit->setPlainText(QStringLiteral("1,2,3"));
        Stopwatch w;
        form->onAddElevator();
        adds.take(w);
        w.restart();
        form->onDeleteElevator();
        deletes.take(w);
    }
    reportBoth("registry: add one elevator, list updated", adds, "<= 50 ms");
    reportBoth("registry: delete one elevator, list updated", deletes, "<= 50 ms");
    if (viewRowCount(form->ElevatorList) != kElevators || !dialogs->shown.isEmpty())
        std::printf("registry bench: add/delete went wrong: %d rows\n", viewRowCount(form->ElevatorList));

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
    std::printf("%-58s max    %9.3f ms wall, %9.3f ms cpu   (target <= 100 ms)\n",
                "registry: filter keystroke, slowest",
                std::max(maxOf(keys.narrowing.wall), maxOf(keys.widening.wall)),
                std::max(maxOf(keys.narrowing.cpu), maxOf(keys.widening.cpu)));
    form->hide();

    QTemporaryDir out;
    int exported = 0;
    const Samples exports = timeRuns(5, [&]() {
        exported = exportRegisterCsv(store, out.filePath(QStringLiteral("电梯列表.csv"))).count;
    });
    reportBoth("registry: export 100,000 elevators to CSV", exports, "<= 1000 ms");
    if (exported != kElevators)
        std::printf("registry bench: the export wrote %d elevators\n", exported);

    int found = 0;
    const double lookup = medianMs(101, [&]() {
        store.runStatement(findByCodeSql(), {benchElevatorCode(77)});
        while (store.nextRow()) {
            store.columnText(1);
            store.columnText(2);
            store.columnText(3);
            store.columnText(5);
            ++found;
        }
        store.finishQuery();
    });
    report("registry: look-up by elevator code, 100,000 elevators", lookup, "< 2 ms");
    if (found == 0)
        std::printf("registry bench: the look-up found nothing\n");
    form.reset();

    // The window from its construction (which loads the list) to its first
    // exposure, against a bare window in the same process.
    const Samples starts = timeRuns(5, [&]() {
        auto started = startForm(dir, nullptr);
        started->show();
        if (!QTest::qWaitForWindowExposed(started.get()))
            std::printf("registry bench: the window was not shown\n");
    });
    const Samples bare = timeRuns(5, [&]() {
        QWidget window;
        window.resize(887, 536);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::printf("registry bench: the bare window was not shown\n");
    });
    reportBoth("registry: window built and shown, list filled (in process)", starts, "<= 200 ms whole process");
    reportBoth("registry: a bare window shown (in process)", bare, "-");
}
