#include "reader/reader_station.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QFile>
#include <QThread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "reader/reader_session.h"
#include "reader/reader_worker.h"

namespace {
constexpr qint64 kReadBufferSize = 512;

QStringList machinePorts()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.append(info.portName());
    return names;
}
} // namespace

QString serialPortLocation(const QString& portName)
{
#ifdef Q_OS_UNIX
    // As QSerialPort resolves a bare name.
    if (!portName.isEmpty() && !portName.startsWith(QLatin1Char('/'))
        && !portName.startsWith(QLatin1String("./")) && !portName.startsWith(QLatin1String("../")))
        return QStringLiteral("/dev/") + portName;
#endif
    return portName;
}

QString portOpenFailureText(const QString& location, int error, const QString& qtText,
                            bool deniedToUser)
{
#ifdef Q_OS_UNIX
    // The serial devices belong to the group dialout on Debian. Qt also calls
    // a port locked by another program a permission error: that one keeps Qt's words.
    if (error == QSerialPort::PermissionError && deniedToUser)
        return QStringLiteral("无权限打开串口 %1: 请将用户加入 dialout 组").arg(location);
#else
    Q_UNUSED(deniedToUser);
#endif
    QString reason = qtText;
    if (reason.isEmpty() || reason == QLatin1String("Unknown error"))
        reason = QStringLiteral("错误 %1").arg(error);
    return QStringLiteral("无法打开串口 %1: %2").arg(location, reason);
}

namespace {
// Whether the device's permissions refuse this process read and write, as
// the open itself sees them (effective ids).
bool deviceDeniedToUser(const QString& location)
{
#ifdef Q_OS_UNIX
    return ::faccessat(AT_FDCWD, QFile::encodeName(location).constData(), R_OK | W_OK, AT_EACCESS) != 0
           && errno == EACCES;
#else
    Q_UNUSED(location);
    return false;
#endif
}
} // namespace

// ---------------------------------------------------------------------------
// The reader's thread

ReaderWorker::ReaderWorker(std::atomic<bool>& connected, std::atomic<bool>& open,
                           const std::atomic<bool>& aborted)
    : connected_(connected), open_(open)
{
    port_ = new QSerialPort(this);
    session_ = std::make_unique<ReaderSession>(*port_, aborted);
    session_->setVerifiedHandler([this] { connected_.store(true); });
    connect(port_, &QSerialPort::readyRead, this, &ReaderWorker::onDataReady);
    connect(port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onError(int(error)); });
}

ReaderWorker::~ReaderWorker() { closePort(); }

void ReaderWorker::openPort(const QString& name, quint64 attempt)
{
    closePort();
    port_->setPortName(name);
    port_->setBaudRate(115200);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    port_->setReadBufferSize(kReadBufferSize);
    if (port_->open(QIODevice::ReadWrite)) {
        open_.store(true);
        emit portOpened(attempt, QString());
        session_->sendCommand(QStringLiteral("验证读写器"));   // the answer is not awaited
    } else {
        const QString location = serialPortLocation(name);
        emit portOpened(attempt, portOpenFailureText(location, int(port_->error()), port_->errorString(),
                                                     deviceDeniedToUser(location)));
    }
}

void ReaderWorker::closePort()
{
    if (port_->isOpen())
        port_->close();
    open_.store(false);
}

void ReaderWorker::onDataReady()
{
    session_->receive(port_->readAll());
}

// A device that is pulled out or a line that closes ends the connection; the
// port is closed so that Qt stops signalling on a dead descriptor. A wait that
// merely runs out is no such error.
void ReaderWorker::onError(int error)
{
    const auto e = QSerialPort::SerialPortError(error);
    if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError || !port_->isOpen())
        return;
    if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError || e == QSerialPort::WriteError
        || e == QSerialPort::PermissionError || e == QSerialPort::DeviceNotFoundError) {
        closePort();
        connected_.store(false);
    }
}

// ---------------------------------------------------------------------------
// The window's thread

ReaderStation::ReaderStation(PortLister lister, QObject* parent)
    : QObject(parent), lister_(lister ? std::move(lister) : PortLister(machinePorts))
{
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("reader"));
    worker_ = new ReaderWorker(connected_, open_, aborted_);
    worker_->moveToThread(thread_);
    connect(worker_, &ReaderWorker::portOpened, this, &ReaderStation::onPortOpened);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
}

ReaderStation::~ReaderStation()
{
    abortWaits();
    // The worker closes its port on its own thread before that thread ends.
    post([](ReaderWorker& w) { w.closePort(); });
    thread_->quit();
    thread_->wait();
}

void ReaderStation::post(std::function<void(ReaderWorker&)> task)
{
    ReaderWorker* worker = worker_;
    QMetaObject::invokeMethod(worker_, [worker, task = std::move(task)] { task(*worker); },
                              Qt::QueuedConnection);
}

void ReaderStation::setPinnedPort(const QString& port)
{
    if (port == pinnedPort_)
        return;
    pinnedPort_ = port;
    // The list in hand was made for the other choice: read it again next time.
    nextPortIndex_ = int(portList_.size());
}

void ReaderStation::tryNextPort()
{
    // Closing the port under a running exchange would break it.
    if (busy_)
        return;
    if (nextPortIndex_ == portList_.size()) {
        connected_.store(false);
        portList_ = pinnedPort_.isEmpty() ? lister_() : QStringList{pinnedPort_};
        nextPortIndex_ = 0;
    }
    if (portList_.isEmpty()) {
        portName_.clear();
        post([](ReaderWorker& w) { w.closePort(); });
        return;
    }
    portName_ = portList_.at(nextPortIndex_);
    // Known to be closed from now on; the worker says when it opened.
    open_.store(false);
    post([name = portName_, attempt = ++attempt_](ReaderWorker& w) { w.openPort(name, attempt); });
    ++nextPortIndex_;
}

void ReaderStation::pollTick()
{
    if (connected_.load()) {
        emit statusChanged(portName_ + QStringLiteral("已连接！"), true);
    } else if (!busy_) {
        tryNextPort();
        emit statusChanged(searchingText(), false);
    }
}

QString ReaderStation::searchingText() const
{
    // A port that failed to open keeps its reason up while it is tried again,
    // so the label does not flicker back to "验证".
    return openFailures_.value(portName_, QStringLiteral("验证") + portName_);
}

void ReaderStation::onPortOpened(quint64 attempt, const QString& reason)
{
    if (attempt != attempt_)
        return;   // an earlier port's outcome, already passed by
    const QString before = searchingText();
    if (reason.isEmpty())
        openFailures_.remove(portName_);
    else
        openFailures_.insert(portName_, reason);
    if (!connected_.load() && !busy_ && searchingText() != before)
        emit statusChanged(searchingText(), false);
}

void ReaderStation::forgetConnection()
{
    connected_.store(false);
}

bool ReaderStation::run(std::function<void(ReaderSession&)> job, std::function<void()> done)
{
    if (busy_ || aborted_.load())
        return false;
    busy_ = true;
    emit busyChanged(true);
    auto finished = [this, done = std::move(done)] {
        busy_ = false;
        emit busyChanged(false);
        if (done)
            done();
    };
    post([this, job = std::move(job), finished = std::move(finished)](ReaderWorker& w) {
        ReaderSession& session = w.session();
        session.setAwaiting(true);
        job(session);
        session.setAwaiting(false);
        // Back on the window's thread; dropped if the station is gone by then.
        QMetaObject::invokeMethod(this, finished, Qt::QueuedConnection);
    });
    return true;
}

void ReaderStation::abortWaits()
{
    aborted_.store(true);
}
