/*
 * Prepares a test folder with an optional register, an optional settings file and an optional
 * running reader simulator, then opens the main window on that folder with scripted dialogs. The
 * form sees only the simulator's port, or no port when there is no reader. start() must run before
 * the helpers, since they use form. Its helpers poll the event loop until the reader connects or
 * until the card, register and holder work a click starts has ended. addElevator writes a row
 * straight into the folder's SQLite database.
 */
#include "tests/support/form_fixture.h"

#include <QDeadlineTimer>
#include <QTest>
#include <sqlite3.h>

#include "reader/reader_station.h"

FormFixture::FormFixture(const Options& opts) : options(opts)
{
    if (options.withRegister)
        dir.createRegister();
    if (!options.settings.isEmpty())
        dir.writeFile(QStringLiteral("tk_config.ini"), options.settings);
    if (options.withReader)
        sim.start();
    // dialogs is usable from construction on, so a test can script answers before start(). The
    // owning pointer moves into the form at start().
    auto scripted = std::make_unique<ScriptedDialogs>();
    dialogs = scripted.get();
    pendingDialogs_ = std::move(scripted);
}

FormFixture::~FormFixture() = default;

void FormFixture::start()
{
    // After a start the owning pointer has been moved out and is null. A second start on the same
    // folder therefore makes fresh dialogs.
    if (!pendingDialogs_) {
        // A later start (the same folder, a new window) gets dialogs of its own.
        pendingDialogs_ = std::make_unique<ScriptedDialogs>();
        dialogs = pendingDialogs_.get();
    }
    MainFormOptions mo;
    mo.dialogs = std::move(pendingDialogs_);
    const QString port = options.withReader ? sim.portPath() : QString();
    // The port is captured by value. Without a reader the lister returns an empty list, so the
    // form finds no port.
    mo.portLister = [port]() { return port.isEmpty() ? QStringList() : QStringList{port}; };
    form = std::make_unique<MainForm>(dir.path(), std::move(mo));
    // The list is read on the register's thread.
    waitForRegister(*form);
}

bool FormFixture::waitConnected(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Checks every 5 ms while events keep running, with a last check once the deadline has passed.
    while (!deadline.hasExpired()) {
        if (form->reader().isConnected())
            return true;
        QTest::qWait(5);
    }
    return form->reader().isConnected();
}

void FormFixture::click(const char* buttonName)
{
    QPushButton* button = control<QPushButton>(buttonName);
    Q_ASSERT(button);
    QTest::mouseClick(button, Qt::LeftButton);
    // A card operation runs on the reader's thread, register and holder work
    // on theirs: wait for their outcomes.
    waitIdle();
}

bool FormFixture::waitIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Card, register and holder work each run on their own thread. Idle means all three flags are
    // clear, and qWait lets their queued results arrive.
    auto busy = [this]() {
        return form->isCardOperationRunning() || form->isRegisterBusy() || form->isHolderBusy();
    };
    while (busy() && !deadline.hasExpired())
        QTest::qWait(2);
    return !busy();
}

bool FormFixture::addElevator(int by, const QString& lh, const QString& dy, const QString& dtmc,
                              const QString& dtm, const QString& yxlc)
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing database fails instead of being created empty. On
    // failure SQLite may still return a handle, which is closed here.
    if (sqlite3_open_v2(dir.file(QStringLiteral("kavrolin.db")).toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db,
                  "INSERT INTO kavrolin(lh,dy,dtmc,dtm,`by`,yxlc) VALUES(?,?,?,?,?,?)", -1, &st,
                  nullptr) == SQLITE_OK;
    if (ok) {
        const QByteArray a = lh.toUtf8(), b = dy.toUtf8(), c = dtmc.toUtf8(), d = dtm.toUtf8(),
                         f = yxlc.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy each text, so the local byte arrays may go away after
        // binding.
        sqlite3_bind_text(st, 1, a.constData(), a.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, b.constData(), b.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, c.constData(), c.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, d.constData(), d.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 5, by);
        sqlite3_bind_text(st, 6, f.constData(), f.size(), SQLITE_TRANSIENT);
        // True only when the single insert step finishes. The statement and database are released
        // on every path after opening.
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return ok;
}
