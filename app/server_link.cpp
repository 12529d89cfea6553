/*
 * Runs two workers on their own threads: a listener for the register's change notifications on the
 * server, and a sender that pushes the local journal's backlog to it. The constructor builds both
 * and moves them to their threads, but nothing runs until start. Their signals are relayed as this
 * object's own signals. The destructor quits and waits for both threads, and each worker is
 * deleted as its thread finishes.
 */
#include "app/server_link.h"

#include <QThread>

#include "journal/journal_sender.h"
#include "pgsql/pg_listener.h"

namespace {

const QByteArray kRegisterChannel = QByteArrayLiteral("kavrolin_changed");
constexpr int kJournalRetryMs = 2000;

// Ends the thread after the call it is in (a connect waits at most its
// time-out); the object living there is deleted as the thread ends.
void finish(QThread* thread)
{
    thread->quit();
    thread->wait();
}

} // namespace

ServerLink::ServerLink(const QString& conninfo, const QString& journalPath, const QString& station,
                       std::function<int()> ownSession, QObject* parent)
    : QObject(parent)
{
    listenerThread_ = new QThread(this);
    listenerThread_->setObjectName(QStringLiteral("register notifications"));
    listener_ = new pgsql::Listener(conninfo, {kRegisterChannel});
    listener_->moveToThread(listenerThread_);
    // Because of this deleteLater on finished, the destructor only quits and waits on the thread:
    // the listener is deleted on its own thread as that thread ends.
    connect(listenerThread_, &QThread::finished, listener_, &QObject::deleteLater);
    connect(listener_, &pgsql::Listener::notified, this,
            [this, ownSession](const QString&, const QString&, int senderPid) {
                // A notification whose sender pid equals ownSession() comes from this program's
                // own connection and is dropped, so only other stations' changes emit
                // registerChanged; with no ownSession every notification passes.
                if (!ownSession || senderPid != ownSession())
                    emit registerChanged();
            });
    connect(listener_, &pgsql::Listener::listening, this, &ServerLink::registerListening);
    connect(listener_, &pgsql::Listener::lost, this, &ServerLink::registerLost);

    senderThread_ = new QThread(this);
    senderThread_->setObjectName(QStringLiteral("journal sender"));
    sender_ = new JournalSender(journalFileBacklog(journalPath), conninfo, station);
    sender_->setRetryInterval(kJournalRetryMs);
    sender_->moveToThread(senderThread_);
    connect(senderThread_, &QThread::finished, sender_, &QObject::deleteLater);
    connect(sender_, &JournalSender::backlogChanged, this, &ServerLink::journalWaiting);
    connect(sender_, &JournalSender::serverAway, this, &ServerLink::journalNotSent);
}

ServerLink::~ServerLink()
{
    if (!listenerThread_->isRunning() && !senderThread_->isRunning()) {
        // Never started: nothing runs there to delete them.
        delete listener_;
        delete sender_;
        return;
    }
    finish(listenerThread_);
    finish(senderThread_);
}

void ServerLink::start()
{
    listenerThread_->start();
    senderThread_->start();
    // The listener lives on the other thread, so this call is queued and start runs there, after
    // the thread's event loop has begun.
    QMetaObject::invokeMethod(listener_, &pgsql::Listener::start);
    QMetaObject::invokeMethod(sender_, &JournalSender::start);
}

void ServerLink::journalStored()
{
    // This is queued to the sender's thread, telling it a new record is stored so it can send
    // without waiting for its retry interval.
    QMetaObject::invokeMethod(sender_, &JournalSender::poke);
}
