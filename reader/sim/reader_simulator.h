#pragma once
// A card reader/writer on the master side of a pseudo-terminal, speaking the
// reader's reply table. Used by the tests and by the morvanta-reader-sim tool.
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>

class QSocketNotifier;

class ReaderSimulator : public QObject {
    Q_OBJECT
public:
    enum class Fault {
        None,
        NoAnswer,        // the request is swallowed
        WrongEchoDigit,  // the answer differs from the right one in one hex digit
        SplitReply,      // the answer goes out in pieces with pauses between them
        StrayByte,       // one extra byte follows the answer
        LateReply,       // the answer comes after the reply wait has given up
        BlankFiller,     // the blank-card answer carries a non-zero filler
    };

    explicit ReaderSimulator(QObject* parent = nullptr);
    ~ReaderSimulator() override;

    bool start();                      // opens the pseudo-terminal
    QString portPath() const;          // its serial side, for the program to open

    // Card state.
    void setCardPresent(bool present);
    bool cardPresent() const;
    void setCardNumber(const QString& hex8);     // four bytes as 8 hex digits
    QString cardNumber() const;
    void setBlock(int index, const QString& hex32);
    QString block(int index) const;              // 32 hex digits
    void setBlank(bool blank);                   // a blank card answers the read with 1CEE02
    bool isBlank() const;
    void setLastWrittenSector(int sector);       // the sector the read answers from

    // A fault applies to every request whose hex text begins with requestPrefix
    // (empty: every request). setFault(Fault::None, prefix) removes it.
    void setFault(Fault fault, const QString& requestPrefix = QString());
    void clearFaults();
    void setSplitPieces(const QList<int>& pieceSizes, int pauseMs);

    // Every frame received and sent, as upper-case hex text, in order.
    QStringList receivedFrames() const;
    QStringList sentFrames() const;
    void clearLog();

signals:
    void frameReceived(const QString& hex);
    void frameSent(const QString& hex);
};
