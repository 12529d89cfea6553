#pragma once
// The station's journal.db is the outbox of the shared journal: every card's
// record is stored there first, and this sender copies the records the server
// does not hold yet, oldest first, in batches that are each all or none. The
// server keys a record by station and local id, so a batch sent again after
// a lost answer adds nothing: every record arrives exactly once. While the
// server is away it tries again by itself; the backlog drains when it is back.
//
// It lives on a worker thread with an event loop of its own; nothing it does
// waits on the window, and the window never waits on it.
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

#include "journal/journal.h"

class QTimer;

namespace pgsql {
class Connection;
}

class JournalSender : public QObject {
    Q_OBJECT
public:
    // Hands the records with an id above afterId to the sink, oldest first;
    // empty on success, else the reason.
    using Backlog = std::function<QString(qint64 afterId, const std::function<bool(JournalRecord&&)>& sink)>;

    // station: the name this station's records carry.
    JournalSender(Backlog backlog, QString conninfo, QString station, QObject* parent = nullptr);
    ~JournalSender() override;

    void setRetryInterval(int ms) { retryMs_ = ms; }
    // How long a record may say journalUnfinished() before it counts as final
    // (left by a crash or a kill) rather than a card still being made.
    void setUnfinishedGrace(int seconds) { unfinishedGraceSecs_ = seconds; }
    void setBatchSize(int records) { batch_ = records; }

public slots:
    // Sends what waits, now and after every poke; call it on the sender's thread.
    void start();
    // A record was stored in the outbox.
    void poke();
    void stop();

signals:
    // How many records wait for the server, counted again after every send
    // and every failed attempt.
    void backlogChanged(qint64 waiting);
    // The server could not be reached or refused the records, with libpq's
    // reason; said once until a send succeeds again.
    void serverAway(const QString& reason);

private:
    void sendNow();
    bool fail(QString reason);   // by value: the reason may be the connection's, which it drops
    void tell(qint64 waiting);

    Backlog backlog_;
    QString conninfo_;
    QString station_;
    int retryMs_ = 5000;
    int unfinishedGraceSecs_ = 600;
    int batch_ = 1000;
    bool running_ = false;
    bool awaySaid_ = false;
    qint64 lastWaiting_ = -2;
    qint64 sentUpTo_ = 0;   // the newest local id known to be on the server
    std::unique_ptr<pgsql::Connection> conn_;
    QTimer* retry_ = nullptr;
};

// The backlog of journal.db at path, read through its own connection at each call.
JournalSender::Backlog journalFileBacklog(const QString& journalPath);
