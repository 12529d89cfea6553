#include "registry/pg_register.h"

#include <QFile>
#include <algorithm>

#include "pgsql/pg_connection.h"
#include "registry/register_store.h"

static void initRegistryResources() { Q_INIT_RESOURCE(postgresql); }

namespace {

QByteArray serverSchema()
{
    initRegistryResources();
    QFile file(QStringLiteral(":/registry/postgresql.sql"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString initServerDatabase(pgsql::Connection& server)
{
    const QByteArray schema = serverSchema();
    if (schema.isEmpty())
        return QStringLiteral("the schema is missing from the program");
    if (!server.execScript(schema))
        return server.error();
    return QString();
}

ServerCopy copyRegisterToServer(RegisterStore& source, pgsql::Connection& server)
{
    ServerCopy result;
    // Read first: the server's lock is held only while the rows travel.
    QList<ElevatorRecord> elevators;
    const RegisterStatus read = source.exportRows([&elevators](const ElevatorRecord& e) {
        elevators.append(e);
        return true;
    });
    if (!read.ok()) {
        result.error = QStringLiteral("%1: %2").arg(source.location(), read.reason);
        return result;
    }
    // In the order they were added here, so the server numbers them alike.
    std::sort(elevators.begin(), elevators.end(),
              [](const ElevatorRecord& a, const ElevatorRecord& b) { return a.id < b.id; });
    QByteArray rows;
    qint64 ord = 0;
    for (const ElevatorRecord& e : std::as_const(elevators)) {
        pgsql::appendCopyField(rows, ++ord);
        for (const QVariant& value : {QVariant(e.building), QVariant(e.unit), QVariant(e.name), QVariant(e.code),
                                      QVariant(e.sequence), QVariant(e.floors)}) {
            rows.append('\t');
            pgsql::appendCopyField(rows, value);
        }
        rows.append('\n');
    }

    pgsql::Transaction tx(server);
    if (!tx.started()) {
        result.error = server.error();
        return result;
    }
    // Stations adding the same elevators at the same time wait for each other
    // here, so each elevator is added once.
    const bool prepared =
        server.exec(QStringLiteral("LOCK TABLE kavrolin IN SHARE ROW EXCLUSIVE MODE")).ok()
        && server.exec(QStringLiteral(
               "CREATE TEMP TABLE copied_kavrolin (ord bigint, lh text, dy text, dtmc text, dtm text,"
               " \"by\" bigint, yxlc text) ON COMMIT DROP")).ok();
    if (!prepared) {
        result.error = server.error();
        return result;
    }
    bool sent = false;
    const qint64 received = server.copyIn(QStringLiteral("COPY copied_kavrolin FROM STDIN"),
                                          [&](QByteArray& chunk) {
                                              if (!sent)
                                                  chunk = rows;
                                              sent = true;
                                              return false;
                                          });
    if (received < 0) {
        result.error = server.error();
        return result;
    }
    // The planner learns the rows' number, to match them by hashing.
    server.exec(QStringLiteral("ANALYZE copied_kavrolin"));
    const pgsql::Result added = server.exec(QStringLiteral(
        "INSERT INTO kavrolin (lh, dy, dtmc, dtm, \"by\", yxlc)"
        " SELECT c.lh, c.dy, c.dtmc, c.dtm, c.\"by\", c.yxlc FROM copied_kavrolin c"
        // Equalities of plain values, so the server can match the rows by
        // hashing them; a NULL counts as the empty text or 0.
        " WHERE NOT EXISTS (SELECT 1 FROM kavrolin k WHERE coalesce(k.dtm, '') = coalesce(c.dtm, '')"
        "   AND coalesce(k.lh, '') = coalesce(c.lh, '') AND coalesce(k.dy, '') = coalesce(c.dy, '')"
        "   AND coalesce(k.dtmc, '') = coalesce(c.dtmc, '') AND coalesce(k.\"by\", 0) = coalesce(c.\"by\", 0)"
        "   AND coalesce(k.yxlc, '') = coalesce(c.yxlc, ''))"
        " ORDER BY c.ord"));
    if (!added.ok()) {
        result.error = added.error();
        return result;
    }
    if (!tx.commit()) {
        result.error = server.error();
        return result;
    }
    result.copied = added.affectedRows();
    return result;
}
