#pragma once
// The register on a PostgreSQL server shared by several stations: the table
// kavrolin that registry/postgresql.sql makes. One connection serves every
// call and is made again when it broke; a change is made or a row deleted
// only while the row is still as it was shown, and an import adds each
// elevator once even when stations import the same file at the same time.
#include <QString>
#include <atomic>
#include <memory>

#include "registry/register_store.h"

namespace pgsql {
class Connection;
}

class PgRegisterStore final : public RegisterStore {
    Q_OBJECT
public:
    explicit PgRegisterStore(QString conninfo, QObject* parent = nullptr);
    ~PgRegisterStore() override;

    QString location() const override { return location_; }
    // The server process of the store's session (0 while there is none), to
    // tell the store's own notifications from other stations'. Any thread may ask.
    int sessionProcessId() const { return sessionPid_.load(); }
    ElevatorListing listElevators(const ElevatorSink& sink) override;
    RegisterResult<QList<ElevatorRecord>> findByCode(const QString& code) override;
    RegisterResult<ElevatorRecord> add(const ElevatorRecord& elevator) override;
    RegisterResult<ElevatorRecord> modify(const ElevatorRecord& shown,
                                          const ElevatorRecord& changed) override;
    RegisterStatus remove(const ElevatorRecord& shown) override;
    using RegisterStore::importMany;
    // The batches are gathered first: COPY sends them in one all-or-none transaction.
    RegisterResult<qsizetype> importMany(const ElevatorBatches& batches,
                                         const ImportProgress& progress = {}) override;

private:
    RegisterResult<qsizetype> importList(const QList<ElevatorRecord>& elevators, const ImportProgress& progress);
    // The connection, made again when there is none or it broke.
    RegisterStatus connection();
    // The failure of the last statement: Unavailable when the session is gone,
    // which is then made anew at the next call.
    RegisterStatus failure(const QString& reason);
    bool sessionGone() const;

    QString conninfo_;
    QString location_;
    std::unique_ptr<pgsql::Connection> conn_;
    std::atomic<int> sessionPid_{0};
    bool sessionLost_ = false;
};

// "database on host" from a connection string, without its password.
QString serverLocation(const QString& conninfo);
