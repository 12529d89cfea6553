#pragma once
// The journal's record of one card operation, made from its request and outcome.
#include <QDateTime>
#include <optional>

#include "cards/card_operations.h"
#include "journal/journal_store.h"

// The record of an operation that sent a clear or a write frame; nothing for
// one that never touched a card (refused, no card, a read).
std::optional<JournalRecord> cardRecordOf(const CardRequest& request, const CardOutcome& outcome,
                                          const QDateTime& at = QDateTime::currentDateTime());

// The report's last line: "发卡记录:" with the time, station and operation of
// the card's last successful record, or "无".
QString issuanceLineOf(const JournalLookup& lookup);
