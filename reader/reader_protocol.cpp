#include "reader/reader_protocol.h"

const QList<ReaderCommand>& readerCommands() { static const QList<ReaderCommand> table; return table; }
std::optional<QString> composeFrame(const QString&, const QString&, const QString&) { return std::nullopt; }
QByteArray hexToBytes(const QString&) { return {}; }
QString bytesToHex(const QByteArray&) { return {}; }
