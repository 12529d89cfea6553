/*
 * Builds the list forms of listing and importing on top of each backend's own virtual calls.
 */
#include "registry/register_store.h"

RegisterResult<QList<ElevatorRecord>> RegisterStore::allElevators()
{
    RegisterResult<QList<ElevatorRecord>> result;
    // A failed listing drops what was gathered, so a failure never comes with a partial list.
    result.status = listElevators([&result](const ElevatorRecord& e) {
        result.value.append(e);
        return true;
    }).status;
    if (!result.ok())
        result.value.clear();
    return result;
}

RegisterResult<qsizetype> RegisterStore::importMany(const QList<ElevatorRecord>& elevators,
                                                    const ImportProgress& progress)
{
    bool handedOut = false;
    return importMany(
        [&elevators, &handedOut]() {
            if (handedOut)
                return QList<ElevatorRecord>();
            handedOut = true;
            return elevators;
        },
        progress);
}
