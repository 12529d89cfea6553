#pragma once
// The shared journal on a PostgreSQL server, as a store: the records of every
// station (table issued_cards of registry/postgresql.sql), read by the 发卡记录
// window and its export. Ids are the server's own; each record names its
// station. A station adds records only through its sender (journal/pg_journal.h),
// which keys them by station and local id, so this store does not append.
// One connection serves every call and is made again when it broke.
#include <QString>
#include <memory>

#include "journal/journal_store.h"

namespace pgsql {
class Connection;
}

class PgJournalStore final : public JournalStore {
public:
    explicit PgJournalStore(QString conninfo);
    ~PgJournalStore() override;

    QString location() const override { return location_; }
    // Refused: the server's journal is filled by the stations' senders.
    JournalAppended append(const JournalRecord& record) override;
    JournalStatus complete(qint64 id, const JournalRecord& record) override;
    // Always 0: an unfinished operation is a station's own, in its journal.db.
    JournalCount countUnfinished() override;
    JournalLookup lastSuccess(const QString& cardNumber) override;
    JournalPage search(const JournalQuery& query, const JournalCancel& cancel, int limit) override;
    JournalCount count(const QString& filter, const JournalCancel& cancel) override;
    JournalStatus exportRecords(const JournalQuery& query, const JournalSink& sink,
                                const JournalCancel& cancel) override;
    JournalStatus recordsAfter(qint64 afterId, const JournalSink& sink) override;

    struct Where;

private:
    // The filter's condition (card number, elevator, elevator code or outcome
    // contains the text, trimmed, any case; none for an empty text); the
    // server's reason when a look-up it needed failed.
    QString addFilter(Where& where, const QString& filter, const JournalCancel& cancel);
    QString queryWhere(Where& where, const JournalQuery& query, const JournalCancel& cancel);
    // The trigram indexes find records containing the text.
    bool trigramsFind(const QString& text) const;
    // The connection, made again when there is none or it broke; the error otherwise.
    QString connect();
    // The status of a failed statement: cancelled, or the server's reason with
    // the place; a broken connection is dropped to be made again.
    JournalStatus failure(const QString& reason, const JournalCancel& cancel);

    QString conninfo_;
    QString location_;
    std::unique_ptr<pgsql::Connection> conn_;
    bool trigrams_ = false;   // the server has the trigram indexes
    bool cLocale_ = true;     // its letters are ASCII only
};
