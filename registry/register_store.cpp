#include "registry/register_store.h"

RegisterResult<QList<ElevatorRecord>> RegisterStore::allElevators()
{
    RegisterResult<QList<ElevatorRecord>> result;
    result.status = listElevators([&result](const ElevatorRecord& e) {
        result.value.append(e);
        return true;
    }).status;
    if (!result.ok())
        result.value.clear();
    return result;
}
