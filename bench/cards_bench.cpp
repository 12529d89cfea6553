// Card flows end to end from the button, against the reader simulator.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <cstdio>
#include <sqlite3.h>

#include "bench/bench_util.h"
#include <QEventLoop>
#include <algorithm>
#include <QTest>
#include <QTimer>
#include <QPushButton>
#include "app/main_form.h"
#include "journal/journal.h"
#include "tests/support/form_fixture.h"

namespace {

// Twenty clicks of the same ride card; the median and the worst of these are reported.
constexpr int kRideRuns = 20;
constexpr int kReportRuns = 50;
// Subtracted from the timings so only the window's own work is compared with its target: a median
// of 612 ms reports 12 ms against "< 15 ms".
constexpr double kRidePausesMs = 600;   // 200 + 200 + 100 + 100, made by the flow itself

// 10,000 elevators in one transaction; codes spread over the 255 non-general bytes.
bool fillRegister(const QString& dbPath, int count)
{
    sqlite3* db = nullptr;
    // Opened without the create flag, so the database file must already exist with its table; a
    // missing file fails here and the fill reports false.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    // One transaction keeps the 10,000 inserts from committing one by one; a failed step rolls all
    // of them back at the end.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, "INSERT INTO kavrolin(lh,dy,dtmc,dtm,`by`,yxlc) VALUES(?,?,?,?,?,?)", -1,
                                 &st, nullptr) == SQLITE_OK;
    // The loop stops at the first step that does not finish with SQLITE_DONE.
    for (int i = 0; ok && i < count; ++i) {
        // For i = 250: building "3#", unit "3", name "E250", code "11111011", and 251 in the fifth
        // column.
        const QByteArray lh = QByteArray::number(i / 100 + 1) + "#";
        const QByteArray dy = QByteArray::number(i % 4 + 1);
        const QByteArray name = "E" + QByteArray::number(i);
        const QByteArray code = benchElevatorCode(i).toLatin1();
        // SQLITE_TRANSIENT because these byte arrays are destroyed at the end of each pass; the
        // floor list is a literal, so it is bound as static.
        sqlite3_bind_text(st, 1, lh.constData(), lh.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, dy.constData(), dy.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, name.constData(), name.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, code.constData(), code.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 5, i + 1);
        sqlite3_bind_text(st, 6, "1,2,3,4,5,6,7,8", -1, SQLITE_STATIC);
        ok = sqlite3_step(st) == SQLITE_DONE;
        // Resetting lets the one prepared statement be reused for the next row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return ok;
}

// From the click to the outcome's boxes, timed by the window's own signal.
double clickToOutcomeMs(FormFixture& fx, const char* button, CardOutcome* outcome = nullptr)
{
    // Waits in a local event loop until cardOperationFinished or a 10 s timeout; on timeout ms
    // stays -1 and that value enters the samples.
    QEventLoop loop;
    QElapsedTimer t;
    double ms = -1;
    auto c = QObject::connect(fx.form.get(), &MainForm::cardOperationFinished,
                              [&](const CardRequest&, const CardOutcome& o) {
                                  ms = t.nsecsElapsed() / 1e6;
                                  if (outcome)
                                      *outcome = o;
                                  loop.quit();
                              });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // Started just before the click, so the click's own synchronous work is counted too.
    t.start();
    fx.control<QPushButton>(button)->click();
    loop.exec();
    // The lambda holds references to this function's locals, so it must not fire after the
    // function returns.
    QObject::disconnect(c);
    return ms;
}

// A station with the reader simulator and a ride card by count in the controls.
std::unique_ptr<FormFixture> rideStation()
{
    // Returns null when the simulator does not connect; every caller then skips the rest of the
    // benchmark.
    auto fx = std::make_unique<FormFixture>();
    fx->start();
    if (!fx->waitConnected()) {
        std::printf("cards: the reader simulator did not connect\n");
        return nullptr;
    }
    // A ride card needs an elevator selected in the list.
    fx->addElevator(1, QStringLiteral("1号楼"), QStringLiteral("1单元"), QStringLiteral("东梯"),
                    QStringLiteral("10000000"), QStringLiteral("1,2,3"));
    // Reloaded so the list shows the elevator that was just added.
    fx->form->reloadElevatorList();
    fx->form->ElevatorCodeEdit->setText(QStringLiteral("10000000"));
    fx->form->FloorPortList->item(0)->setCheckState(Qt::Checked);
    fx->form->RideCountCheck->setChecked(true);
    fx->form->RideCountEdit->setText(QStringLiteral("3000"));
    return fx;
}

} // namespace

void runCardsBench()
{
    {
        const std::unique_ptr<FormFixture> station = rideStation();
        if (!station)
            return;
        FormFixture& fx = *station;
        int failures = 0;
        std::vector<double> times;
        for (int i = 0; i < kRideRuns; ++i) {
            fx.dialogs->clear();
            times.push_back(clickToOutcomeMs(fx, "WriteCardButton"));
            // A run counts as failed unless the dialog log holds exactly the one success entry.
            failures += fx.dialogs->log() != QStringList{QStringLiteral("制作卡片|制作卡片成功!")};
        }
        const double worst = *std::max_element(times.begin(), times.end());
        const double ms = medianOf(times);
        report("cards: ride card from the button (total)", ms, "600 ms of pauses + 15");
        report("cards: ride card beyond its 600 ms of pauses", ms - kRidePausesMs, "< 15 ms");
        std::printf("%-50s worst  %9.3f ms   (target < 15 ms)\n", "cards: ride card beyond its pauses, worst of 20",
                    worst - kRidePausesMs);
        if (failures)
            std::printf("cards: %d ride cards failed\n", failures);

        // A reader that answers 350 ms late: how long the window's thread is
        // ever kept from a 10 ms timer while the card is made.
        fx.sim.setLateReplyMs(350);
        fx.sim.setFault(ReaderSimulator::Fault::LateReply);
        QElapsedTimer clock;
        qint64 last = 0;
        double longestGap = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            // The longest gap between two ticks: a tick that comes 110 ms after the one before
            // records 110 ms.
            longestGap = std::max(longestGap, double(clock.elapsed() - last));
            last = clock.elapsed();
        });
        clock.start();
        beat.start(10);
        fx.dialogs->clear();
        const double slowMs = clickToOutcomeMs(fx, "WriteCardButton");
        beat.stop();
        // Cleared so the station is left without the late-reply fault.
        fx.sim.clearFaults();
        report("cards: ride card with a reader 350 ms late (total)", slowMs, "-");
        report("cards: longest the window stops answering meanwhile", longestGap, "< 120 ms");
    }
    {
        // Batch issuing with the simulator swapping cards: from laying a card
        // on the reader to its first write frame, less the 500 ms of pauses the
        // card's flow makes before it (200 before the read, 200 after, 100
        // before the write).
        const std::unique_ptr<FormFixture> station = rideStation();
        if (!station)
            return;
        FormFixture& fx = *station;
        fx.form->BatchCheck->setChecked(true);
        // The card is taken away before the click, so the batch flow waits for the first card laid
        // on the reader.
        fx.sim.setCardPresent(false);
        QElapsedTimer placed;
        double writeAt = -1;
        QObject::connect(&fx.sim, &ReaderSimulator::frameReceived, [&](const QString& hex) {
            // writeAt is reset for each card, so only the card's first frame with this prefix is
            // timed.
            if (writeAt < 0 && hex.startsWith(QLatin1String("1CCD")))
                writeAt = placed.nsecsElapsed() / 1e6;
        });
        QElapsedTimer clock;
        qint64 last = 0;
        double longestGap = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, double(clock.elapsed() - last));
            last = clock.elapsed();
        });
        int finished = 0;
        // Counts outcomes; each card waits for its own outcome before the next one is laid down.
        QObject::connect(fx.form.get(), &MainForm::cardOperationFinished, [&] { ++finished; });
        fx.control<QPushButton>("WriteCardButton")->click();
        clock.start();
        beat.start(10);
        std::vector<double> added;
        int missing = 0;
        constexpr int kBatchCards = 20;
        for (int i = 0; i < kBatchCards; ++i) {
            fx.sim.setCardPresent(false);
            // Waits of 150 to 372 ms in steps of 37 ms, so cards arrive at different points of the
            // poll.
            QTest::qWait(150 + 37 * (i % 7));   // laid down at any point of the poll
            // Each card gets a new identifier, eight upper-case hex digits: i = 1 gives
            // "10203041".
            fx.sim.setCard(ReaderSimulator::Card(QStringLiteral("%1").arg(0x10203040 + i, 8, 16, QLatin1Char('0')).toUpper()));
            writeAt = -1;
            placed.start();
            fx.sim.setCardPresent(true);
            QElapsedTimer wait;
            wait.start();
            // The card is taken off once its outcome is in, as an operator does.
            while ((writeAt < 0 || finished < i + 1) && wait.elapsed() < 5000)
                QTest::qWait(5);
            if (writeAt >= 0)
                added.push_back(writeAt - 500);
            else
                ++missing;
        }
        beat.stop();
        // The batch is stopped and the station waits for it to settle before the fixture is
        // destroyed.
        fx.form->stopBatch();
        fx.waitIdle();
        if (!added.empty()) {
            report("cards: batch, card laid to its first write, beyond pauses", medianOf(added), "<= 50 ms");
            std::printf("%-50s worst  %9.3f ms   (target <= 50 ms)\n", "cards: batch, laid to first write, worst of 20",
                        *std::max_element(added.begin(), added.end()));
            report("cards: batch, longest the window stops answering", longestGap, "< 50 ms");
        }
        if (missing)
            std::printf("cards: batch, %d cards not written\n", missing);
    }
    {
        FormFixture fx;
        // The register is filled before start, so the window loads all 10,000 elevators when it
        // opens.
        if (!fillRegister(fx.dir.file(QStringLiteral("kavrolin.db")), 10000)) {
            std::printf("cards: could not fill the register\n");
            return;
        }
        fx.start();
        if (!fx.waitConnected()) {
            std::printf("cards: the reader simulator did not connect\n");
            return;
        }
        // A ride card naming three codes, each held by about 40 elevators.
        fx.sim.setBlank(false);
        fx.sim.setBlock(1, QStringLiteral("001703150C1E0BB8000012B74D565441"));
        fx.sim.setBlock(2, QStringLiteral("A0000000FF00000000000001010B3000"));
        int failures = 0;
        CardOutcome read;
        std::vector<double> times;
        for (int i = 0; i < kReportRuns; ++i) {
            fx.dialogs->clear();
            times.push_back(clickToOutcomeMs(fx, "ReadCardButton", &read));
            // One report box that lists elevators of the register.
            failures += fx.dialogs->shown.size() != 1
                        || fx.dialogs->shown.first().text.count(QStringLiteral(" - E")) < 3;
        }
        report("cards: read card into its report, 10,000 elevators", medianOf(times), "< 20 ms");
        // Rebuilds the report from the last read outcome with an empty JournalLookup, timing the
        // report apart from the reader traffic.
        const double reportOnly = medianMs(kReportRuns, [&] { fx.form->cardReportText(read, JournalLookup()); });
        report("cards: the report alone (decoding and 3 look-ups)", reportOnly, "-");
        if (failures)
            std::printf("cards: %d reads failed\n", failures);
    }
}
