// The issuance journal at 1,000,000 records: the window opening, a search by
// card number, one more record, and the CSV export of them all.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTabWidget>
#include <QTest>
#include <cstdio>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <vector>

#include "app/journal_window.h"
#include "app/main_form.h"
#include "bench/bench_util.h"
#include "journal/journal.h"
#include "journal/journal_model.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kCards = 150000;      // each card issued, rewritten and cleared several times
constexpr int kElevators = 2000;

QString hex32(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }

struct Fill {
    std::vector<QString> cards;
    double ms = 0;
    bool ok = false;
};

// The journal the program would make (its own schema), then 1,000,000 varied
// records in one transaction.
Fill fillJournal(const QString& folder)
{
    Fill fill;
    std::mt19937 rng(20240501);
    for (int i = 0; i < kCards; ++i)
        fill.cards.push_back(hex32(quint32(rng())));

    {
        Journal journal(folder);   // creates journal.db from the compiled-in schema
        JournalRecord first = JournalRecord::stamped(QStringLiteral("校时卡"), fill.cards[0]);
        first.outcome = journalSuccess();
        if (!journal.append(first).ok())
            return fill;
    }

    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    const QString path = QDir(folder).filePath(Journal::fileName());
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return fill;
    }
    // A rollback journal for the one big transaction; the program's mode after.
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA cache_size=-262144; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db,
        "INSERT INTO issued_cards (at, station, operation, card_number, sector, slot, elevator_code,"
        " elevator, ports, floors, ride_count, expiry, outcome, header_block, slot_block)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        -1, &st, nullptr) == SQLITE_OK;

    const QDateTime start(QDate(2021, 1, 4), QTime(8, 0));
    const QStringList names = {QStringLiteral("东梯"), QStringLiteral("西梯"), QStringLiteral("货梯"),
                               QStringLiteral("客梯"), QStringLiteral("消防梯")};
    const QStringList stations = {QStringLiteral("WUYE-PC"), QStringLiteral("FRONTDESK-2"),
                                  QStringLiteral("STATION-3")};
    auto text = [st](int i, const QString& v) {
        const QByteArray utf8 = v.toUtf8();
        sqlite3_bind_text(st, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    };
    for (int i = 1; ok && i < kRecords; ++i) {
        const QString card = fill.cards[rng() % kCards];
        const int kind = int(rng() % 100);
        QString operation = QStringLiteral("乘梯卡");
        if (kind >= 85)
            operation = QStringLiteral("清除卡片");
        if (kind >= 93)
            operation = QStringList{QStringLiteral("通用乘梯卡"), QStringLiteral("校时卡"),
                                    QStringLiteral("启用刷卡功能"), QStringLiteral("关闭刷卡功能"),
                                    QStringLiteral("园区码")}[kind % 5];
        const bool ride = kind < 85;
        const bool failed = rng() % 100 < 4;
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        text(1, journalTime(start.addSecs(qint64(i) * 90)));
        text(2, stations[i % 3 == 0 ? 1 : (i % 7 == 0 ? 2 : 0)]);
        text(3, operation);
        text(4, card);
        sqlite3_bind_int(st, 5, 0);
        if (ride) {
            const int e = int(rng() % kElevators);
            sqlite3_bind_int(st, 6, int(rng() % 3) + 1);
            text(7, benchElevatorCode(e));
            text(8, QStringLiteral("%1号楼 - %2单元 - %3").arg(e / 20 + 1).arg(e % 4 + 1).arg(names[e % 5]));
            const int first = int(rng() % 28) + 1;
            text(9, QStringLiteral("X%1,X%2,X%3").arg(first).arg(first + 2).arg(first + 4));
            text(10, QStringLiteral("%1,%2,%3").arg(first - 2).arg(first).arg(first + 2));
            if (i % 2)
                sqlite3_bind_int(st, 11, 3000);
            else
                text(12, start.addDays(365 + i % 700).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        }
        const int code = failed ? (rng() % 2 ? 202 : 201) : 0;
        text(13, failed ? QStringLiteral("制作卡片失败!错误码:%1").arg(code) : journalSuccess());
        if (kind < 93 || !failed) {
            text(14, hex32(quint32(rng())) + hex32(quint32(rng())) + hex32(quint32(rng())) + hex32(quint32(rng())));
            if (ride)
                text(15, hex32(quint32(rng())) + hex32(quint32(rng())) + hex32(quint32(rng())) + hex32(quint32(rng())));
        }
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    ok = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_close_v2(db);
    fill.ms = timer.nsecsElapsed() / 1e6;
    fill.ok = ok;
    return fill;
}

// Until the table has painted its first rows.
void paintTable(JournalWindow& window)
{
    QApplication::processEvents();
    window.RecordTable->viewport()->repaint();
}

} // namespace

void runJournalBench()
{
    ProgramDir dir;
    if (!dir.isValid() || !dir.createRegister() ||
        !dir.writeFile("tk_config.ini", "[系统设置]\n存取扇区=0\n卡片密码=12345678\n")) {
        std::printf("journal bench: cannot prepare a program folder\n");
        return;
    }
    const Fill fill = fillJournal(dir.path());
    if (!fill.ok) {
        std::printf("journal bench: cannot fill the journal\n");
        return;
    }
    const QString dbPath = dir.file(Journal::fileName());
    std::printf("journal: 1,000,000 records filled in one transaction in %.0f ms; journal.db %.0f MB\n",
                fill.ms, QFileInfo(dbPath).size() / 1e6);

    Journal journal(dir.path());
    ScriptedDialogs dialogs;

    // Opening: the window with its model, shown with its first rows.
    report("journal: model opened, first page + count",
           medianMs(9, [&]() { JournalModel model(dir.path()); }), "-");
    report("journal: window opened until its first rows painted", medianMs(9, [&]() {
               JournalWindow window(dir.path(), journal, dialogs);
               window.show();
               paintTable(window);
           }), "<= 300 ms");

    // Through the real main window and its button, as the operator opens it.
    {
        auto scripted = std::make_unique<ScriptedDialogs>();
        MainFormOptions options;
        options.dialogs = std::move(scripted);
        options.portLister = []() { return QStringList(); };
        MainForm form(dir.path(), std::move(options));
        form.show();
        form.MainTabs->setCurrentIndex(1);
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(form.JournalButton, Qt::LeftButton);
        auto* window = form.findChild<JournalWindow*>();
        if (window)
            paintTable(*window);
        report("journal: JournalButton click until the rows painted (once)", t.nsecsElapsed() / 1e6,
               "<= 1000 ms");
    }

    // Filters, on a shown window: model reset, count, repaint.
    {
        JournalWindow window(dir.path(), journal, dialogs);
        window.show();
        paintTable(window);
        const QString card = fill.cards[4242];
        auto filterMs = [&](const QString& text, int runs) {
            std::vector<double> times;
            for (int i = 0; i < runs; ++i) {
                window.model().setFilter(QString());
                paintTable(window);
                QElapsedTimer t;
                t.start();
                window.model().setFilter(text);
                paintTable(window);
                times.push_back(t.nsecsElapsed() / 1e6);
            }
            return medianOf(std::move(times));
        };
        window.model().setFilter(card);
        std::printf("journal: card %s has %lld records\n", qPrintable(card),
                    static_cast<long long>(window.model().totalCount()));
        report("journal: filter by a whole card number", filterMs(card, 15), "<= 200 ms");
        report("journal: filter by 4 digits of a card number", filterMs(card.mid(2, 4), 9), "(no target)");
        report("journal: filter by an elevator (\"17号楼\")", filterMs(QStringLiteral("17号楼"), 5), "(no target)");
        report("journal: filter by an outcome (\"202\")", filterMs(QStringLiteral("202"), 5), "(no target)");
        report("journal: filter by one digit (\"7\", the broadest)", filterMs(QStringLiteral("7"), 3), "(no target)");
    }

    // One more record, as the program writes it: one Journal kept by the main
    // window, so the connection is opened once.
    {
        std::mt19937 rng(7);
        auto makeRecord = [&]() {
            JournalRecord r = JournalRecord::stamped(QStringLiteral("乘梯卡"), fill.cards[rng() % kCards]);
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
        };
        Journal program(dir.path());
        QElapsedTimer t;
        t.start();
        const bool firstOk = program.append(makeRecord()).ok();
        report("journal: first append of a run (opens the file)", t.nsecsElapsed() / 1e6, "-");
        bool ok = firstOk;
        report("journal: append one record", medianMs(301, [&]() { ok = program.append(makeRecord()).ok() && ok; }),
               "<= 5 ms");
        if (!ok)
            std::printf("journal bench: an append failed\n");
    }

    // The export of every record, as the nightly backup runs it.
    {
        const QString csv = dir.file(QStringLiteral("journal.csv"));
        qint64 rows = 0;
        const double ms = medianMs(3, [&]() { rows = journal.exportCsv(csv).rows; });
        report("journal: export 1,000,000 records to CSV", ms, "<= 10000 ms");
        std::printf("journal: %lld rows exported, %.0f MB\n", static_cast<long long>(rows),
                    QFileInfo(csv).size() / 1e6);
    }

    // Keeps the filled program folder for a look at the real program.
    const QString keep = qEnvironmentVariable("MORVANTA_BENCH_KEEP_JOURNAL");
    if (!keep.isEmpty() && QDir().mkpath(keep)) {
        QFile::remove(QDir(keep).filePath(Journal::fileName()));
        QFile::copy(dbPath, QDir(keep).filePath(Journal::fileName()));
        std::printf("journal: journal.db copied to %s\n", qPrintable(keep));
    }
}
