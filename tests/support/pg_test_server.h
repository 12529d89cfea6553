#pragma once
// The test run's PostgreSQL server, started once for the whole run by the
// pg_cluster fixture (support/pg_cluster.sh); the file its connection string
// is in comes in MORVANTA_TEST_PG_STATE. Each test works in a database of its own.
#include <QString>
#include <QStringList>

class PgTestDatabase {
public:
    // Creates an empty database with a name no other test uses.
    PgTestDatabase();
    // Drops the database, closing whatever still uses it.
    ~PgTestDatabase();
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;

    bool isValid() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    const QString& name() const { return name_; }
    // To this database as the server's superuser.
    QString conninfo() const;
    // To this database as the given role.
    QString conninfoAs(const QString& user) const;

    // The server as a whole, as the superuser, to the database "postgres".
    static QString serverConninfo(QString* error = nullptr);

private:
    QString name_;
    QString error_;
};
