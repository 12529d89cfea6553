#pragma once
// The reader's 20-byte frames: the command table, the HexText conversions and
// the assembly of received bytes into frames. No serial port and no widgets here.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

constexpr int kFrameLength = 20;
constexpr int kReplyPollCycles = 50;
constexpr int kReplyPollSleepMs = 10;
// The overall limit of one reply wait.
constexpr int kReplyWaitMs = kReplyPollCycles * kReplyPollSleepMs;

// The fill that commands without block data carry.
inline const QString kNoBlock = QStringLiteral("00");
inline const QString kNoData = QStringLiteral("01010101010101010101010101010101");

struct ReaderCommand {
    QString name;        // the key callers pass, matched exactly
    QString frameText;   // template; "{block}" and "{data}" mark the inserted texts
};

const QList<ReaderCommand>& readerCommands();

// The frame text of a named command, or nullopt when the name is not in the table.
std::optional<QString> composeFrame(const QString& name, const QString& block, const QString& data);

QByteArray hexToBytes(const QString& hex);
QString bytesToHex(const QByteArray& bytes);
