#pragma once
// Where the journal's records are kept, as an interface: the program asks for
// records and gets records, whatever the storage is. Failures come back as a
// status with the reason (the place and the storage's own words), never as
// exceptions. A store is used by one thread at a time: the program's storage
// thread (journal/journal.h), or a command's own thread.
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "journal/journal_record.h"

// Raised by the caller to end a read or an export early; the store polls it
// while it works, so even a long statement stops soon. Copies share the flag.
class JournalCancel {
public:
    JournalCancel() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true); }
    bool isCancelled() const { return flag_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

struct JournalStatus {
    QString error;            // empty unless it failed
    bool cancelled = false;   // stopped by its JournalCancel
    bool ok() const { return error.isEmpty() && !cancelled; }
};

struct JournalAppended {
    qint64 id = 0;    // the record's id once stored
    QString error;
    bool ok() const { return error.isEmpty(); }
};

struct JournalLookup {
    std::optional<JournalRecord> record;   // nothing: no such record
    QString error;                         // empty when the journal could be read
};

// The records a search or an export covers, newest first. A filter picks the
// records whose card number, elevator, elevator code or outcome contain its
// text (trimmed; any case); an empty one picks them all.
struct JournalQuery {
    QString filter;
    // Only records older than this id: the last record already shown, for the
    // next page. Pages by id, so records added meanwhile never shift them.
    std::optional<qint64> before;
};

struct JournalPage {
    std::vector<JournalRecord> records;   // newest first
    bool more = false;                    // older matching records follow
    JournalStatus status;
};

struct JournalCount {
    qint64 count = 0;
    JournalStatus status;
};

// Takes each record of an export; false stops the export there, so the caller
// can go on later from the last id it took.
using JournalSink = std::function<bool(JournalRecord&& record)>;

class JournalStore {
public:
    virtual ~JournalStore() = default;

    // Where the records are, for messages: a file, or a server.
    virtual QString location() const = 0;

    // Stores the record (its id is ignored) and gives its id. Creates the
    // journal when there is none yet.
    virtual JournalAppended append(const JournalRecord& record) = 0;
    // Replaces every field of the record with that id by the record's (whose
    // own id is ignored): an operation's end, after its record was stored
    // unfinished. A record no longer there is an error, not a silent nothing.
    virtual JournalStatus complete(qint64 id, const JournalRecord& record) = 0;
    // How many records say journalUnfinished(). No journal yet is 0.
    virtual JournalCount countUnfinished() = 0;

    // The newest record of the card (8 hex digits, any case) with the outcome
    // "成功". No journal yet is no record, not an error.
    virtual JournalLookup lastSuccess(const QString& cardNumber) = 0;

    // Every record of the card (8 hex digits, any case) with the outcome
    // "成功", newest first, to the sink until it returns false: what was last
    // written to a card, for making its replacement. No journal yet is none,
    // not an error. A store without a quicker way reads them through its export.
    virtual JournalStatus successesOf(const QString& cardNumber, const JournalSink& sink)
    {
        const QString number = cardNumber.toUpper();
        bool more = true;
        return exportRecords(JournalQuery{number, std::nullopt},
                             [&](JournalRecord&& r) {
                                 if (more && r.cardNumber == number && r.outcome == journalSuccess())
                                     more = sink(std::move(r));
                                 return more;
                             },
                             JournalCancel());
    }

    // Up to limit records of the query. No journal yet is an empty page.
    virtual JournalPage search(const JournalQuery& query, const JournalCancel& cancel, int limit) = 0;
    // How many records the filter picks.
    virtual JournalCount count(const QString& filter, const JournalCancel& cancel) = 0;

    // Every record of the query to the sink, in the order search gives them,
    // without holding them all at once. No journal yet is an error: an export
    // of nothing is not a backup.
    virtual JournalStatus exportRecords(const JournalQuery& query, const JournalSink& sink,
                                        const JournalCancel& cancel) = 0;

    // The records with an id above afterId, oldest first, to the sink until
    // it returns false: the order an outbox sends them in. No journal yet is
    // nothing to read, not an error.
    virtual JournalStatus recordsAfter(qint64 afterId, const JournalSink& sink) = 0;

    enum class Upkeep {
        Done,      // nothing left to do
        More,      // a step was done; more follow
        Later,     // could not work now (the journal is busy elsewhere); try again later
    };
    // Background work the store wants done when nothing waits, one short step
    // at a time (building a search index over older records, say).
    virtual Upkeep maintain() { return Upkeep::Done; }
};
