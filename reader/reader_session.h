#pragma once
// One exchange with the reader at a time, on the reader's own thread: plain
// sequential code whose waits block that thread and never the window's.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <initializer_list>

#include "reader/reader_protocol.h"

class QSerialPort;

// While no reply is awaited, at most this much of what the line sends is kept.
constexpr int kIdleReceiveLimit = 4096;

class ReaderSession {
public:
    ReaderSession(QSerialPort& port, const std::atomic<bool>& aborted);

    // Sends a command of the table; the reply state is reset first, so an
    // immediate reply is never lost nor mixed with an old one. Nothing is
    // sent once the waits were aborted.
    void sendCommand(const QString& name, quint8 block = kNoBlock, const QByteArray& data = kNoData);
    // Waits until everything received since the command ends in a complete
    // frame, then judges it by its start: true when it begins with one of the
    // prefixes (no prefix: any complete reply). The overall limit is kReplyWaitMs.
    bool waitReply(std::initializer_list<QByteArray> prefixes = {}, int limitMs = kReplyWaitMs);
    // Waits, within the same overall limit, until at least `count` valid frames
    // have been assembled since the last command.
    bool waitFrames(int count);
    // Sleeps on the reader's thread; an abort cuts it short.
    void pause(int ms);

    bool isOpen() const;
    bool isAborted() const { return aborted_.load(); }

    QByteArray reply() const { return reply_; }                  // latest valid frame
    // The index-th frame received since the command, the one a prefix was
    // judged on first: a stray frame arriving after it never takes its place.
    QByteArray receivedFrame(int index) const { return buffer_.mid(index * kFrameLength, kFrameLength); }
    QByteArray previousReply() const { return previousReply_; }  // the valid frame before it
    bool replyComplete() const { return replyComplete_; }
    int framesSinceSend() const { return framesSinceSend_; }
    QByteArray receiveBuffer() const { return buffer_; }

    // --- the reader thread's side ---
    // Every chunk the port delivers; `verified` runs when a verify answer is assembled.
    void receive(const QByteArray& chunk);
    void setVerifiedHandler(std::function<void()> handler) { verified_ = std::move(handler); }
    // Whether an operation is waiting for replies: outside one the buffer is bounded.
    void setAwaiting(bool awaiting);

private:
    bool waitUntil(const std::function<bool()>& done, int limitMs = kReplyWaitMs);
    void assembleFrames();
    void boundIdleBuffer();

    QSerialPort& port_;
    const std::atomic<bool>& aborted_;
    std::function<void()> verified_;
    QByteArray buffer_;
    int assembledUpTo_ = 0;
    int framesSinceSend_ = 0;
    bool replyComplete_ = false;
    bool awaiting_ = false;
    QByteArray reply_;
    QByteArray previousReply_;
};
