#pragma once
// The journal on a PostgreSQL server: bringing a station's journal.db there.
#include <QString>
#include <QtGlobal>

namespace pgsql {
class Connection;
}

struct ServerJournalCopy {
    qint64 copied = -1;   // records added; -1 when nothing was
    QString error;        // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Adds the records of journal.db at journalPath to the server's journal in
// one transaction, all or none. A record is known there by its station and
// its id in journal.db, so a second run adds nothing. No journal.db yet is
// nothing to copy, not an error.
ServerJournalCopy copyJournalToServer(const QString& journalPath, pgsql::Connection& server);
