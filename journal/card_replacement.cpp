/*
 * Rebuilds the header and slot blocks a lost ride card last carried from its successful journal
 * records. Records that wrote a block, or that cleared the card, are sorted oldest first by id and
 * cut after the last clear. The latest header write and the latest slot write give the base
 * blocks, and each slot whose own latest write came from a different record has its bytes laid
 * over the base. Any hex that cannot be decoded yields BadBlocks, and a header that is not a ride
 * card yields NotARideCard.
 */
#include "journal/card_replacement.h"

#include <algorithm>
#include <optional>

#include "cards/card_operations.h"
#include "common/hex_text.h"

namespace {

std::optional<CardBlock> blockOf(const std::optional<QString>& hex)
{
    // A field that is absent, or is not exactly 32 hex digits, gives nullopt; otherwise the 16
    // decoded bytes fill the block.
    if (!hex || hex->size() != 32 || !isHexText(*hex))
        return std::nullopt;
    const QByteArray bytes = hexToBytes(*hex);
    CardBlock block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

bool isClear(const JournalRecord& r) { return r.operation == cardKindName(CardKind::ClearCard); }
bool wroteBlocks(const JournalRecord& r) { return r.headerBlock || r.slotBlock; }

// Whether the record's slot write changed slot k (0..2): a ride card names its
// one slot, a write of the whole block without a slot (a replacement) changed all three.
bool wroteSlot(const JournalRecord& r, int k) { return r.slotBlock && (!r.slot || *r.slot == k + 1); }

} // namespace

ReplacementPlan planReplacement(const std::vector<JournalRecord>& successes)
{
    ReplacementPlan plan;
    // Oldest first; only records that did something to the card.
    std::vector<const JournalRecord*> ops;
    for (const JournalRecord& r : successes) {
        if (r.outcome == journalSuccess() && (wroteBlocks(r) || isClear(r)))
            ops.push_back(&r);
    }
    // Ids give the order, so the order of the input does not matter.
    std::sort(ops.begin(), ops.end(), [](const JournalRecord* a, const JournalRecord* b) { return a->id < b->id; });
    if (ops.empty())
        return plan;
    if (isClear(*ops.back())) {
        plan.problem = ReplacementProblem::LastWasClear;
        return plan;
    }
    // What a clear erased is not brought back.
    const auto lastClear = std::find_if(ops.rbegin(), ops.rend(), [](const JournalRecord* r) { return isClear(*r); });
    // base() of the reverse iterator points just past the last clear; with no clear it is
    // ops.begin(), and every op is kept.
    const std::vector<const JournalRecord*> since(lastClear.base(), ops.end());

    const JournalRecord* headerFrom = nullptr;
    const JournalRecord* slotsFrom = nullptr;
    const JournalRecord* slotFrom[3] = {nullptr, nullptr, nullptr};
    // Later records overwrite earlier ones, so each pointer ends on the latest write of its part.
    for (const JournalRecord* r : since) {
        if (r->headerBlock)
            headerFrom = r;
        if (r->slotBlock)
            slotsFrom = r;
        for (int k = 0; k < 3; ++k) {
            if (wroteSlot(*r, k))
                slotFrom[k] = r;
        }
    }
    // With no header or slot write since the last clear, the plan keeps its default NoSuccess.
    if (!headerFrom || !slotsFrom)
        return plan;
    const std::optional<CardBlock> header = blockOf(headerFrom->headerBlock);
    const std::optional<CardBlock> base = blockOf(slotsFrom->slotBlock);
    if (!header || !base) {
        plan.problem = ReplacementProblem::BadBlocks;
        return plan;
    }
    if (cardTypeName((*header)[0]) != kRideCardName) {
        plan.problem = ReplacementProblem::NotARideCard;
        return plan;
    }
    plan.header = *header;
    plan.slotBlock = *base;
    // Say record 9 wrote the whole slot block and record 10 then wrote slot 1 only: the base comes
    // from 10, and bytes 4..7 and 13 of slot 2 come from 9.
    for (int k = 0; k < 3; ++k) {
        if (!slotFrom[k] || slotFrom[k] == slotsFrom)
            continue;
        const std::optional<CardBlock> block = blockOf(slotFrom[k]->slotBlock);
        if (!block) {
            plan.problem = ReplacementProblem::BadBlocks;
            return plan;
        }
        // Slot k: its four floor bytes and its code byte.
        for (int i = 0; i < 4; ++i)
            plan.slotBlock[size_t(4 * k + i)] = (*block)[size_t(4 * k + i)];
        // The code bytes follow the floor bytes: slot 0's is byte 12, slot 2's is byte 14.
        plan.slotBlock[size_t(12 + k)] = (*block)[size_t(12 + k)];
    }
    plan.problem = ReplacementProblem::None;
    return plan;
}
