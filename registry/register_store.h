#pragma once
// The elevator register as the rest of the program uses it: elevators go in
// and come out as values, and every call says whether it worked and, when
// not, why. A backend (the SQLite file beside the program) implements it;
// nothing outside its own files knows its language or its types.
//
// The calls block until the backend has answered, so the window makes them on
// a storage thread (common/storage_thread.h), never on its own. One object is
// used by one thread at a time.
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "registry/elevator_record.h"

struct RegisterStatus {
    enum class Outcome {
        Ok,
        Unavailable,   // the register cannot be reached: no file, no server
        Failed,        // the register refused the call; nothing was changed
        Stale,         // the elevator is no longer as it was shown: changed or deleted by someone else
        Cancelled,     // the caller stopped the call before anything was kept
    };
    Outcome outcome = Outcome::Ok;
    QString reason;   // the backend's own words for a failure; empty when Ok

    bool ok() const { return outcome == Outcome::Ok; }
    static RegisterStatus failure(Outcome outcome, QString reason)
    {
        return RegisterStatus{outcome, std::move(reason)};
    }
};

template <class T>
struct RegisterResult {
    RegisterStatus status;
    T value{};
    bool ok() const { return status.ok(); }
};

struct ElevatorListing {
    RegisterStatus status;
    // The elevators came in ascending (sequence, id): the place of another
    // elevator in the list follows from its values. False when the register
    // holds sequence values that are no plain numbers (written by another
    // program), which only the register itself can order.
    bool sequenceOrder = true;
};

class RegisterStore : public QObject {
    Q_OBJECT
public:
    // Receives elevators one at a time; false stops the listing early (not a failure).
    using ElevatorSink = std::function<bool(const ElevatorRecord&)>;
    // Hands out the elevators to import a batch at a time, in order; an empty
    // batch ends them. A file is read this way, never held whole.
    using ElevatorBatches = std::function<QList<ElevatorRecord>()>;
    // Told how many elevators are in so far; false stops the import, and
    // nothing of it is kept.
    using ImportProgress = std::function<bool(qsizetype stored)>;

    explicit RegisterStore(QObject* parent = nullptr) : QObject(parent) {}

    // Where the register is, for messages: a file's path or a server's name.
    // It never changes, so any thread may ask.
    virtual QString location() const = 0;

    // Every elevator in the list's order: by sequence number, equal numbers by id.
    virtual ElevatorListing listElevators(const ElevatorSink& sink) = 0;
    // The elevators carrying the code, in the list's order.
    virtual RegisterResult<QList<ElevatorRecord>> findByCode(const QString& code) = 0;

    // Stores a new elevator (its id is not used) and gives it back as the
    // register now holds it, with its id.
    virtual RegisterResult<ElevatorRecord> add(const ElevatorRecord& elevator) = 0;
    // Changes the elevator shown (its id names it) to the values of changed.
    // Stale, and nothing changed, when the register no longer holds it as
    // shown: every value is compared, so nobody's change is overwritten
    // unseen. Gives the elevator back as the register now holds it.
    virtual RegisterResult<ElevatorRecord> modify(const ElevatorRecord& shown,
                                                  const ElevatorRecord& changed) = 0;
    // Deletes the elevator shown; Stale, and nothing deleted, as for modify.
    virtual RegisterStatus remove(const ElevatorRecord& shown) = 0;

    // Stores every elevator the batches hand out, or none. progress is called
    // before the first, as the rows go in and once more before they are kept;
    // its false cancels the import (Cancelled). The value is the number stored.
    virtual RegisterResult<qsizetype> importMany(const ElevatorBatches& batches,
                                                 const ImportProgress& progress = {}) = 0;
    // The same for elevators in hand.
    RegisterResult<qsizetype> importMany(const QList<ElevatorRecord>& elevators,
                                         const ImportProgress& progress = {});

    // Every elevator in the list's order, for an export file. A backend with a
    // faster way out than its listing gives it here.
    virtual RegisterStatus exportRows(const ElevatorSink& sink) { return listElevators(sink).status; }

    // The whole listing as a list.
    RegisterResult<QList<ElevatorRecord>> allElevators();

signals:
    // The register's elevators changed through this store: after every add,
    // modify, delete and import that kept something. A backend that learns of
    // other programs' changes (a server's notifications) emits it for those too.
    void changed();
};

// The register kept in the data folder (a path ending with "/").
std::unique_ptr<RegisterStore> openRegisterStore(const QString& dataFolder);
// The register on the server the connection string names; an empty string:
// the one kept in the data folder. Nothing is connected until the first call.
std::unique_ptr<RegisterStore> openRegisterStore(const QString& dataFolder, const QString& conninfo);
