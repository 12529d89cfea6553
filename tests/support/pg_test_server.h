#pragma once
// The test run's PostgreSQL server, started once for the whole run by the
// pg_cluster fixture (support/pg_cluster.sh); the file its connection string
// is in comes in MORVANTA_TEST_PG_STATE. Each test works in a database of its own.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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

// A server of the test's own, for a test that stops it in the middle of its
// work (an immediate stop, as a crash or a pulled cable) and starts it again.
class PgOwnServer {
public:
    PgOwnServer();   // made and started
    ~PgOwnServer();  // stopped and removed
    PgOwnServer(const PgOwnServer&) = delete;
    PgOwnServer& operator=(const PgOwnServer&) = delete;

    bool isValid() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    QString conninfo() const { return conninfo_; }
    bool halt();
    bool resume();

private:
    bool run(const QString& action);
    QTemporaryDir dir_;
    QString conninfo_;
    QString error_;
};
