#include "journal/journal.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "journal/sqlite_journal_store.h"

namespace {

// One step of an export: at most this many records, or this long, before the
// records and searches waiting meanwhile get their turn.
constexpr int kExportStepRows = 5000;
constexpr qint64 kExportStepMs = 20;
// After the store said its upkeep cannot be done now (the file is locked).
constexpr int kUpkeepRetryMs = 1000;

} // namespace

// Carries an answer from the storage thread to a context object's thread. A
// queued signal: Qt drops it safely when the context is destroyed meanwhile,
// which an event posted straight to the context could not promise.
class JournalReply : public QObject {
    Q_OBJECT
public:
    using Call = std::function<void()>;
signals:
    void deliver(const JournalReply::Call& call);
};

namespace {

class Replier {
public:
    explicit Replier(QObject* context)
        : carrier_(new JournalReply, [](JournalReply* r) { r->deleteLater(); })
    {
        static const int registered = qRegisterMetaType<JournalReply::Call>();
        Q_UNUSED(registered);
        QObject::connect(carrier_.get(), &JournalReply::deliver, context,
                         [](const JournalReply::Call& call) { call(); }, Qt::QueuedConnection);
    }
    void operator()(JournalReply::Call call) const { emit carrier_->deliver(call); }

private:
    std::shared_ptr<JournalReply> carrier_;
};

} // namespace

// The storage thread: the store is used here only. Two lanes: records (and
// the look-ups a card flow waits for) before the window's reads; the store's
// upkeep only when both are empty.
class Journal::Worker : public QThread {
public:
    enum class Lane { Records, Reads };
    using Task = std::function<void(JournalStore&)>;

    explicit Worker(std::unique_ptr<JournalStore> store) : store_(std::move(store))
    {
        setObjectName(QStringLiteral("journal"));
        finisher_.setMaxThreadCount(1);
        start();
    }

    ~Worker() override
    {
        close();
        wait();
        finisher_.waitForDone();
    }

    // A read whose cancel is raised before it starts is skipped. False when
    // the journal takes no more work of that lane (it is closing).
    bool post(Lane lane, Task task, const std::optional<JournalCancel>& cancel = std::nullopt)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (finished_ || (closing_ && lane == Lane::Reads))
                return false;
            (lane == Lane::Records ? records_ : reads_).push_back({std::move(task), cancel});
        }
        wake_.notify_all();
        return true;
    }

    // Work that must not hold up the storage thread (verifying an exported file).
    void finishOffThread(std::function<void()> work) { finisher_.start(std::move(work)); }

    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            for (const Entry& e : reads_)
                if (e.cancel)
                    e.cancel->cancel();
            if (running_)
                running_->cancel();
        }
        wake_.notify_all();
    }

    void waitUntilIdle(bool withUpkeep)
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            idle_.wait(lock, [&] {
                return finished_ || (records_.empty() && reads_.empty() && !busy_ &&
                                     (!withUpkeep || !upkeep_));
            });
        }
        finisher_.waitForDone();
    }

protected:
    void run() override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Entry entry;
            bool upkeep = false;
            if (!records_.empty()) {
                entry = std::move(records_.front());
                records_.pop_front();
                // A new record may have made the journal, or found it new.
                upkeep_ = true;
            } else if (closing_) {
                break;
            } else if (!reads_.empty()) {
                entry = std::move(reads_.front());
                reads_.pop_front();
                if (entry.cancel && entry.cancel->isCancelled())
                    continue;
                running_ = entry.cancel;
            } else if (upkeep_) {
                upkeep = true;
            } else {
                idle_.notify_all();
                wake_.wait(lock);
                continue;
            }
            busy_ = true;
            lock.unlock();
            JournalStore::Upkeep done = JournalStore::Upkeep::Done;
            if (upkeep)
                done = store_->maintain();
            else
                entry.task(*store_);
            entry = Entry();   // what the task held goes here, not under the lock
            lock.lock();
            busy_ = false;
            running_.reset();
            if (upkeep && done == JournalStore::Upkeep::Done)
                upkeep_ = false;
            if (upkeep && done == JournalStore::Upkeep::Later)
                wake_.wait_for(lock, std::chrono::milliseconds(kUpkeepRetryMs),
                               [&] { return closing_ || !records_.empty() || !reads_.empty(); });
            idle_.notify_all();
        }
        // Closing: every record has been stored; reads are dropped, and an
        // export's unfinished file goes with its job.
        std::deque<Entry> dropped;
        dropped.swap(reads_);
        finished_ = true;
        lock.unlock();
        dropped.clear();
        // The connection closes on the thread that used it.
        store_.reset();
        lock.lock();
        idle_.notify_all();
    }

private:
    struct Entry {
        Task task;
        std::optional<JournalCancel> cancel;
    };

    std::mutex mutex_;
    std::condition_variable wake_;   // work arrived, or closing
    std::condition_variable idle_;   // a task ended
    std::deque<Entry> records_;
    std::deque<Entry> reads_;
    std::optional<JournalCancel> running_;   // the read running now
    bool closing_ = false;
    bool finished_ = false;
    bool busy_ = false;
    bool upkeep_ = true;   // the store may have background work
    std::unique_ptr<JournalStore> store_;
    QThreadPool finisher_;
};

struct Journal::ExportJob {
    explicit ExportJob(const QString& path, QObject* context) : writer(path), reply(context) {}
    JournalExportWriter writer;
    JournalQuery query;
    JournalCancel cancel;
    Replier reply;
    ProgressHandler progress;
    ExportHandler done;
    bool opened = false;

    void finish(const JournalExport& result)
    {
        reply([done = done, result] { done(result); });
    }
};

Journal::Journal(const QString& folder) : Journal(std::make_unique<SqliteJournalStore>(folder)) {}

Journal::Journal(std::unique_ptr<JournalStore> store) : location_(store->location())
{
    worker_ = std::make_unique<Worker>(std::move(store));
}

Journal::~Journal() = default;

template <class Answer>
Answer Journal::waitFor(std::function<Answer(JournalStore&)> call, std::function<Answer(const QString&)> closed)
{
    std::promise<Answer> answer;
    std::future<Answer> given = answer.get_future();
    const bool posted = worker_->post(Worker::Lane::Records,
                                      [&](JournalStore& store) { answer.set_value(call(store)); });
    if (!posted)
        return closed(QStringLiteral("%1: the journal is closed").arg(location_));
    return given.get();
}

JournalAppended Journal::append(const JournalRecord& record)
{
    return waitFor<JournalAppended>([&](JournalStore& store) { return store.append(record); },
                                    [](const QString& e) { return JournalAppended{0, e}; });
}

JournalAppended Journal::appendPending(const JournalRecord& record)
{
    JournalRecord pending = record;
    pending.outcome = journalUnfinished();
    return append(pending);
}

JournalStatus Journal::complete(qint64 id, const JournalRecord& record)
{
    return waitFor<JournalStatus>([&](JournalStore& store) { return store.complete(id, record); },
                                  [](const QString& e) { return JournalStatus{e}; });
}

JournalLookup Journal::lastSuccess(const QString& cardNumber)
{
    return waitFor<JournalLookup>([&](JournalStore& store) { return store.lastSuccess(cardNumber); },
                                  [](const QString& e) { return JournalLookup{std::nullopt, e}; });
}

JournalCount Journal::countUnfinished()
{
    return waitFor<JournalCount>([](JournalStore& store) { return store.countUnfinished(); },
                                 [](const QString& e) { return JournalCount{0, JournalStatus{e}}; });
}

void Journal::countUnfinished(QObject* context, CountHandler done)
{
    Replier reply(context);
    worker_->post(Worker::Lane::Reads, [=](JournalStore& store) {
        const JournalCount counted = store.countUnfinished();
        reply([done, counted] { done(counted); });
    });
}

void Journal::search(const JournalQuery& query, const JournalCancel& cancel, int limit, QObject* context,
                     PageHandler done)
{
    Replier reply(context);
    worker_->post(Worker::Lane::Reads, [=](JournalStore& store) {
        auto page = std::make_shared<const JournalPage>(store.search(query, cancel, limit));
        if (!cancel.isCancelled())
            reply([done, page, cancel] { if (!cancel.isCancelled()) done(*page); });
    }, cancel);
}

void Journal::count(const QString& filter, const JournalCancel& cancel, QObject* context, CountHandler done)
{
    Replier reply(context);
    worker_->post(Worker::Lane::Reads, [=](JournalStore& store) {
        const JournalCount counted = store.count(filter, cancel);
        if (!cancel.isCancelled())
            reply([done, counted, cancel] { if (!cancel.isCancelled()) done(counted); });
    }, cancel);
}

void Journal::exportFile(const QString& path, const QString& filter, const JournalCancel& cancel,
                         QObject* context, ProgressHandler progress, ExportHandler done)
{
    auto job = std::make_shared<ExportJob>(path, context);
    job->query.filter = filter;
    job->cancel = cancel;
    job->progress = std::move(progress);
    job->done = std::move(done);
    exportStep(job);
}

// Posted without its cancel, so that a cancelled export still hears its end.
void Journal::exportStep(const std::shared_ptr<ExportJob>& job)
{
    worker_->post(Worker::Lane::Reads, [this, job](JournalStore& store) {
        if (!job->opened) {
            if (!job->writer.open()) {
                JournalExport failed;
                failed.status.error = job->writer.error();
                job->finish(failed);
                return;
            }
            job->opened = true;
        }
        QElapsedTimer step;
        step.start();
        int rows = 0;
        bool written = true;
        bool paused = false;
        auto sink = [&](JournalRecord&& record) {
            written = job->writer.add(record);
            job->query.before = record.id;
            if (!written)
                return false;
            paused = ++rows >= kExportStepRows || step.elapsed() >= kExportStepMs;
            return !paused;
        };
        JournalExport result;
        result.status = store.exportRecords(job->query, sink, job->cancel);
        if (!written)
            result.status.error = job->writer.error();
        if (!result.status.ok()) {
            job->writer.cancel();
            job->finish(result);
            return;
        }
        if (paused) {
            const qint64 total = job->writer.rows();
            job->reply([progress = job->progress, total] { if (progress) progress(total); });
            exportStep(job);
            return;
        }
        // Every record is in: the file is verified and put in place elsewhere,
        // so that records need not wait for it.
        worker_->finishOffThread([job] {
            JournalExport finished;
            const FileStatus committed = job->writer.commit();
            if (committed.ok())
                finished.rows = job->writer.rows();
            else
                finished.status.error = committed.error;
            job->finish(finished);
        });
    });
}

void Journal::append(const JournalRecord& record, QObject* context, AppendHandler done)
{
    Replier reply(context);
    const bool posted = worker_->post(Worker::Lane::Records, [=](JournalStore& store) {
        const JournalAppended stored = store.append(record);
        reply([done, stored] { done(stored); });
    });
    if (!posted) {
        const JournalAppended closed{0, QStringLiteral("%1: the journal is closed").arg(location_)};
        reply([done, closed] { done(closed); });
    }
}

void Journal::successesOf(const QString& cardNumber, QObject* context, HistoryHandler done)
{
    Replier reply(context);
    worker_->post(Worker::Lane::Reads, [=](JournalStore& store) {
        auto history = std::make_shared<JournalHistory>();
        history->status = store.successesOf(cardNumber, [&history](JournalRecord&& r) {
            history->records.push_back(std::move(r));
            return true;
        });
        reply([done, history] { done(*history); });
    });
}

void Journal::waitUntilIdle(bool withUpkeep) { worker_->waitUntilIdle(withUpkeep); }

#include "journal.moc"
