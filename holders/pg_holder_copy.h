#pragma once
// A station's holders and their cards, added to the shared server's.
#include <QHash>
#include <QString>
#include <QtGlobal>

#include "holders/holder.h"

namespace pgsql {
class Connection;
}

struct ServerHolderCopy {
    qint64 holders = -1;      // holders added; -1 when nothing was
    qint64 cards = -1;        // cards added; -1 when nothing was
    qint64 cardsSkipped = 0;  // cards whose number the server held already
    // Every holder of the folder by its local id, to its id on the server
    // (added now or held there already with the same values); empty on failure.
    QHash<qint64, qint64> serverIds;
    QString error;            // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Adds the holders the server does not hold with the same six values (the
// import's rule), then their cards, linked to the server's ids of those
// holders, in one transaction: all or none. A card number the server holds
// already is left as the server has it: once stations share the server it is
// the truth. A second run adds nothing. With nothing to copy the server is
// not asked at all, so a server without holder tables is then no error.
ServerHolderCopy copyHoldersToServer(const HolderRegisterContents& source, pgsql::Connection& server);
