#pragma once
// The journal's record of one card operation, made from its request and outcome.
#include <QDateTime>
#include <optional>

#include "cards/card_operations.h"
#include "journal/journal.h"

// The record of an operation that sent a clear or a write frame; nothing for
// one that never touched a card (refused, no card, a read). An operation cut
// short by the closing window keeps the outcome journalUnfinished(): what it
// left on the card is not known.
std::optional<JournalRecord> cardRecordOf(const CardRequest& request, const CardOutcome& outcome,
                                          const QDateTime& at = QDateTime::currentDateTime());

// The record stored before the first frame that changes the card: what the
// operation is about to do, with the outcome journalUnfinished().
JournalRecord pendingCardRecordOf(const CardRequest& request, const CardOutcome& sofar,
                                  const QDateTime& at = QDateTime::currentDateTime());

// The outcome text a record keeps for a result: "成功", or the failure as the
// journal has always named it. The journal's texts stay as they are whatever
// the window's boxes say, so that searches over old records keep working.
QString journalOutcomeText(const CardOutcome& outcome);

// One card operation run with its record, on the reader's thread: the record
// is stored (outcome journalUnfinished()) before the first frame that changes
// the card and completed once the operation ended. When it cannot be stored
// the card is made all the same, and journalError says why.
struct RecordedCardOperation {
    CardOutcome outcome;
    QString journalError;        // the journal's reason when the record could not be stored or completed
    bool recorded = false;       // a record was stored and completed
    JournalLookup lastIssue;     // a card read back: its last successful issuance
};
RecordedCardOperation runRecordedCardOperation(ReaderSession& reader, CardPayload& card,
                                               const CardRequest& request, Journal& journal);

// The report's last line: "发卡记录:" with the time, station and operation of
// the card's last successful record, or "无".
QString issuanceLineOf(const JournalLookup& lookup);
