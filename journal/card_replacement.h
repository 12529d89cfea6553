#pragma once
// A replacement card from the journal: what a lost card last carried, found
// in the blocks its successful records wrote. Journal records in, the blocks
// to write out; the reader and the windows are elsewhere.
#include <QString>
#include <QtGlobal>
#include <vector>

#include "cards/card_payload.h"
#include "journal/journal_record.h"

enum class ReplacementProblem {
    None,
    NoSuccess,     // no successful write of the card is on record
    LastWasClear,  // the card's last successful operation cleared it
    NotARideCard,  // the card last became a function card, not a ride card
    BadBlocks,     // a record's blocks are not 32 hex digits
};

struct ReplacementPlan {
    ReplacementProblem problem = ReplacementProblem::NoSuccess;
    // The lost card's HeaderBlock as last written, its own password bytes
    // still in bytes 10..11 (the new card gets those of its own number).
    CardBlock header{};
    CardBlock slotBlock{};
    bool ok() const { return problem == ReplacementProblem::None; }
};

// The successful records of the lost card, in any order. Only writes after
// its last successful clear count. The header is that of the latest header
// write; each slot comes from the latest write of that slot (a ride card
// writes one slot, a replacement all three); a slot no record wrote keeps
// what the latest slot write found on the card. Records that wrote nothing
// (a card reported lost) are passed over.
ReplacementPlan planReplacement(const std::vector<JournalRecord>& successes);

// The operation a card reported lost is recorded under; it wrote nothing.
inline QString lostCardOperation() { return QStringLiteral("挂失"); }
