#pragma once
// The register in one SQLite file, "kavrolin.db" with its table kavrolin, as
// older versions of the program and the sqlite3 shell read it: the store
// never changes the file's tables or columns. One connection serves every
// call; a file moved away or replaced is noticed at the next call.
#include <QByteArray>
#include <QString>
#include <optional>

#include "registry/register_store.h"

struct sqlite3;

// How long a call waits for another program's lock on the file.
constexpr int kRegisterBusyTimeoutMs = 3000;

class SqliteRegisterStore final : public RegisterStore {
    Q_OBJECT
public:
    explicit SqliteRegisterStore(QString dbPath, QObject* parent = nullptr);
    ~SqliteRegisterStore() override;

    QString location() const override { return path_; }
    ElevatorListing listElevators(const ElevatorSink& sink) override;
    RegisterResult<QList<ElevatorRecord>> findByCode(const QString& code) override;
    RegisterResult<ElevatorRecord> add(const ElevatorRecord& elevator) override;
    RegisterResult<ElevatorRecord> modify(const ElevatorRecord& shown,
                                          const ElevatorRecord& changed) override;
    RegisterStatus remove(const ElevatorRecord& shown) override;
    using RegisterStore::importMany;
    RegisterResult<qsizetype> importMany(const ElevatorBatches& batches,
                                         const ImportProgress& progress = {}) override;

private:
    // The connection to the file now at the path: the one held, or a new one
    // when there is none or its file has been moved or deleted.
    RegisterStatus connection();
    RegisterStatus failure(int rc) const;
    RegisterStatus execute(const char* sql);
    // The elevator of that id as the register holds it; nothing when there is none.
    RegisterResult<std::optional<ElevatorRecord>> elevatorById(qint64 id);
    // Compares the elevator shown with the register inside the caller's transaction.
    RegisterStatus checkShown(const ElevatorRecord& shown);

    QString path_;
    sqlite3* db_ = nullptr;
};

// Makes the register file dbPath, empty, by running the schema text. It is
// built under another name and renamed into place, so a failure or a crash
// never leaves a half-made register. False when dbPath exists already or the
// schema does not make a register the store can list.
bool createEmptyRegister(const QString& dbPath, const QByteArray& schemaSql);
