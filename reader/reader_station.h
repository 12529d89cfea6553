#pragma once
// The one link to the card reader/writer. The serial port and every card
// exchange live on a thread of their own; this object, on the window's
// thread, walks the ports, keeps the connection state and the status text,
// and hands whole operations over to that thread.
#include <QHash>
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

// The status label's text for a port that could not be opened: location is
// the port's device (/dev/ttyUSB0, COM3), error a QSerialPort::SerialPortError,
// qtText the port's errorString(), and deniedToUser whether the device's own
// permissions shut this user out (rather than another program's lock).
QString portOpenFailureText(const QString& location, int error, const QString& qtText,
                            bool deniedToUser);
// The device a port name stands for: /dev/ttyUSB0 for ttyUSB0; a path or a
// Windows name stays as it is.
QString serialPortLocation(const QString& portName);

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
    // port is tried (not while an operation holds the link). Emits statusChanged:
    // "验证" and the port, or why the port could not be opened when its last
    // attempt failed. A failure is also shown as soon as it is known.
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
    void onPortOpened(quint64 attempt, const QString& reason);
    QString searchingText() const;

    PortLister lister_;
    QString pinnedPort_;
    QStringList portList_;
    int nextPortIndex_ = 0;
    QString portName_;
    quint64 attempt_ = 0;                   // the latest open sent to the worker
    QHash<QString, QString> openFailures_;  // port: why its last open failed
    bool busy_ = false;

    std::atomic<bool> connected_{false};
    std::atomic<bool> open_{false};
    std::atomic<bool> aborted_{false};

    QThread* thread_ = nullptr;
    ReaderWorker* worker_ = nullptr;   // lives on thread_
};
