// Batch issuing: one ride card, taken from the controls once, written onto
// every new card laid on the reader until the operator stops.
#include <QCheckBox>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

#include "app/batch_window.h"
#include "app/main_form.h"
#include "cards/card_operations.h"
#include "journal/card_record.h"
#include "reader/reader_session.h"
#include "reader/reader_station.h"

namespace {
// How long a poll waits for a card's answer, and the pause between polls of a
// card left lying on the reader. An empty reader is asked again as soon as it
// has said so, so a card laid on it is seen within about one wait; an answer
// that comes later makes the poll unknown, never a write.
constexpr int kBatchAnswerMs = 25;
constexpr int kBatchAnswerStepMs = 5;
constexpr int kBatchPollPauseMs = 30;

using BatchEnd = MainForm::BatchEnd;

// The first reason to end wins: a stop while the reader is being lost stays a stop.
void endBatch(std::atomic<int>& end, BatchEnd reason)
{
    int running = int(BatchEnd::Running);
    end.compare_exchange_strong(running, int(reason));
}

QString endText(BatchEnd reason)
{
    switch (reason) {
    case BatchEnd::Stopped: return QStringLiteral("已按停止");
    case BatchEnd::WindowClosed: return QStringLiteral("连续制卡窗口已关闭");
    case BatchEnd::Unticked: return QStringLiteral("已取消勾选连续制卡");
    case BatchEnd::ReaderLost: return QStringLiteral("读写器没有连接!");
    case BatchEnd::Running:
    case BatchEnd::Closing: break;
    }
    return QString();
}
} // namespace

bool MainForm::startBatch(const CardRequest& request)
{
    if (batch_.running)
        return false;
    batch_ = BatchState{};
    batch_.running = true;
    batch_.end = std::make_shared<std::atomic<int>>(int(BatchEnd::Running));
    if (!batchWindow_) {
        batchWindow_ = new BatchWindow(this);
        connect(batchWindow_, &BatchWindow::stopRequested, this, [this] { stopBatch(BatchEnd::Stopped); });
        connect(batchWindow_, &BatchWindow::closed, this, [this] { stopBatch(BatchEnd::WindowClosed); });
    }
    batchWindow_->FailureList->clear();
    batchWindow_->showProgress(0, QString(), QStringLiteral("请放置卡片"));
    batchWindow_->StopButton->setEnabled(true);
    batchWindow_->showOver(this);

    CardPayload* buffers = &card;
    Journal* records = journal_.get();
    ReaderStation* station = reader_;
    const std::shared_ptr<std::atomic<int>> end = batch_.end;
    QPointer<MainForm> self(this);
    const bool started = reader().run(
        [buffers, records, station, end, request, self](ReaderSession& session) {
            BatchPolicy policy;
            int answerMs = kBatchAnswerMs;
            auto running = [&] { return end->load() == int(BatchEnd::Running) && !session.isAborted(); };
            while (running()) {
                const CardPoll poll = pollCard(session, answerMs);
                // A reader slower than the wait gets a longer one; answers in
                // time bring it back slowly, so one slow moment costs little.
                if (poll.answerLate)
                    answerMs = std::min(2 * answerMs, kReplyWaitMs);
                else if (poll.presence == CardPresence::Present || poll.presence == CardPresence::Absent)
                    answerMs = std::max(kBatchAnswerMs, answerMs - kBatchAnswerStepMs);
                if (poll.presence == CardPresence::ReaderLost) {
                    endBatch(*end, BatchEnd::ReaderLost);
                    break;
                }
                if (poll.presence == CardPresence::Absent) {
                    policy.cardAbsent();
                    continue;
                }
                if (poll.presence == CardPresence::Unknown || !policy.shouldWrite(poll.number)) {
                    session.pause(kBatchPollPauseMs);
                    continue;
                }
                if (!running())
                    break;
                const RecordedCardOperation run = runRecordedCardOperation(session, *buffers, request, *records);
                const CardOutcome& outcome = run.outcome;
                // Tried, whatever came of it: the card is tried again only once laid anew.
                if (outcome.cardNumber && outcome.result != CardResult::NoCard)
                    policy.attempted(*outcome.cardNumber);
                if (outcome.result == CardResult::ReaderLost)
                    endBatch(*end, BatchEnd::ReaderLost);
                // Delivered through the station, which outlives this job.
                QMetaObject::invokeMethod(
                    station, [self, request, run] { if (self) self->onBatchCard(request, run); },
                    Qt::QueuedConnection);
            }
            if (session.isAborted())
                endBatch(*end, BatchEnd::Closing);
        },
        [this] { onBatchEnded(); });
    if (!started)
        batch_.running = false;
    return started;
}

void MainForm::stopBatch(BatchEnd reason)
{
    if (batch_.running && batch_.end)
        endBatch(*batch_.end, reason);
}

bool MainForm::isBatchRunning() const { return batch_.running; }

void MainForm::onBatchCard(const CardRequest& request, const RecordedCardOperation& run)
{
    const CardOutcome& outcome = run.outcome;
    // A card taken away between the poll and the write was never touched.
    if (outcome.result == CardResult::NoCard || outcome.result == CardResult::Aborted)
        return;
    if (run.recorded)
        refreshJournalWindow();
    const QString number = outcome.cardNumber ? cardNumberHex(*outcome.cardNumber) : QString();
    if (!run.journalError.isEmpty()) {
        // Said once in a box, and counted for the closing one.
        if (batch_.unrecorded++ == 0)
            dialogs().messageBox(journalFailureText(run.journalError), QStringLiteral("发卡记录"),
                                 Dialogs::Icon::Warning);
    }
    const QString text = cardOutcomeBox(outcome).text;
    if (outcome.succeeded()) {
        linkIssuedCard(request, outcome);
        batch_.made.insert(number);
        batch_.failures.remove(number);
    } else if (outcome.result != CardResult::ReaderLost) {
        // A card the batch could not finish; losing the reader is the batch's end, told there.
        batch_.made.remove(number);
        batch_.failures.insert(number, text);
    }
    if (batchWindow_) {
        batchWindow_->showFailures(batch_.failures);
        batchWindow_->showProgress(int(batch_.made.size()), number, text);
    }
    emit cardOperationFinished(request, outcome);
}

void MainForm::onBatchEnded()
{
    batch_.running = false;
    const auto reason = BatchEnd(batch_.end ? batch_.end->load() : int(BatchEnd::Stopped));
    if (batchWindow_) {
        batchWindow_->StopButton->setEnabled(false);
        batchWindow_->hide();
    }
    // The next 写入卡片 writes one card, unless the operator ticks it again.
    if (BatchCheck)
        BatchCheck->setChecked(false);
    if (reader().isAborted())
        return;
    if (reason == BatchEnd::ReaderLost)
        reader().forgetConnection();
    QString text = QStringLiteral("连续制卡结束:已制作 %1 张,失败 %2 张.")
                       .arg(batch_.made.size())
                       .arg(batch_.failures.size());
    if (batch_.unrecorded > 0)
        text += QStringLiteral("\r\n其中 %1 张未能写入发卡记录.").arg(batch_.unrecorded);
    const QString why = endText(reason);
    if (!why.isEmpty())
        text += QStringLiteral("\r\n结束原因:") + why;
    dialogs().messageBox(text, QStringLiteral("连续制卡"));
}
