#pragma once
// The trainer's side of the reader simulator: the commands typed on its
// standard input, the log line of each frame, and the card file that keeps
// the cards across runs.
#include <QMap>
#include <QObject>
#include <QString>
#include <optional>

#include "reader/sim/reader_simulator.h"

// The name in the reader's command table that a request frame matches, or an
// empty text for a frame the table does not hold.
QString requestCommandName(const QString& request);

// One line of the frame log: "<- 写入卡片 block 09 1CCD09…C1". A sent frame is
// named by the request it answers.
QString receivedLogLine(const QString& request);
QString sentLogLine(const QString& frame, const QString& request);

// The fault switches by the names typed for them ("no-answer", …; "none").
std::optional<ReaderSimulator::Fault> faultByName(const QString& name);
QString faultName(ReaderSimulator::Fault fault);

// The commands and the fault names, one a line, for "help" and --help.
QString consoleHelp();

class SimulatorConsole : public QObject {
    Q_OBJECT
public:
    explicit SimulatorConsole(ReaderSimulator& sim, QObject* parent = nullptr);

    // Runs one typed line; returns what to show (no trailing newline, empty for a blank line).
    QString execute(const QString& line);

    // Keeps every card of the run in FILE: loads it when it exists, then writes
    // it at once and after every change of a card or of what lies on the reader.
    // A file that is not a card file is refused and left as it is.
    bool openCardFile(const QString& path, QString* error);
    bool saveCardFile(QString* error = nullptr);

    // The card with this number goes on the reader: the one kept if it was seen
    // before, else a new blank card. Returns false for a number that is not 8 hex digits.
    bool insert(const QString& number);
    void remove();
    QStringList keptCards() const;   // numbers of every card of the run, sorted

private:
    void keepCurrentCard();
    void cardMoved();
    QString describeCard() const;
    QString faultCommand(const QStringList& words);

    ReaderSimulator& sim_;
    QMap<QString, ReaderSimulator::Card> cards_;   // by number; the one on the reader too
    QString cardFile_;
};
