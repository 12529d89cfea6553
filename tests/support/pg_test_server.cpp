/*
 * Finds the shared test server through the state file named in MORVANTA_TEST_PG_STATE, whose first
 * non-empty line not starting with '#' is the connection string. Each PgTestDatabase creates a
 * database of its own there and drops it in its destructor. PgOwnServer instead runs the
 * pg_cluster script with start, stop, halt and resume, keeping the script's state file in its own
 * temporary directory and reading the connection string from it after start.
 */
#include "tests/support/pg_test_server.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include "pgsql/pg_connection.h"

namespace {

QString stateFile() { return qEnvironmentVariable("MORVANTA_TEST_PG_STATE"); }

} // namespace

QString PgTestDatabase::serverConninfo(QString* error)
{
    const QString path = stateFile();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("no test server: run the test through ctest, which starts one "
                                    "(MORVANTA_TEST_PG_STATE is \"%1\")").arg(path);
        return QString();
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            return QString::fromUtf8(line);
    }
    if (error)
        *error = QStringLiteral("%1 holds no connection string").arg(path);
    return QString();
}

PgTestDatabase::PgTestDatabase()
{
    const QString server = serverConninfo(&error_);
    if (server.isEmpty())
        return;
    static QAtomicInt counter;
    // Joining process id, a per-process counter and a random number below 1000000 (e.g.
    // t_4242_0_517303) keeps names apart across parallel processes and within one; the name is
    // plain ASCII, so toLatin1 loses nothing.
    name_ = QStringLiteral("t_%1_%2_%3")
                .arg(QCoreApplication::applicationPid())
                .arg(counter.fetchAndAddRelaxed(1))
                .arg(QRandomGenerator::global()->bounded(1000000));
    pgsql::Connection admin;
    // name_ stays set even when the creation fails, so the destructor still attempts the drop.
    if (!admin.open(server) || !admin.execScript("CREATE DATABASE " + name_.toLatin1()))
        error_ = admin.error();
}

PgTestDatabase::~PgTestDatabase()
{
    if (name_.isEmpty())
        return;
    pgsql::Connection admin;
    if (admin.open(serverConninfo()))
        admin.execScript("DROP DATABASE IF EXISTS " + name_.toLatin1() + " WITH (FORCE)");
}

QString PgTestDatabase::conninfo() const
{
    return serverConninfo() + QStringLiteral(" dbname=") + name_;
}

QString PgTestDatabase::conninfoAs(const QString& user) const
{
    return conninfo() + QStringLiteral(" user=") + pgsql::quotedConninfoValue(user);
}

PgOwnServer::PgOwnServer()
{
    if (!run(QStringLiteral("start")))
        return;
    QFile state(dir_.filePath(QStringLiteral("state")));
    if (state.open(QIODevice::ReadOnly)) {
        // Unlike serverConninfo, this loop does not stop at the first match, so the last
        // non-comment line wins.
        for (const QByteArray& line : state.readAll().split('\n')) {
            if (!line.isEmpty() && !line.startsWith('#'))
                conninfo_ = QString::fromUtf8(line);
        }
    }
    if (conninfo_.isEmpty())
        error_ = QStringLiteral("the server's connection string is missing");
}

PgOwnServer::~PgOwnServer()
{
    run(QStringLiteral("stop"));
}

bool PgOwnServer::halt() { return run(QStringLiteral("halt")); }
bool PgOwnServer::resume() { return run(QStringLiteral("resume")); }

bool PgOwnServer::run(const QString& action)
{
    QProcess script;
    script.start(QStringLiteral("bash"), {QStringLiteral(MORVANTA_PG_CLUSTER_SCRIPT), action,
                                          dir_.filePath(QStringLiteral("state"))});
    // A script still running after 90 seconds, a crash or a non-zero exit all count as failure,
    // and only then is its stderr put into error_.
    const bool ok = script.waitForFinished(90000) && script.exitStatus() == QProcess::NormalExit
                    && script.exitCode() == 0;
    if (!ok)
        error_ = QStringLiteral("pg_cluster.sh %1: %2").arg(action, QString::fromLocal8Bit(script.readAllStandardError()));
    return ok;
}
