/*
 * Keeps one connection listening on the given channels and turns its socket's readiness into
 * notified signals. start creates a single-shot retry timer once and connects at once; each
 * failure drops the notifier and connection, reports lost only once per outage, and arms that
 * timer to call connectNow again. stop clears running_, so neither a pending retry nor a later
 * fail reconnects.
 */
#include "pgsql/pg_listener.h"

#include <QSocketNotifier>
#include <QTimer>

#include "pgsql/pg_connection.h"

namespace pgsql {

Listener::Listener(QString conninfo, QList<QByteArray> channels, QObject* parent)
    : QObject(parent), conninfo_(std::move(conninfo)), channels_(std::move(channels))
{
}

Listener::~Listener() = default;

void Listener::start()
{
    if (running_)
        return;
    running_ = true;
    if (!retry_) {
        retry_ = new QTimer(this);
        retry_->setSingleShot(true);
        connect(retry_, &QTimer::timeout, this, &Listener::connectNow);
    }
    connectNow();
}

void Listener::stop()
{
    running_ = false;
    if (retry_)
        retry_->stop();
    dropNotifier();
    conn_.reset();
}

void Listener::connectNow()
{
    if (!running_)
        return;
    conn_ = std::make_unique<Connection>();
    if (!conn_->open(conninfo_)) {
        fail(conn_->error());
        return;
    }
    for (const QByteArray& channel : channels_) {
        if (!conn_->listen(channel)) {
            fail(conn_->error());
            return;
        }
    }
    // Cleared only after every LISTEN succeeded, so the next break is reported again.
    lostSaid_ = false;
    notifier_ = new QSocketNotifier(conn_->socket(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Listener::readSocket);
    emit listening();
}

void Listener::readSocket()
{
    // A zero wait only reads what the socket already holds.
    const QList<Notification> arrived = conn_->waitForNotifications(0);
    // A broken connection may show either as closed or as a recorded error; both lead to a
    // reconnect.
    if (!conn_->isOpen() || !conn_->error().isEmpty()) {
        fail(conn_->error());
        return;
    }
    for (const Notification& n : arrived)
        emit notified(n.channel, n.payload, n.senderPid);
}

void Listener::dropNotifier()
{
    // Called from the notifier's own signal too: let it go once that returns.
    if (notifier_) {
        notifier_->setEnabled(false);
        // Deferred deletion: this may run inside the notifier's own activated signal.
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
}

void Listener::fail(QString reason)
{
    dropNotifier();
    conn_.reset();
    if (!lostSaid_) {
        lostSaid_ = true;
        emit lost(reason);
    }
    if (running_)
        retry_->start(retryMs_);
}

} // namespace pgsql
