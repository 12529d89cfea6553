// Batch issuing: one ride card, taken from the controls once, written onto
// every new card laid on the reader until the operator stops.
#include <QCheckBox>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include "app/batch_window.h"
#include "app/main_form.h"
#include "cards/card_operations.h"
#include "journal/journal.h"
#include "reader/reader_session.h"
#include "reader/reader_station.h"

namespace {
// How long a poll waits for a card to answer, and the pause between polls
// while the written card still lies on the reader.
constexpr int kBatchPollMs = 300;
} // namespace

bool MainForm::startBatch(const CardRequest& request)
{
    if (batch_.running)
        return false;
    batch_ = BatchState{};
    batch_.running = true;
    batch_.stop = std::make_shared<std::atomic<bool>>(false);
    if (!batchWindow_) {
        batchWindow_ = new BatchWindow(this);
        connect(batchWindow_, &BatchWindow::stopRequested, this, &MainForm::stopBatch);
    }
    batchWindow_->FailureList->clear();
    batchWindow_->showProgress(0, QString(), QStringLiteral("请放置卡片"));
    batchWindow_->StopButton->setEnabled(true);
    batchWindow_->show();
    batchWindow_->raise();

    CardPayload* buffers = &card;
    ReaderStation* station = reader_;
    const std::shared_ptr<Journal> journal = journal_;
    const std::shared_ptr<std::atomic<bool>> stop = batch_.stop;
    QPointer<MainForm> self(this);
    const bool started = reader().run(
        [buffers, station, journal, stop, request, self](ReaderSession& session) {
            BatchPolicy policy;
            while (!stop->load() && !session.isAborted() && session.isOpen()) {
                const std::optional<CardNumberBytes> present = queryCardNumber(session, kBatchPollMs);
                if (!policy.shouldWrite(present)) {
                    if (present)
                        session.pause(kBatchPollMs);
                    continue;
                }
                const CardOutcome outcome = runCardOperation(session, *buffers, request);
                if (outcome.cardNumber && outcome.result != CardResult::NoCard)
                    policy.attempted(*outcome.cardNumber);
                // A card taken away between the poll and the write was never touched.
                if (outcome.result == CardResult::NoCard || outcome.result == CardResult::Aborted)
                    continue;
                const CardDone done = finishOnReaderThread(*journal, request, outcome);
                // Delivered through the station, which outlives this job.
                QMetaObject::invokeMethod(
                    station, [self, request, done] { if (self) self->onBatchCard(request, done); },
                    Qt::QueuedConnection);
            }
        },
        [this] { onBatchEnded(); });
    if (!started)
        batch_.running = false;
    return started;
}

void MainForm::stopBatch()
{
    if (batch_.running && batch_.stop)
        batch_.stop->store(true);
}

bool MainForm::isBatchRunning() const { return batch_.running; }

void MainForm::onBatchCard(const CardRequest& request, const CardDone& done)
{
    const CardOutcome& outcome = done.outcome;
    const QString number = outcome.cardNumber ? cardNumberHex(*outcome.cardNumber) : QString();
    if (done.recorded)
        refreshJournalWindow();
    const QString& journalError = done.journalError;
    if (!journalError.isEmpty()) {
        // Said once in a box, and counted for the closing one.
        if (batch_.unrecorded++ == 0)
            dialogs().messageBox(journalFailureText(journalError), QStringLiteral("发卡记录"), Dialogs::Icon::Warning);
        if (batchWindow_)
            batchWindow_->addFailure(number, QStringLiteral("发卡记录未能写入"));
    }
    if (outcome.succeeded()) {
        ++batch_.made;
    } else {
        ++batch_.failed;
        if (batchWindow_)
            batchWindow_->addFailure(number, outcome.message);
    }
    if (batchWindow_)
        batchWindow_->showProgress(batch_.made, number, outcome.message);
    emit cardOperationFinished(request, outcome);
}

void MainForm::onBatchEnded()
{
    batch_.running = false;
    if (batchWindow_) {
        batchWindow_->StopButton->setEnabled(false);
        batchWindow_->hide();
    }
    if (reader().isAborted())
        return;
    QString text = QStringLiteral("连续制卡结束:已制作 %1 张,失败 %2 张.").arg(batch_.made).arg(batch_.failed);
    if (batch_.unrecorded > 0)
        text += QStringLiteral("\r\n其中 %1 张未能写入发卡记录.").arg(batch_.unrecorded);
    dialogs().messageBox(text, QStringLiteral("连续制卡"));
}
