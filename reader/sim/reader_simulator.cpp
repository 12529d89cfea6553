#include "reader/sim/reader_simulator.h"

ReaderSimulator::ReaderSimulator(QObject* parent) : QObject(parent) {}
ReaderSimulator::~ReaderSimulator() = default;
bool ReaderSimulator::start() { return false; }
QString ReaderSimulator::portPath() const { return {}; }
void ReaderSimulator::setCardPresent(bool) {}
bool ReaderSimulator::cardPresent() const { return false; }
void ReaderSimulator::setCardNumber(const QString&) {}
QString ReaderSimulator::cardNumber() const { return {}; }
void ReaderSimulator::setBlock(int, const QString&) {}
QString ReaderSimulator::block(int) const { return {}; }
void ReaderSimulator::setBlank(bool) {}
bool ReaderSimulator::isBlank() const { return true; }
void ReaderSimulator::setLastWrittenSector(int) {}
void ReaderSimulator::setFault(Fault, const QString&) {}
void ReaderSimulator::clearFaults() {}
void ReaderSimulator::setSplitPieces(const QList<int>&, int) {}
QStringList ReaderSimulator::receivedFrames() const { return {}; }
QStringList ReaderSimulator::sentFrames() const { return {}; }
void ReaderSimulator::clearLog() {}
