#include "reader/reader_link.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

#include "app/app_settings.h"
#include "app/main_form.h"

namespace {
constexpr char kStartByte = char(0x1C);
constexpr char kEndByte = char(0xC1);
constexpr qint64 kReadBufferSize = 512;

bool isFrame(const char* bytes)
{
    return bytes[0] == kStartByte && bytes[kFrameLength - 1] == kEndByte;
}

QStringList machinePorts()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.append(info.portName());
    return names;
}
} // namespace

ReaderLink::ReaderLink(PortLister lister, QObject* parent)
    : QObject(parent), lister_(lister ? std::move(lister) : PortLister(machinePorts))
{
    for (int i = 0; i < kFrameLength; ++i) {
        replyBytes.append(QString());
        previousReplyBytes.append(QString());
    }
    port_ = new QSerialPort(this);
    // Connected once, before the first open; the port lives on this thread, so
    // the receive state is only ever touched here.
    connect(port_, &QSerialPort::readyRead, this, &ReaderLink::onDataReady);
    // A device that vanishes would otherwise keep signalling errors on a dead
    // descriptor; the connection flag is left as it is, as for any lost reader.
    connect(port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::ResourceError && port_->isOpen())
            port_->close();
    });
}

ReaderLink::~ReaderLink()
{
    aborted_ = true;
    emit waitsAborted();
    if (port_->isOpen())
        port_->close();
}

void ReaderLink::setPinnedPort(const QString& port)
{
    if (port == pinnedPort_)
        return;
    pinnedPort_ = port;
    // The list in hand was made for the other choice: read it again next time.
    nextPortIndex_ = portList_.size();
}

bool ReaderLink::isOpen() const { return port_->isOpen(); }

void ReaderLink::tryNextPort()
{
    // Closing the port under a running exchange would break it.
    if (busy_)
        return;
    if (port_->isOpen())
        port_->close();

    if (nextPortIndex_ == portList_.size()) {
        ReaderConnected = 0;
        portList_ = pinnedPort_.isEmpty() ? lister_() : QStringList{pinnedPort_};
        nextPortIndex_ = 0;
    }
    if (portList_.isEmpty()) {
        portName_.clear();
        return;
    }
    portName_ = portList_.at(nextPortIndex_);

    port_->setPortName(portName_);
    port_->setBaudRate(115200);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    port_->setReadBufferSize(kReadBufferSize);
    if (port_->open(QIODevice::ReadWrite))
        sendCommand(QStringLiteral("验证读写器"), kNoBlock, kNoData);   // the answer is not awaited

    ++nextPortIndex_;
}

void ReaderLink::sendCommand(const QString& name, const QString& block, const QString& data)
{
    // Reset before writing, so an immediate reply is never lost nor mixed with an old one.
    replyComplete = 0;
    receiveBuffer_.clear();
    assembledUpTo_ = 0;
    framesSinceSend_ = 0;

    const std::optional<QString> frame = composeFrame(name, block, data);
    if (!frame || !port_->isOpen())
        return;
    port_->write(hexToBytes(*frame));
    port_->flush();
}

void ReaderLink::onDataReady()
{
    const QByteArray chunk = port_->readAll();
    if (chunk.isEmpty())
        return;
    receiveBuffer_.append(chunk);
    const int framesBefore = framesSinceSend_;
    replyComplete = assembleFrames() ? 1 : 0;
    if (framesSinceSend_ != framesBefore)
        emit frameAssembled();
}

// Every whole 20-byte frame is examined in turn, aligned from the start of the
// buffer. There is no hunt for a start byte: once the alignment is broken,
// later frames fail until the next command empties the buffer.
bool ReaderLink::assembleFrames()
{
    while (receiveBuffer_.size() - assembledUpTo_ >= kFrameLength) {
        const char* frame = receiveBuffer_.constData() + assembledUpTo_;
        assembledUpTo_ += kFrameLength;
        if (!isFrame(frame))
            continue;
        const QByteArray bytes(frame, kFrameLength);
        for (int i = 0; i < kFrameLength; ++i) {
            previousReplyBytes[i] = replyBytes[i];
            replyBytes[i] = bytesToHex(bytes.mid(i, 1));
        }
        ++framesSinceSend_;
        if (bytes[1] == char(0xEF) && bytes[2] == char(0x01))
            ReaderConnected = 1;
    }
    const int n = receiveBuffer_.size();
    return n > 0 && n % kFrameLength == 0 && isFrame(receiveBuffer_.constData() + n - kFrameLength);
}

bool ReaderLink::waitUntil(const std::function<bool()>& done)
{
    if (aborted_)
        return false;
    if (done())
        return true;

    QPointer<ReaderLink> self(this);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    bool met = false;
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &ReaderLink::frameAssembled, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        }
    });
    connect(this, &ReaderLink::waitsAborted, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    limit.start(kReplyWaitMs);
    // An application quit ends this loop as well and stays in force for the
    // outer loop; it is then simply not a success.
    loop.exec();
    if (!self)
        return false;   // the window and its link went away during the wait
    return met && !aborted_;
}

bool ReaderLink::waitReply(const QString& prefix1, const QString& prefix2, const QString& prefix3)
{
    if (aborted_)
        return false;
    if (replyComplete == 0 && !waitUntil([this] { return replyComplete == 1; }))
        return false;
    if (prefix1.isEmpty())
        return true;
    // The reply is judged by the start of everything received since the command.
    const QString received = bytesToHex(receiveBuffer_);
    return received.startsWith(prefix1)
        || (!prefix2.isEmpty() && received.startsWith(prefix2))
        || (!prefix3.isEmpty() && received.startsWith(prefix3));
}

bool ReaderLink::waitFrames(int count)
{
    return waitUntil([this, count] { return framesSinceSend_ >= count; });
}

void ReaderLink::abortWaits()
{
    aborted_ = true;
    emit waitsAborted();
}

// ---------------------------------------------------------------------------
// The window's side of the link: the attempt, the poll tick and the label.

void MainForm::tryNextPort()
{
    // Read at every attempt, so a port named while the program runs takes effect.
    reader().setPinnedPort(settings().read(QStringLiteral("读写器串口"), QString()).trimmed());
    reader().tryNextPort();
}

namespace {
void paintStatus(QLabel* label, const QString& text, const QColor& background)
{
    label->setText(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, background);
    label->setPalette(palette);
}
} // namespace

void MainForm::onReaderPollTick()
{
    if (!ReaderStatusLabel)
        return;
    if (reader().ReaderConnected == 1) {
        paintStatus(ReaderStatusLabel, reader().portName() + QStringLiteral("已连接！"),
                    QColor(0, 255, 0));
    } else if (!reader().isBusy()) {
        tryNextPort();
        paintStatus(ReaderStatusLabel, QStringLiteral("验证") + reader().portName(),
                    QColor(255, 255, 0));
    }
    ReaderStatusLabel->update();
}

void MainForm::onStatusLabelPressed(QObject* sender)
{
    if (sender == ReaderStatusLabel)
        reader().ReaderConnected = 0;
}
