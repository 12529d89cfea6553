#include "reader/reader_link.h"
#include "app/main_form.h"

ReaderLink::ReaderLink(PortLister lister, QObject* parent) : QObject(parent), lister_(std::move(lister)) {}
ReaderLink::~ReaderLink() = default;
void ReaderLink::setPinnedPort(const QString& port) { pinnedPort_ = port; }
void ReaderLink::tryNextPort() {}
bool ReaderLink::isOpen() const { return false; }
void ReaderLink::sendCommand(const QString&, const QString&, const QString&) {}
bool ReaderLink::waitReply(const QString&, const QString&, const QString&) { return false; }
bool ReaderLink::waitFrames(int) { return false; }
void ReaderLink::abortWaits() { aborted_ = true; }
void ReaderLink::onDataReady() {}
bool ReaderLink::assembleFrames() { return false; }

void MainForm::tryNextPort() {}
void MainForm::onReaderPollTick() {}
void MainForm::onStatusLabelPressed(QObject*) {}
