#include "journal/journal_sender.h"

#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "journal/sqlite_journal_store.h"
#include "journal/pg_journal.h"
#include "pgsql/pg_connection.h"

JournalSender::JournalSender(Backlog backlog, QString conninfo, QString station, QObject* parent)
    : QObject(parent), backlog_(std::move(backlog)), conninfo_(std::move(conninfo)), station_(std::move(station))
{
}

JournalSender::~JournalSender() = default;

void JournalSender::start()
{
    running_ = true;
    if (!retry_) {
        retry_ = new QTimer(this);
        retry_->setSingleShot(true);
        connect(retry_, &QTimer::timeout, this, &JournalSender::sendNow);
    }
    sendNow();
}

void JournalSender::poke()
{
    if (running_)
        sendNow();
}

void JournalSender::stop()
{
    running_ = false;
    if (retry_)
        retry_->stop();
    conn_.reset();
}

void JournalSender::tell(qint64 waiting)
{
    if (waiting != lastWaiting_) {
        lastWaiting_ = waiting;
        emit backlogChanged(waiting);
    }
}

bool JournalSender::fail(QString reason)
{
    conn_.reset();
    // Cards go on while the server is away: the backlog is what the outbox
    // holds beyond the last record known to have arrived.
    qint64 waiting = 0;
    if (backlog_(sentUpTo_, [&waiting](JournalRecord&&) {
            ++waiting;
            return true;
        }).isEmpty())
        tell(waiting);
    if (!awaySaid_) {
        awaySaid_ = true;
        emit serverAway(reason);
    }
    if (running_)
        retry_->start(retryMs_);
    return false;
}

void JournalSender::sendNow()
{
    if (!running_)
        return;
    if (!conn_ || !conn_->isOpen()) {
        conn_ = std::make_unique<pgsql::Connection>();
        if (!conn_->open(conninfo_)) {
            fail(conn_->error());
            return;
        }
    }
    // The server says how far this station's records reached it.
    const ServerJournalMark mark = serverJournalMark(*conn_, station_);
    if (!mark.ok()) {
        fail(mark.error);
        return;
    }
    // The server's newest record of this name must be this station's own.
    std::optional<JournalRecord> own;
    if (mark.lastId > 0) {
        const QString readError = backlog_(mark.lastId - 1, [&own](JournalRecord&& r) {
            own = std::move(r);
            return false;
        });
        if (!readError.isEmpty()) {
            retry_->start(retryMs_);
            return;
        }
    }
    if (const QString clash = stationNameClash(mark, own, station_); !clash.isEmpty()) {
        fail(clash);
        return;
    }
    sentUpTo_ = mark.lastId;
    std::vector<JournalRecord> waiting;
    const QString readError = backlog_(mark.lastId, [&waiting](JournalRecord&& r) {
        waiting.push_back(std::move(r));
        return true;
    });
    if (!readError.isEmpty()) {
        // The outbox cannot be read: nothing to send until it can.
        retry_->start(retryMs_);
        return;
    }
    qint64 left = qint64(waiting.size());
    tell(left);
    // A record still unfinished is a card being made (here or by another
    // program on this journal): the server keeps the first version it gets,
    // so it and what follows wait until it is completed, or old enough to be
    // what a crash left behind.
    const QDateTime now = QDateTime::currentDateTime();
    const auto held = std::find_if(waiting.begin(), waiting.end(), [&](const JournalRecord& r) {
        if (r.outcome != journalUnfinished())
            return false;
        const QDateTime at = QDateTime::fromString(r.at, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return at.isValid() && at.secsTo(now) < unfinishedGraceSecs_;
    });
    const size_t ready = size_t(held - waiting.begin());
    for (size_t first = 0; first < ready; first += size_t(batch_)) {
        const size_t end = std::min(ready, first + size_t(batch_));
        const std::vector<JournalRecord> part(waiting.begin() + qsizetype(first), waiting.begin() + qsizetype(end));
        const ServerJournalCopy sent = sendJournalRecords(*conn_, part);
        if (!sent.ok()) {
            fail(sent.error);
            return;
        }
        sentUpTo_ = part.back().id;
        left -= qint64(part.size());
        tell(left);
    }
    awaySaid_ = false;
    if (ready < waiting.size() && running_)
        retry_->start(retryMs_);
}

JournalSender::Backlog journalFileBacklog(const QString& journalPath)
{
    return [journalPath](qint64 afterId, const std::function<bool(JournalRecord&&)>& sink) -> QString {
        return SqliteJournalStore::atPath(journalPath)->recordsAfter(afterId, sink).error;
    };
}
