#pragma once
// The register on a PostgreSQL server: making its tables, and bringing a
// station's kavrolin.db there.
#include <QString>
#include <QtGlobal>

namespace pgsql {
class Connection;
}
class RegisterStore;

// The schema version postgresql.sql makes.
constexpr int kServerSchemaVersion = 2;

// Runs postgresql.sql (compiled in) on the connection, as one transaction.
// Empty on success, else the server's reason.
QString initServerDatabase(pgsql::Connection& server);

struct ServerCopy {
    qint64 copied = -1;   // rows added; -1 when nothing was
    QString error;        // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Adds every elevator of the local register that the server's register does
// not hold with the same six values, in one transaction: all or none. A
// second run adds nothing.
ServerCopy copyRegisterToServer(RegisterStore& source, pgsql::Connection& server);
