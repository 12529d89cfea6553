#pragma once
// The one link to the card reader/writer. The serial port and every card
// exchange live on a thread of their own; this object, on the window's
// thread, walks the ports, keeps the connection state and the status text,
// and hands whole operations over to that thread.
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QThread;
class ReaderSession;
class ReaderWorker;

constexpr int kReaderPollIntervalMs = 2000;

class ReaderStation : public QObject {
    Q_OBJECT
public:
    using PortLister = std::function<QStringList()>;

    // lister: the machine's serial ports in the platform's order; null: QSerialPortInfo.
    explicit ReaderStation(PortLister lister = {}, QObject* parent = nullptr);
    ~ReaderStation() override;

    // A port named here is the only one the walk tries; empty: walk every listed port.
    void setPinnedPort(const QString& port);

    // --- discovery ---
    void tryNextPort();                 // one connection attempt
    // The poll tick: a connected reader is shown as such; otherwise the next
    // port is tried (not while an operation holds the link). Emits statusChanged.
    void pollTick();
    // Forget the connection: the next tick starts searching again.
    void forgetConnection();
    bool isConnected() const { return connected_.load(); }
    bool isOpen() const { return open_.load(); }
    QString portName() const { return portName_; }
    int nextPortIndex() const { return nextPortIndex_; }

    // --- operations ---
    // Runs job on the reader's thread with the session; done then runs here.
    // Refused (false, nothing runs) while another operation holds the link.
    bool run(std::function<void(ReaderSession&)> job, std::function<void()> done);
    bool isBusy() const { return busy_; }

    // The window is closing: the current wait and every later one fail at once.
    void abortWaits();
    bool isAborted() const { return aborted_.load(); }

signals:
    // The status label's text; connected: green, otherwise yellow.
    void statusChanged(const QString& text, bool connected);
    void busyChanged(bool busy);

private:
    void post(std::function<void(ReaderWorker&)> task);

    PortLister lister_;
    QString pinnedPort_;
    QStringList portList_;
    int nextPortIndex_ = 0;
    QString portName_;
    bool busy_ = false;

    std::atomic<bool> connected_{false};
    std::atomic<bool> open_{false};
    std::atomic<bool> aborted_{false};

    QThread* thread_ = nullptr;
    ReaderWorker* worker_ = nullptr;   // lives on thread_
};
