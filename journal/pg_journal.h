#pragma once
// The journal on a PostgreSQL server: a station's records sent there, and a
// station's journal.db brought there.
#include <QHash>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "journal/journal.h"

namespace pgsql {
class Connection;
}

struct ServerJournalCopy {
    qint64 copied = -1;   // records added; -1 when nothing was
    QString error;        // empty on success
    bool ok() const { return error.isEmpty(); }
};

struct ServerJournalMark {
    qint64 lastId = 0;    // the newest local id of the station the server holds; 0: none
    // That record as the server holds it: a station's own record, unless
    // another station carries the same name.
    QString at, operation, cardNumber;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// How far the station's records reached the server: records are sent in the
// order of their ids, each batch all or none, so every record up to the mark is there.
ServerJournalMark serverJournalMark(pgsql::Connection& server, const QString& station);

// The reason to send nothing when the server's newest record of the station
// is not the station's own record of that id (own; nothing when it is gone
// from journal.db): two stations carry one name, and records would be lost.
QString stationNameClash(const ServerJournalMark& mark, const std::optional<JournalRecord>& own,
                         const QString& station);

// Adds the records to the server's journal in one transaction, all or none.
// A record is known there by its station and its local id (the record's id),
// so one sent again is not added twice. The number added.
ServerJournalCopy sendJournalRecords(pgsql::Connection& server, const std::vector<JournalRecord>& records);

// Adds the records of journal.db at journalPath to the server's journal in
// one transaction, all or none; a second run adds nothing. No journal.db yet
// is nothing to copy, not an error. A record's holder id is the station's own:
// serverHolderIds gives the server's id for it, and a holder not there (deleted
// since, or not copied) leaves the record its holder's name and no id.
ServerJournalCopy copyJournalToServer(const QString& journalPath, pgsql::Connection& server,
                                      const QHash<qint64, qint64>& serverHolderIds);
