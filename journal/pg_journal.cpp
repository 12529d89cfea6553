#include "journal/pg_journal.h"

#include <QFileInfo>

#include "journal/sqlite_journal_store.h"
#include "pgsql/pg_connection.h"

namespace {

template <class T>
QVariant optionalValue(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

void appendRow(QByteArray& rows, const JournalRecord& r)
{
    const QVariantList fields = {
        r.id, r.at, r.station, r.operation, r.cardNumber,
        optionalValue(r.sector), optionalValue(r.slot), optionalValue(r.elevatorCode),
        optionalValue(r.elevator), optionalValue(r.ports), optionalValue(r.floors),
        optionalValue(r.rideCount), optionalValue(r.expiry), r.outcome,
        optionalValue(r.headerBlock), optionalValue(r.slotBlock), optionalValue(r.holderId),
        optionalValue(r.holderName)};
    for (int i = 0; i < fields.size(); ++i) {
        if (i)
            rows.append('\t');
        pgsql::appendCopyField(rows, fields[i]);
    }
    rows.append('\n');
}

// The columns of the server's journal that a station's record fills, in the
// order appendRow writes them.
const char* const kColumns =
    "local_id, at, station, operation, card_number, sector, slot, elevator_code, elevator,"
    " ports, floors, ride_count, expiry, outcome, header_block, slot_block, holder_id, holder_name";

} // namespace

ServerJournalMark serverJournalMark(pgsql::Connection& server, const QString& station)
{
    ServerJournalMark mark;
    const pgsql::Result r = server.exec(
        QStringLiteral("SELECT local_id, at, operation, card_number FROM issued_cards WHERE station = $1"
                       " ORDER BY local_id DESC LIMIT 1"), {station});
    if (!r.ok()) {
        mark.error = r.error();
    } else if (r.rows() > 0) {
        mark.lastId = r.int64(0, 0);
        mark.at = r.text(0, 1);
        mark.operation = r.text(0, 2);
        mark.cardNumber = r.text(0, 3);
    }
    return mark;
}

namespace {

QString clashText(const QString& station, qint64 localId)
{
    return QStringLiteral("数据库中已有另一个工作站以“%1”的名称保存的第%2条发卡记录,两个工作站使用了同一名称。"
                          "请在 tk_config.ini 的 [系统设置] 中为本机设置不同的“工作站”名称。")
        .arg(station)
        .arg(localId);
}

} // namespace

QString stationNameClash(const ServerJournalMark& mark, const std::optional<JournalRecord>& own,
                         const QString& station)
{
    if (mark.lastId <= 0)
        return QString();
    if (own && own->id == mark.lastId && own->at == mark.at && own->operation == mark.operation
        && own->cardNumber == mark.cardNumber)
        return QString();
    return clashText(station, mark.lastId);
}

namespace {

// Sends the COPY rows the producer gives (as pgsql::Connection::copyIn) and
// adds those the server does not hold, in one transaction. When *readError
// is set once the rows are sent, nothing is kept and it is the error.
ServerJournalCopy sendRows(pgsql::Connection& server, const std::function<bool(QByteArray& chunk)>& producer,
                           const QString* readError = nullptr)
{
    ServerJournalCopy result;
    pgsql::Transaction tx(server);
    if (!tx.started()) {
        result.error = server.error();
        return result;
    }
    if (!server.exec(QStringLiteral("CREATE TEMP TABLE copied_cards ON COMMIT DROP AS"
                                    " SELECT %1 FROM issued_cards WITH NO DATA").arg(QLatin1String(kColumns))).ok()) {
        result.error = server.error();
        return result;
    }
    const qint64 received =
        server.copyIn(QStringLiteral("COPY copied_cards (%1) FROM STDIN").arg(QLatin1String(kColumns)), producer);
    if (readError && !readError->isEmpty()) {
        result.error = *readError;
        return result;
    }
    if (received < 0) {
        result.error = server.error();
        return result;
    }
    // A record already there under the same station and local id is this
    // record sent again, unless it is another record: then two stations carry
    // one name, and skipping it would lose a record without a word.
    const pgsql::Result clash = server.exec(QStringLiteral(
        "SELECT c.station, c.local_id FROM copied_cards c JOIN issued_cards i"
        " ON i.station = c.station AND i.local_id = c.local_id"
        " WHERE (i.at, i.operation, i.card_number) IS DISTINCT FROM (c.at, c.operation, c.card_number) LIMIT 1"));
    if (!clash.ok()) {
        result.error = clash.error();
        return result;
    }
    if (clash.rows() > 0) {
        result.error = clashText(clash.text(0, 0), clash.int64(0, 1));
        return result;
    }
    const pgsql::Result added = server.exec(QStringLiteral(
        "INSERT INTO issued_cards (%1) SELECT %1 FROM copied_cards ORDER BY local_id"
        " ON CONFLICT (station, local_id) DO NOTHING").arg(QLatin1String(kColumns)));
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

} // namespace

ServerJournalCopy sendJournalRecords(pgsql::Connection& server, const std::vector<JournalRecord>& records)
{
    QByteArray rows;
    for (const JournalRecord& r : records)
        appendRow(rows, r);
    bool sent = false;
    return sendRows(server, [&](QByteArray& chunk) {
        if (!sent)
            chunk = rows;
        sent = true;
        return false;
    });
}

ServerJournalCopy copyJournalToServer(const QString& journalPath, pgsql::Connection& server,
                                      const QHash<qint64, qint64>& serverHolderIds)
{
    ServerJournalCopy result;
    // No journal yet (or one made but never written) is nothing to copy.
    const QFileInfo file(journalPath);
    if (!file.exists() || (file.isFile() && file.size() == 0)) {
        result.copied = 0;
        return result;
    }
    const std::unique_ptr<SqliteJournalStore> journal = SqliteJournalStore::atPath(journalPath);
    // A journal of a million records goes a few thousand at a time, never
    // held whole; all of it is still one transaction on the server.
    constexpr int kRecordsPerChunk = 5000;
    qint64 after = 0;
    QString readError;
    result = sendRows(server, [&](QByteArray& chunk) {
        int taken = 0;
        const JournalStatus read = journal->recordsAfter(after, [&](JournalRecord&& r) {
            if (r.holderId) {
                const auto found = serverHolderIds.constFind(*r.holderId);
                r.holderId = found == serverHolderIds.cend() ? std::nullopt : std::optional<qint64>(*found);
            }
            appendRow(chunk, r);
            after = r.id;
            return ++taken < kRecordsPerChunk;
        });
        if (!read.ok()) {
            // The store's reason names the file; the rows sent are not kept.
            readError = read.error;
            return false;
        }
        return taken == kRecordsPerChunk;
    }, &readError);
    return result;
}
