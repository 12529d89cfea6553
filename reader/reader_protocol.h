#pragma once
// The reader's 20-byte frames: the command table and the hex conversions used
// where a person reads a frame. No serial port and no widgets here.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "common/hex_text.h"

constexpr int kFrameLength = 20;
constexpr int kReplyPollCycles = 50;
constexpr int kReplyPollSleepMs = 10;
// The overall limit of one reply wait.
constexpr int kReplyWaitMs = kReplyPollCycles * kReplyPollSleepMs;

// The fill that commands without block data carry.
constexpr quint8 kNoBlock = 0x00;
inline const QByteArray kNoData = QByteArray(16, char(0x01));

struct ReaderCommand {
    QString name;        // the key callers pass, matched exactly
    QString frameText;   // template in hex; "{block}" and "{data}" mark the inserted bytes
};

const QList<ReaderCommand>& readerCommands();

// The frame of a named command, or nullopt when the name is not in the table.
std::optional<QByteArray> composeFrame(const QString& name, quint8 block = kNoBlock,
                                       const QByteArray& data = kNoData);
// The name of the command a frame carries (the block's own table entry for a
// write or a read of one block), or nothing when no entry fits.
std::optional<QString> commandNameOf(const QByteArray& frame);
