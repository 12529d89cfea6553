#pragma once
// The program's one journal: a JournalStore worked on a storage thread of its
// own, so that the window never waits on storage. One record for every card
// operation that sent a clear or a write frame.
//
// Two kinds of calls:
// - waiting calls, for the reader's thread (a card's record is stored before
//   its box appears), a command or a test; never for the window's thread;
// - calls that answer later, on the thread of a context object, for the
//   window. An answer whose context is gone by then is dropped.
// Records go first: a card's record never waits behind the window's searches
// or an export for more than a short step of theirs.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "journal/journal_export.h"
#include "journal/journal_record.h"
#include "journal/journal_store.h"

// The successful records of one card, newest first.
struct JournalHistory {
    std::vector<JournalRecord> records;
    JournalStatus status;
};

class Journal {
public:
    // The SQLite journal of the data folder.
    explicit Journal(const QString& folder);
    // Any store; from now on it is used on the storage thread only.
    explicit Journal(std::unique_ptr<JournalStore> store);
    // Cancels searches and exports, stores every record still waiting, then
    // ends the storage thread. Never drops a record.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    static QString fileName() { return QStringLiteral("journal.db"); }
    // Where the records are, for messages.
    const QString& location() const { return location_; }

    // --- waiting calls ---
    JournalAppended append(const JournalRecord& record);
    // The record stored with the outcome journalUnfinished(), whatever it
    // carries, before the first frame that changes the card; its id is for complete().
    JournalAppended appendPending(const JournalRecord& record);
    JournalStatus complete(qint64 id, const JournalRecord& record);
    JournalLookup lastSuccess(const QString& cardNumber);
    JournalCount countUnfinished();

    // --- calls that answer later ---
    using PageHandler = std::function<void(const JournalPage&)>;
    using CountHandler = std::function<void(const JournalCount&)>;
    using ProgressHandler = std::function<void(qint64 rows)>;
    using ExportHandler = std::function<void(const JournalExport&)>;

    // A page of records. A search cancelled before its answer is delivered
    // never answers, so the caller needs no check of its own.
    void search(const JournalQuery& query, const JournalCancel& cancel, int limit, QObject* context,
                PageHandler done);
    void count(const QString& filter, const JournalCancel& cancel, QObject* context, CountHandler done);
    void countUnfinished(QObject* context, CountHandler done);
    // Writes the filter's records (all when empty), newest first, to path, a
    // few thousand at a time between the other calls. progress hears the rows
    // written after each step; done hears the end, cancelled included. The
    // file appears whole or not at all.
    void exportFile(const QString& path, const QString& filter, const JournalCancel& cancel,
                    QObject* context, ProgressHandler progress, ExportHandler done);

    // A record made by the window (a card reported lost): stored among the
    // records, answered here.
    using AppendHandler = std::function<void(const JournalAppended&)>;
    void append(const JournalRecord& record, QObject* context, AppendHandler done);
    // Every successful record of the card, newest first.
    using HistoryHandler = std::function<void(const JournalHistory&)>;
    void successesOf(const QString& cardNumber, QObject* context, HistoryHandler done);

    // Waits until every call made so far has been done; with upkeep, until
    // the store's background work is done too (tests, the benchmark).
    void waitUntilIdle(bool withUpkeep = false);

private:
    class Worker;
    // Runs the call on the storage thread among the records and waits for it;
    // closed: the answer made from the message.
    template <class Answer>
    Answer waitFor(std::function<Answer(JournalStore&)> call, std::function<Answer(const QString&)> closed);
    struct ExportJob;
    void exportStep(const std::shared_ptr<ExportJob>& job);

    QString location_;
    std::unique_ptr<Worker> worker_;
};
