#pragma once
// The holder register on a PostgreSQL server shared by several stations: the
// tables card_holders and cards that registry/postgresql.sql makes. One
// connection serves every call and is made again when it broke. The search
// runs in memory, over the holders read from the server again whenever the
// server's holder version moved since (another station's change included).
#include <QString>
#include <memory>

#include "holders/holder_index.h"
#include "holders/holder_store.h"

namespace pgsql {
class Connection;
}

class PgHolderStore final : public HolderStore {
public:
    explicit PgHolderStore(QString conninfo);
    ~PgHolderStore() override;
    PgHolderStore(const PgHolderStore&) = delete;
    PgHolderStore& operator=(const PgHolderStore&) = delete;

    HolderSearch search(const HolderQuery& query, int firstPageSize) override;
    HolderPage holders(const std::vector<qint64>& ids) override;
    HolderAdded add(const Holder& holder) override;
    HolderStatus modify(const Holder& holder) override;
    HolderStatus remove(qint64 id) override;
    HolderImport importHolders(const QList<Holder>& holders) override;
    HolderStatus forEachHolder(const std::function<bool(const Holder&)>& visit) override;
    HolderStatus putCards(const QList<HolderCard>& cards) override;
    HolderCardFound findCard(const QString& cardNumber) override;

private:
    HolderSearch searchOnce(const HolderQuery& query, int firstPageSize);
    HolderPage holdersOnce(const std::vector<qint64>& ids);
    HolderCardFound findCardOnce(const QString& number);
    // The connection, made again when there is none or it broke.
    HolderStatus connection();
    // The call failed on a connection made earlier, which broke since (the
    // server restarted): a read is made once more, on a new connection.
    bool brokeSinceEarlier(const HolderStatus& status) const
    {
        return !status.ok() && reusedConnection_ && connectionSuspect_;
    }
    // The last statement's failure, with a word on what to do when the
    // server's database has no holder tables yet. A failure that is not the
    // server's refusal makes the next call connect afresh.
    HolderStatus failed(const QString& reason, const QByteArray& sqlState = {});
    // Inside a read transaction: reads the holders into the index again when
    // the server's holder version moved since it was read.
    HolderStatus refreshIndex();
    // The holders of the ids with their cards, in the order of the ids; ids no
    // longer on record are passed over.
    HolderStatus readEntries(const std::vector<qint64>& ids, size_t count, QList<HolderEntry>& out);

    QString conninfo_;
    std::unique_ptr<pgsql::Connection> conn_;
    bool reusedConnection_ = false;   // the last call found the connection open
    bool connectionSuspect_ = false;  // a failure not the server's: connect afresh
    HolderIndex index_;
    qint64 indexVersion_ = -1;   // the server's holder version the index was read at; -1: none
};
