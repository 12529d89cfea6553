#include "registry/elevator_store.h"

QString listAllSql() { return {}; }
QString findByCodeSql() { return {}; }
QString insertSql() { return {}; }
QString updateSql() { return {}; }
QString deleteSql() { return {}; }

ElevatorStore::ElevatorStore(QString) {}
ElevatorStore::~ElevatorStore() = default;
QString ElevatorStore::databasePath() const { return {}; }
bool ElevatorStore::runStatement(const QString&, const QVariantList&) { return false; }
int ElevatorStore::executeDirect(const QString&, const QVariantList&) { return -100; }
bool ElevatorStore::nextRow() { return false; }
int ElevatorStore::columnInt(int) const { return 0; }
QString ElevatorStore::columnText(int) const { return {}; }
void ElevatorStore::finishQuery() {}
