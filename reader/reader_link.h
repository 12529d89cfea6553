#pragma once
// The one link to the card reader/writer: the serial port, the walk over the
// ports, the connection flag and the command/reply exchange.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "reader/reader_protocol.h"

class QSerialPort;

constexpr int kReaderPollIntervalMs = 2000;

class ReaderLink : public QObject {
    Q_OBJECT
public:
    using PortLister = std::function<QStringList()>;

    // lister: the machine's serial ports in the platform's order; null: QSerialPortInfo.
    explicit ReaderLink(PortLister lister = {}, QObject* parent = nullptr);
    ~ReaderLink() override;

    // A port named here is the only one the walk tries; empty: walk every listed port.
    void setPinnedPort(const QString& port);

    // --- discovery ---
    void tryNextPort();                 // one connection attempt
    int ReaderConnected = 0;            // 1 once a verify answer arrived
    QString portName() const { return portName_; }
    int nextPortIndex() const { return nextPortIndex_; }
    bool isOpen() const;

    // --- exchange ---
    void sendCommand(const QString& name, const QString& block = kNoBlock,
                     const QString& data = kNoData);
    bool waitReply(const QString& prefix1, const QString& prefix2 = QString(),
                   const QString& prefix3 = QString());
    // Waits, within the same overall limit, until at least `count` valid frames
    // have been assembled since the last sendCommand (the read answers with two).
    bool waitFrames(int count);

    QStringList replyBytes;             // latest valid frame, 20 HexText items
    QStringList previousReplyBytes;     // the valid frame before it
    int replyComplete = 0;
    QByteArray receiveBuffer() const { return receiveBuffer_; }
    int framesSinceSend() const { return framesSinceSend_; }

    // A card operation holds the link for its whole run: a second one cannot
    // start, and the poll tick leaves the port alone meanwhile.
    bool isBusy() const { return busy_; }
    class BusyScope {
    public:
        explicit BusyScope(ReaderLink& link) : link_(link) { link_.busy_ = true; }
        ~BusyScope() { link_.busy_ = false; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;
    private:
        ReaderLink& link_;
    };

    // The window is closing: the current wait and every later one fail at once.
    void abortWaits();
    bool isAborted() const { return aborted_; }

signals:
    void frameAssembled();
    void waitsAborted();

private slots:
    void onDataReady();

private:
    bool assembleFrames();
    // Runs the window's events until done() holds, the limit passes, the link
    // is aborted or the application quits; true only when done() held.
    bool waitUntil(const std::function<bool()>& done);

    PortLister lister_;
    QString pinnedPort_;
    QSerialPort* port_ = nullptr;
    QStringList portList_;
    int nextPortIndex_ = 0;
    QString portName_;
    QByteArray receiveBuffer_;
    int assembledUpTo_ = 0;
    int framesSinceSend_ = 0;
    bool busy_ = false;
    bool aborted_ = false;
};
