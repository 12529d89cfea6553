// The holder register at 100,000 holders and 200,000 cards: the CSV import,
// the search as one types (in the store and through the window), the window
// opening, and the longest stall of the window's thread meanwhile; in the
// register file and on a PostgreSQL server of the benchmark's own, side by side.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "app/holder_window.h"
#include "app/main_form.h"
#include "bench/bench_util.h"
#include "holders/holder_csv.h"
#include "holders/holder_list_model.h"
#include "holders/holder_storage.h"
#include "holders/pg_holder_store.h"
#include "holders/sqlite_holder_store.h"
#include "pgsql/pg_connection.h"
#include "registry/pg_register.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace {

// Adapts the shared report, which takes a C string, to the UTF-8 byte arrays that benchBackend
// builds for its labelled results.
void report(const QByteArray& what, double ms, const char* target) { ::report(what.constData(), ms, target); }

// Both counts are checked against results: an import passes only when exactly kHolders rows are
// added, and kCards cards go to the store in one putCards call.
constexpr int kHolders = 100000;
constexpr int kCards = 200000;

// 100,000 holders over 50 buildings of 4 units, 4 to a room; names and
// phones as varied as an estate's.
QByteArray holderCsv()
{
    static const QString surnames = QStringLiteral("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤");
    static const QString given = QStringLiteral("伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚桂华建国志文玉");
    // The fixed seed makes every run produce the same names and phones, so timings from different
    // runs search the same data.
    std::mt19937 rng(20240611);
    QString csv = holderCsvHeader() + QStringLiteral("\r\n");
    csv.reserve(kHolders * 40);
    for (int i = 0; i < kHolders; ++i) {
        // Each name is one character from the first list followed by one or two from the second,
        // each picked by rng.
        QString name = surnames.at(int(rng() % surnames.size()));
        for (int g = 0, n = 1 + int(rng() % 2); g < n; ++g)
            name += given.at(int(rng() % given.size()));
        // Four consecutive holders share a room, so 100,000 holders fill rooms 0 to 24,999. For
        // room 12345 the row gets building 12345/500+1 = 25 and unit 12345/125%4+1 = 3. It then
        // gets the floor 12345%125/4+1 = 24 joined to the door 12345%4+1, padded to two digits,
        // which gives "2402".
        const int room = i / 4;
        // The phone column is "1", then two digits from 30 to 89, then nine zero-padded digits.
        // The last column carries the marker for every tenth holder (i = 0, 10, 20 ...) and stays
        // empty for the rest.
        csv += QStringLiteral("%1,%2,%3,%4%5,1%6%7,%8\r\n")
                   .arg(name)
                   .arg(room / 500 + 1)
                   .arg(room / 125 % 4 + 1)
                   .arg(room % 125 / 4 + 1)
                   .arg(room % 4 + 1, 2, 10, QLatin1Char('0'))
                   .arg(30 + int(rng() % 60))
                   .arg(int(rng() % 1000000000), 9, 10, QLatin1Char('0'))
                   .arg(i % 10 == 0 ? QStringLiteral("业主") : QString());
    }
    // The UTF-8 byte order mark is prepended to the encoded text, so the import is exercised on a
    // file that starts with one.
    return QByteArray("\xEF\xBB\xBF") + csv.toUtf8();
}

// Processor time of the whole process in milliseconds, all threads included. Set against the wall
// time of the import, it shows how much of that time this program spent working.
double cpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Card i becomes 0x10000000 + i*7919, written as eight upper-case hex digits; i = 1 gives
// "10001EEF". Even i = 199,999 stays below 2^32, so the 200,000 numbers are distinct and all eight
// digits long.
QString cardNumber(int i) { return QStringLiteral("%1").arg(quint32(0x10000000u + quint32(i) * 7919u), 8, 16, QLatin1Char('0')).toUpper(); }

// The longest gap between ticks of a 1 ms timer on this thread while it runs.
class StallProbe {
public:
    // Ticks arrive only while this thread's event loop runs, so a gap measures how long the loop
    // was kept from turning. The clock starts at zero together with last_.
    StallProbe()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            const double now = clock_.nsecsElapsed() / 1e6;
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start(1);
    }
    // Stops the timer and also counts the gap still open since the last tick, so a stall that
    // lasts until the end is not lost.
    double longestMs()
    {
        timer_.stop();
        return std::max(longest_, clock_.nsecsElapsed() / 1e6 - last_);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
};

// Waits for the model's next answer; the time it took, in milliseconds.
double timedSearch(HolderListModel& model, const std::function<void()>& start)
{
    // The spy is made before start(), so an answer emitted synchronously inside start() is still
    // caught. In that case no wait happens at all.
    QSignalSpy answered(&model, &HolderListModel::searched);
    QElapsedTimer t;
    t.start();
    start();
    // A search with no answer within 10 s gives -1, which then enters the medians and maxima like
    // any other time.
    if (answered.isEmpty() && !answered.wait(10000))
        return -1;
    return t.nsecsElapsed() / 1e6;
}

// Every dialog goes to ScriptedDialogs and the port list is empty, so no run waits on a person or
// on hardware. Tab index 1 is made current before the caller clicks HolderButton.
std::unique_ptr<MainForm> startForm(const ProgramDir& dir)
{
    MainFormOptions options;
    options.dialogs = std::make_unique<ScriptedDialogs>();
    options.portLister = []() { return QStringList(); };
    auto form = std::make_unique<MainForm>(dir.path(), std::move(options));
    form->MainTabs->setCurrentIndex(1);
    return form;
}

// A register the benchmark fills: a store on it, and a program folder whose
// window uses it.
class BenchRegister {
public:
    // Each maker call builds one fresh register. ok() must be checked before store() or
    // programDir() is used.
    virtual ~BenchRegister() = default;
    virtual bool ok() const = 0;
    virtual std::unique_ptr<HolderStore> store() const = 0;
    ProgramDir& programDir() { return dir_; }

protected:
    // The program folder whose window the window measurements open; each register owns its own.
    ProgramDir dir_;
};

class FileRegister : public BenchRegister {
public:
    // ok() follows createRegister() alone. The store opens kavrolin.db in that folder, anew on
    // each store() call.
    FileRegister() { ok_ = dir_.createRegister(); }
    bool ok() const override { return ok_; }
    std::unique_ptr<HolderStore> store() const override
    {
        return std::make_unique<SqliteHolderStore>(dir_.file(QStringLiteral("kavrolin.db")));
    }

private:
    bool ok_ = false;
};

// A new database on the benchmark's server, its tables made, named in the
// program folder's settings.
class ServerRegister : public BenchRegister {
public:
    explicit ServerRegister(const QString& server)
    {
        // The counter makes each database name unique within the process: holders_bench_1,
        // holders_bench_2 and so on, one per ServerRegister.
        static int count = 0;
        const QByteArray name = "holders_bench_" + QByteArray::number(++count);
        pgsql::Connection admin;
        if (!admin.open(server) || !admin.execScript("CREATE DATABASE " + name)) {
            std::printf("holders: no database: %s\n", qPrintable(admin.error()));
            return;
        }
        // The connection string for the new database is the server's with dbname appended. Both
        // store() and the settings file use it.
        conninfo_ = server + QStringLiteral(" dbname=") + QString::fromLatin1(name);
        pgsql::Connection db;
        const QString made = db.open(conninfo_) ? initServerDatabase(db) : db.error();
        if (!made.isEmpty()) {
            std::printf("holders: no tables: %s\n", qPrintable(made));
            return;
        }
        // ok_ stays false on every earlier return, so benchBackend stops at the first failure. It
        // becomes true only when the folder exists and its settings file names the new database.
        ok_ = dir_.createRegister() &&
              dir_.writeFile(QStringLiteral("tk_config.ini"),
                             (QStringLiteral("[系统设置]\n数据库=") + conninfo_ + QStringLiteral("\n")).toUtf8());
    }
    bool ok() const override { return ok_; }
    std::unique_ptr<HolderStore> store() const override { return std::make_unique<PgHolderStore>(conninfo_); }

private:
    QString conninfo_;
    bool ok_ = false;
};

using RegisterMaker = std::function<std::unique_ptr<BenchRegister>()>;

// Declared ahead so that runHoldersBench can call it while its body follows.
void benchBackend(const char* label, const RegisterMaker& makeRegister, const QString& csvPath);

} // namespace

void runHoldersBench()
{
    std::printf("-- holders: %d holders, %d cards\n", kHolders, kCards);
    ProgramDir dir;
    // The CSV is written once, and every import on both backends reads this same file.
    if (!dir.writeFile(QStringLiteral("holders.csv"), holderCsv())) {
        std::printf("holders: cannot write the CSV file\n");
        return;
    }
    const QString csvPath = dir.file(QStringLiteral("holders.csv"));
    {
        // Only the reading and checking is timed here, on bytes already in memory, as the median
        // of three runs. The figure is part of each import below.
        QFile file(csvPath);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        report("reading and checking the CSV (part of each import)",
               medianMs(3, [&]() { planHolderCsv(bytes); }), "-");
    }
    // The file backend runs first, so its results are reported even when no PostgreSQL server can
    // be started.
    benchBackend("file", []() { return std::make_unique<FileRegister>(); }, csvPath);

    PgOwnServer server;
    if (!server.isValid()) {
        std::printf("holders: no PostgreSQL server for the benchmark: %s\n", qPrintable(server.error()));
        return;
    }
    const QString conninfo = server.conninfo();
    benchBackend("server", [&conninfo]() { return std::make_unique<ServerRegister>(conninfo); }, csvPath);
}

namespace {

void benchBackend(const char* label, const RegisterMaker& makeRegister, const QString& csvPath)
{
    // Labels each result with its backend, e.g. "[file] window: open, click to the first rows".
    auto name = [label](const QString& what) { return QStringLiteral("[%1] %2").arg(QLatin1String(label), what).toUtf8(); };
    std::printf("- %s\n", label);
    // Import into an empty register, three times over.
    std::vector<double> imports, importsCpu;
    // Three fresh registers, so every import starts from an empty one; the median of the three is
    // reported.
    for (int run = 0; run < 3; ++run) {
        const std::unique_ptr<BenchRegister> fresh = makeRegister();
        if (!fresh->ok())
            return;
        const std::unique_ptr<HolderStore> store = fresh->store();
        // This search forces the connection and the table creation before the timer starts, so
        // only the import itself is timed.
        store->search(parseHolderQuery(QStringLiteral("nobody")), 1);   // connected, tables made
        QElapsedTimer t;
        t.start();
        const double cpu0 = cpuMs();
        const HolderCsvImport result = importHolderCsv(*store, csvPath);
        imports.push_back(t.nsecsElapsed() / 1e6);
        importsCpu.push_back(cpuMs() - cpu0);
        // A partial import stops this backend's run, because the later steps need all 100,000
        // holders.
        if (!result.ok() || result.added != kHolders) {
            std::printf("holders: import failed (%d added)\n", result.added);
            return;
        }
    }
    report(name(QStringLiteral("import 100,000 holders from CSV (store)")), medianOf(imports), "<= 1500 ms");
    report(name(QStringLiteral("  processor time of this program")), medianOf(importsCpu), "-");

    // The register of the rest: 100,000 holders, two cards each.
    const std::unique_ptr<BenchRegister> full = makeRegister();
    // A fourth register, filled again, serves the store searches and all the window measurements.
    if (!full->ok())
        return;
    ProgramDir& dir = full->programDir();
    {
        const std::unique_ptr<HolderStore> owned = full->store();
        HolderStore& store = *owned;
        if (!importHolderCsv(store, csvPath).ok()) {
            std::printf("holders: import failed\n");
            return;
        }
        QList<HolderCard> cards;
        cards.reserve(kCards);
        // Cards 2k and 2k+1 go to holder id k+1, so ids 1 to 100,000 get two cards each. Every
        // seventh card (i = 0, 7, 14 ...) is Replaced, 28,572 of them.
        for (int i = 0; i < kCards; ++i) {
            HolderCard c;
            c.cardNumber = cardNumber(i);
            c.holderId = i / 2 + 1;
            c.status = i % 7 == 0 ? CardStatus::Replaced : CardStatus::InUse;
            cards.append(c);
        }
        QElapsedTimer t;
        t.start();
        const HolderStatus put = store.putCards(cards);
        if (!put.ok()) {
            std::printf("holders: cards not stored: %s\n", qPrintable(put.reason));
            return;
        }
        report(name(QStringLiteral("store 200,000 cards (one call)")), t.nsecsElapsed() / 1e6, "-");

        // A new store reads its index at the first search: the cost of opening.
        report(name(QStringLiteral("store: first search (reads the holders, 200 rows)")), medianMs(5, [&]() {
                   // Each run makes a new store, destroyed at the end of the statement, so each of
                   // the five runs pays the first-search cost again.
                   full->store()->search(parseHolderQuery(QString()), HolderListModel::kPageSize);
               }), "-");
        const char* terms[] = {"李", "李娜", "3-1-502", "5678", "1", "", "nobody"};
        for (const char* term : terms) {
            const HolderQuery q = parseHolderQuery(QString::fromUtf8(term));
            size_t found = 0;
            // found keeps the count of the last run. The terms include an empty one and one
            // expected to match nothing.
            const double ms = medianMs(21, [&]() { found = store.search(q, HolderListModel::kPageSize).ids.size(); });
            report(name(QStringLiteral("store: search \"%1\" (%2 found)").arg(QString::fromUtf8(term)).arg(found)), ms,
                   "<= 50 ms");
        }
    }

    // Through the window: the click to the first rows, then typing.
    {
        std::vector<double> opens, stalls;
        // Each of the five runs starts a new form, so every open is a first open of the window.
        for (int run = 0; run < 5; ++run) {
            std::unique_ptr<MainForm> form = startForm(dir);
            QPushButton* button = form->HolderButton;
            StallProbe probe;
            QElapsedTimer t;
            t.start();
            button->click();
            HolderWindow* w = form->findChild<HolderWindow*>();
            // The spy waits for the model's next searched signal. The event loop runs during the
            // wait, so the probe sees the stalls of the opening.
            QSignalSpy answered(&w->model(), &HolderListModel::searched);
            if (!answered.wait(10000)) {
                std::printf("holders: the window never showed its rows\n");
                return;
            }
            opens.push_back(t.nsecsElapsed() / 1e6);
            stalls.push_back(probe.longestMs());
        }
        report(name(QStringLiteral("window: open, click to the first rows")), medianOf(opens), "<= 300 ms");
        // For the stall, the worst run is reported, not the median.
        report(name(QStringLiteral("  longest stall of the window's thread (worst run)")),
               *std::max_element(stalls.begin(), stalls.end()), "<= 50 ms");

        std::unique_ptr<MainForm> form = startForm(dir);
        form->HolderButton->click();
        HolderWindow* w = form->findChild<HolderWindow*>();
        // Waits out the opening search so it does not mix with the typed ones.
        QSignalSpy(&w->model(), &HolderListModel::searched).wait(10000);
        std::vector<double> keys;
        StallProbe probe;
        // Five rounds of seven plus two keystrokes give 45 samples, and one probe covers all of
        // them.
        for (int run = 0; run < 5; ++run) {
            w->SearchEdit->clear();
            // The 20 ms let the search started by clear() run before the next keystroke is timed.
            QTest::qWait(20);
            // Each keystroke, as typed, until its own answer is in.
            for (const QString& text : {QStringLiteral("3"), QStringLiteral("3-"), QStringLiteral("3-1"),
                                        QStringLiteral("3-1-"), QStringLiteral("3-1-5"), QStringLiteral("3-1-50"),
                                        QStringLiteral("3-1-502")})
                keys.push_back(timedSearch(w->model(), [&]() { w->SearchEdit->setText(text); }));
            w->SearchEdit->clear();
            QTest::qWait(20);
            for (const QString& text : {QStringLiteral("王"), QStringLiteral("王芳")})
                keys.push_back(timedSearch(w->model(), [&]() { w->SearchEdit->setText(text); }));
        }
        report(name(QStringLiteral("window: search as you type, keystroke to rows")), medianOf(keys), "<= 50 ms");
        report(name(QStringLiteral("  worst keystroke")), *std::max_element(keys.begin(), keys.end()), "<= 50 ms");
        report(name(QStringLiteral("  longest stall of the window's thread")), probe.longestMs(), "<= 50 ms");
    }

    // The import through the window: the window keeps answering.
    {
        const std::unique_ptr<BenchRegister> fresh = makeRegister();
        if (!fresh->ok())
            return;
        std::unique_ptr<MainForm> form = startForm(fresh->programDir());
        form->HolderButton->click();
        HolderWindow* w = form->findChild<HolderWindow*>();
        QSignalSpy(&w->model(), &HolderListModel::searched).wait(10000);
        // The cast holds because startForm installed a ScriptedDialogs. Queuing csvPath makes the
        // file dialog answer with it.
        auto* dialogs = static_cast<ScriptedDialogs*>(&form->dialogs());
        dialogs->fileAnswers << csvPath;
        StallProbe probe;
        QElapsedTimer t;
        t.start();
        w->ImportButton->click();
        // The second dialog shown marks the end of the import, and the loop gives up after 20 s.
        // qWait keeps the event loop turning so the probe can tick.
        while (dialogs->shown.size() < 2 && t.elapsed() < 20000)
            QTest::qWait(1);
        report(name(QStringLiteral("window: import 100,000 holders, click to its box")), t.nsecsElapsed() / 1e6,
               "<= 1500 ms");
        report(name(QStringLiteral("  longest stall of the window's thread")), probe.longestMs(), "<= 50 ms");
    }
}

} // namespace
