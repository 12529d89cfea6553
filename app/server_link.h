#pragma once
// The window's links to a shared database server, each on a thread of its
// own so that neither a slow server nor the other one holds the window up:
// notifications of the register's changes, and the journal sender that
// copies this station's journal.db records to the server.
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>

class JournalSender;
class QThread;

namespace pgsql {
class Listener;
}

class ServerLink : public QObject {
    Q_OBJECT
public:
    // ownSession tells the server process of the window's own register
    // session (0: none); its notifications are changes the window knows of.
    ServerLink(const QString& conninfo, const QString& journalPath, const QString& station,
               std::function<int()> ownSession, QObject* parent = nullptr);
    // Stops both; records not sent stay in journal.db for the next start.
    ~ServerLink() override;

    // Connects and starts sending.
    void start();
    // A record was stored in journal.db: send it now.
    void journalStored();

signals:
    // Another station changed the register.
    void registerChanged();
    // Listening (again): changes made meanwhile were not heard of.
    void registerListening();
    // The server could not be reached, with libpq's reason; retried by itself.
    void registerLost(const QString& reason);
    // How many of this station's records wait for the server.
    void journalWaiting(qint64 records);
    // The records could not be sent, with the reason: the server away, or
    // refusing them; tried again by itself.
    void journalNotSent(const QString& reason);

private:
    QThread* listenerThread_ = nullptr;
    QThread* senderThread_ = nullptr;
    pgsql::Listener* listener_ = nullptr;   // lives on listenerThread_
    JournalSender* sender_ = nullptr;       // lives on senderThread_
};
