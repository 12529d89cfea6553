#pragma once
// Notifications from the server for an object that lives on a worker thread:
// its own connection, LISTEN on the channels, and a socket notifier on that
// thread's event loop. A lost connection is said once and tried again until
// it comes back; since notifications sent meanwhile are gone, listening()
// comes again and the receiver reloads what it shows.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace pgsql {

class Connection;

class Listener : public QObject {
    Q_OBJECT
public:
    Listener(QString conninfo, QList<QByteArray> channels, QObject* parent = nullptr);
    ~Listener() override;

    // How long to wait before connecting again after a failure.
    void setRetryInterval(int ms) { retryMs_ = ms; }

public slots:
    // Connects and listens; call it on the thread the object lives in.
    void start();
    void stop();

signals:
    // Connected and listening: anything sent before may have been missed.
    void listening();
    // senderPid: the server process of the session that sent it, so that a
    // program can tell its own changes from another station's.
    void notified(const QString& channel, const QString& payload, int senderPid);
    // The connection failed or broke, with libpq's reason; retried by itself.
    void lost(const QString& reason);

private:
    void connectNow();
    void readSocket();
    void fail(QString reason);
    void dropNotifier();

    QString conninfo_;
    QList<QByteArray> channels_;
    int retryMs_ = 1000;
    bool running_ = false;
    bool lostSaid_ = false;
    std::unique_ptr<Connection> conn_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* retry_ = nullptr;
};

} // namespace pgsql
