#pragma once
// A card reader/writer on the master side of a pseudo-terminal, speaking the
// reader's reply table. Used by the tests and by the morvanta-reader-sim tool.
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPair>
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
        WrongEchoDigit,  // the answer differs from the right one in one hex digit:
                         // a write echo in its last data digit, any other answer
                         // in its class byte (so no accepted prefix matches)
        SplitReply,      // the answer goes out in pieces with pauses between them
        StrayByte,       // one extra byte follows the answer
        LateReply,       // the answer comes after the reply wait has given up
        BlankFiller,     // the blank-card answer carries a non-zero filler (FF)
    };

    // Everything a card holds. A new card is blank, with every block zero.
    struct Card {
        QString number;                   // 8 hex digits
        std::array<QString, 64> blocks;   // 32 hex digits each
        bool blank = true;
        int lastSector = 0;
        explicit Card(const QString& number = QStringLiteral("1A2B3C4D"));
    };

    explicit ReaderSimulator(QObject* parent = nullptr);
    ~ReaderSimulator() override;

    bool start();                      // opens the pseudo-terminal
    void stop();                       // closes it: the reader is unplugged
    QString portPath() const;          // its serial side, for the program to open

    // Card state. A new simulator holds a blank card with number 1A2B3C4D.
    void setCardPresent(bool present);
    bool cardPresent() const;
    void setCardNumber(const QString& hex8);     // four bytes as 8 hex digits
    QString cardNumber() const;
    // Sets one of the 64 blocks as stored; the blank flag is left as it is.
    void setBlock(int index, const QString& hex32);
    QString block(int index) const;              // 32 hex digits
    void setBlank(bool blank);                   // a blank card answers the read with 1CEE02
    bool isBlank() const;
    void setLastWrittenSector(int sector);       // the sector the read answers from
    int lastWrittenSector() const;
    // The whole card at once; whether it lies on the reader is left as it is.
    Card card() const;
    void setCard(const Card& card);

    // A fault applies to every request whose hex text begins with requestPrefix
    // (empty: every request). setFault(Fault::None, prefix) removes it.
    void setFault(Fault fault, const QString& requestPrefix = QString());
    void clearFaults();
    QList<QPair<QString, Fault>> faults() const;   // (request prefix, fault), in the order set
    // SplitReply: the answer's bytes go out in pieces of these sizes in turn
    // (what is left after the last size goes as one more piece), pauseMs apart.
    void setSplitPieces(const QList<int>& pieceSizes, int pauseMs);
    // LateReply: how long the answer is held back (default 700 ms).
    void setLateReplyMs(int ms);

    // Writes bytes to the program as they are, outside the reply table.
    void sendRaw(const QByteArray& bytes);

    // Every frame received and sent, as upper-case hex text, in order.
    QStringList receivedFrames() const;
    QStringList sentFrames() const;
    void clearLog();

signals:
    void frameReceived(const QString& hex);
    void frameSent(const QString& hex, const QString& request);   // request: what it answers
    void cardChanged();   // a write or a clear from the program changed the blocks

private:
    void onReadable();
    void handleFrame(const QByteArray& frame);
    QStringList answerTo(const QString& request);
    Fault faultFor(const QString& request) const;
    void sendAnswer(const QString& request, const QStringList& frames, Fault fault);
    void writeBytes(const QByteArray& bytes);

    int masterFd_ = -1;
    int slaveFd_ = -1;    // held open so the line never hangs up between the program's opens
    QString portPath_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray inBuffer_;

    bool cardPresent_ = true;
    QString cardNumber_ = QStringLiteral("1A2B3C4D");
    std::array<QString, 64> blocks_;
    bool blank_ = true;
    int lastSector_ = 0;

    QList<QPair<QString, Fault>> faults_;
    QList<int> splitPieces_{7, 13};
    int splitPauseMs_ = 30;
    int lateReplyMs_ = 700;

    QStringList received_;
    QStringList sent_;
};
