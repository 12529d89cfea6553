#include "reader/reader_session.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>
#include <algorithm>

namespace {
constexpr char kStartByte = char(0x1C);
constexpr char kEndByte = char(0xC1);
// How long one blocking wait may last before the abort flag is looked at again.
constexpr int kWaitSliceMs = 25;

bool isFrame(const char* bytes)
{
    return bytes[0] == kStartByte && bytes[kFrameLength - 1] == kEndByte;
}
} // namespace

ReaderSession::ReaderSession(QSerialPort& port, const std::atomic<bool>& aborted)
    : port_(port), aborted_(aborted), reply_(kFrameLength, '\0'), previousReply_(kFrameLength, '\0')
{
}

bool ReaderSession::isOpen() const { return port_.isOpen(); }

void ReaderSession::sendCommand(const QString& name, quint8 block, const QByteArray& data)
{
    replyComplete_ = false;
    buffer_.clear();
    assembledUpTo_ = 0;
    framesSinceSend_ = 0;

    // Once the window is closing, nothing more goes to the card.
    const std::optional<QByteArray> frame = composeFrame(name, block, data);
    if (!frame || !port_.isOpen() || aborted_.load())
        return;
    port_.write(*frame);
    port_.flush();
}

void ReaderSession::receive(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    buffer_.append(chunk);
    assembleFrames();
    const int n = int(buffer_.size());
    replyComplete_ = n > 0 && n % kFrameLength == 0 && isFrame(buffer_.constData() + n - kFrameLength);
    if (!awaiting_)
        boundIdleBuffer();
}

// Every whole 20-byte frame is examined in turn, aligned from the start of the
// buffer. There is no hunt for a start byte: once the alignment is broken,
// later frames fail until the next command empties the buffer.
void ReaderSession::assembleFrames()
{
    while (buffer_.size() - assembledUpTo_ >= kFrameLength) {
        const char* frame = buffer_.constData() + assembledUpTo_;
        assembledUpTo_ += kFrameLength;
        if (!isFrame(frame))
            continue;
        previousReply_ = reply_;
        reply_ = QByteArray(frame, kFrameLength);
        ++framesSinceSend_;
        if (reply_.at(1) == char(0xEF) && reply_.at(2) == char(0x01) && verified_)
            verified_();
    }
}

// Line noise between operations must not grow the buffer without end. Whole
// examined frames are dropped from the front, so the alignment stays as it was.
void ReaderSession::boundIdleBuffer()
{
    const int excess = int(buffer_.size()) - kIdleReceiveLimit;
    if (excess <= 0)
        return;
    const int drop = std::min(assembledUpTo_, (excess + kFrameLength - 1) / kFrameLength * kFrameLength);
    if (drop <= 0)
        return;
    buffer_.remove(0, drop);
    assembledUpTo_ -= drop;
}

void ReaderSession::setAwaiting(bool awaiting)
{
    awaiting_ = awaiting;
    if (!awaiting_)
        boundIdleBuffer();
}

bool ReaderSession::waitUntil(const std::function<bool()>& done, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!aborted_.load()) {
        if (done())
            return true;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        const int slice = int(std::min<qint64>(left, kWaitSliceMs));
        // The port's readyRead reaches receive() from inside this wait.
        if (port_.isOpen())
            port_.waitForReadyRead(slice);
        else
            QThread::msleep(ulong(slice));
    }
    return false;
}

bool ReaderSession::waitReply(std::initializer_list<QByteArray> prefixes, int limitMs)
{
    if (aborted_.load())
        return false;
    if (!replyComplete_ && !waitUntil([this] { return replyComplete_; }, limitMs))
        return false;
    if (prefixes.size() == 0)
        return true;
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [this](const QByteArray& prefix) { return buffer_.startsWith(prefix); });
}

bool ReaderSession::waitFrames(int count)
{
    if (aborted_.load())
        return false;
    return waitUntil([this, count] { return framesSinceSend_ >= count; });
}

void ReaderSession::pause(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!aborted_.load()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return;
        QThread::msleep(ulong(std::min<qint64>(left, kWaitSliceMs)));
    }
}
