#pragma once
// The reader thread's object: it owns the serial port and the session.
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "reader/reader_session.h"

class QSerialPort;

class ReaderWorker : public QObject {
    Q_OBJECT
public:
    ReaderWorker(std::atomic<bool>& connected, std::atomic<bool>& open, const std::atomic<bool>& aborted);
    ~ReaderWorker() override;

    // Called on the reader's thread only.
    // Closes the old port, opens this one and sends the verify command;
    // attempt numbers the try for portOpened.
    void openPort(const QString& name, quint64 attempt = 0);
    void closePort();
    ReaderSession& session() { return *session_; }

signals:
    // The outcome of an openPort: reason is empty when the port opened,
    // otherwise the status label's text for the failure.
    void portOpened(quint64 attempt, const QString& reason);

private:
    void onDataReady();
    void onError(int error);

    std::atomic<bool>& connected_;
    std::atomic<bool>& open_;
    QSerialPort* port_ = nullptr;
    std::unique_ptr<ReaderSession> session_;
};
