#pragma once
// The journal kept in journal.db, a SQLite file in the data folder (table
// issued_cards), beside the register but never the register itself.
#include <QString>
#include <memory>

#include "journal/journal_store.h"

class SqliteJournalStore : public JournalStore {
public:
    // folder: the data folder. Nothing is opened or made until a call needs it.
    explicit SqliteJournalStore(const QString& folder);
    // The store of the journal.db at path (in any folder).
    static std::unique_ptr<SqliteJournalStore> atPath(const QString& path);
    ~SqliteJournalStore() override;

    static QString fileName() { return QStringLiteral("journal.db"); }
    QString path() const;

    QString location() const override;
    JournalAppended append(const JournalRecord& record) override;
    JournalStatus complete(qint64 id, const JournalRecord& record) override;
    JournalCount countUnfinished() override;
    JournalLookup lastSuccess(const QString& cardNumber) override;
    JournalStatus successesOf(const QString& cardNumber, const JournalSink& sink) override;
    JournalPage search(const JournalQuery& query, const JournalCancel& cancel, int limit) override;
    JournalCount count(const QString& filter, const JournalCancel& cancel) override;
    JournalStatus exportRecords(const JournalQuery& query, const JournalSink& sink,
                                const JournalCancel& cancel) override;
    JournalStatus recordsAfter(qint64 afterId, const JournalSink& sink) override;
    // Adds older records to the search index a few thousand at a time.
    Upkeep maintain() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
