/*
 * Turns one card operation into journal records and runs that operation so its record is stored
 * before the card changes and completed afterwards. baseRecord fills the fields that the pending
 * record and the final record share. pendingCardRecordOf marks the record unfinished, and
 * cardRecordOf adds the outcome text and the blocks actually written. runRecordedCardOperation
 * links them to the Journal: appendPending from the operation's callback, then complete on the
 * stored id, or a plain append when no pending row went in. issuanceLineOf formats the
 * last-issuance lookup that follows a successful read.
 */
#include "journal/card_record.h"

#include "cards/card_payload.h"
#include "journal/journal.h"

namespace {

JournalRecord baseRecord(const CardRequest& request, const CardOutcome& outcome, const QDateTime& at)
{
    // Without an answer to the number query the clear still went out: it is
    // recorded against no number rather than not at all.
    JournalRecord r = JournalRecord::stamped(cardKindName(request.kind),
                                             outcome.cardNumber ? cardNumberHex(*outcome.cardNumber) : QString(),
                                             at);
    // Sector from the header block number: block 5 gives (5-1)/4 = 1, and block 9 gives 2.
    r.sector = (request.headerBlockNumber - 1) / 4;
    const bool ride = request.kind == CardKind::RideCard || request.kind == CardKind::GeneralRideCard;
    if (ride) {
        // Slots are recorded one-based (request slot 0 becomes 1), which is the numbering
        // wroteSlot in planReplacement compares against.
        r.slot = request.slot + 1;
        r.elevatorCode = request.elevatorCode;
        if (!request.elevatorText.isEmpty())
            r.elevator = request.elevatorText;
        r.ports = portListText(request.floorBits, QStringLiteral(","));
        r.floors = request.floorLabels.join(QLatin1Char(','));
        // A ride record carries either a ride count or an expiry, never both, as byCount chooses.
        if (request.byCount)
            r.rideCount = request.rideCount;
        else
            r.expiry = request.expiry.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    } else if (request.kind == CardKind::ReplacementCard) {
        // Every slot is written: the record names no one slot, only the limit copied.
        const QByteArray header = QByteArray(3, '\0') + blockBytes(request.replacementHeader);
        const std::uint16_t count = cardRideCountOf(header);
        // A count of zero is taken to mean the copied limit is a time, so the expiry is spelled
        // out instead, zero-padded to the same "yyyy-MM-dd HH:mm" shape as the ride branch (a
        // month of 3 becomes "03").
        if (count != 0) {
            r.rideCount = count;
        } else {
            const CardTime t = cardTimeOf(header);
            r.expiry = QStringLiteral("%1-%2-%3 %4:%5")
                           .arg(t.year, 4, 10, QLatin1Char('0'))
                           .arg(t.month, 2, 10, QLatin1Char('0'))
                           .arg(t.day, 2, 10, QLatin1Char('0'))
                           .arg(t.hour, 2, 10, QLatin1Char('0'))
                           .arg(t.minute, 2, 10, QLatin1Char('0'));
        }
    }
    r.holderId = request.holderId;
    // The name is kept only when a holder id is set, so a stale name never goes into the record
    // without its id.
    if (request.holderId)
        r.holderName = request.holderName;
    return r;
}

} // namespace

std::optional<JournalRecord> cardRecordOf(const CardRequest& request, const CardOutcome& outcome,
                                          const QDateTime& at)
{
    // With no record, runRecordedCardOperation neither completes a pending row nor appends a new
    // one.
    if (!outcome.cardTouched || request.kind == CardKind::ReadCard)
        return std::nullopt;
    JournalRecord r = baseRecord(request, outcome, at);
    r.outcome = journalOutcomeText(outcome);
    // A block missing from outcome.written leaves its field empty, and planReplacement reads an
    // empty field as not written.
    for (const WrittenBlock& block : outcome.written) {
        if (block.number == request.headerBlockNumber)
            r.headerBlock = blockHex(block.bytes);
        else if (block.number == request.slotBlockNumber)
            r.slotBlock = blockHex(block.bytes);
    }
    return r;
}

JournalRecord pendingCardRecordOf(const CardRequest& request, const CardOutcome& sofar, const QDateTime& at)
{
    JournalRecord r = baseRecord(request, sofar, at);
    // Whatever sofar's result says, the pending record is always unfinished.
    r.outcome = journalUnfinished();
    return r;
}

QString journalOutcomeText(const CardOutcome& outcome)
{
    switch (outcome.result) {
    case CardResult::Success: return journalSuccess();
    case CardResult::NoCard: return QStringLiteral("没有放置卡片!");
    case CardResult::ReaderLost: return QStringLiteral("读写器没有连接!");
    case CardResult::SystemError: return QStringLiteral("系统错误!");
    case CardResult::ReadFailed: return QStringLiteral("读取失败!请重试!");
    case CardResult::ClearUnconfirmed: return QStringLiteral("制作卡片失败!错误码:301");
    case CardResult::HeaderUnconfirmed: return QStringLiteral("制作卡片失败!错误码:201");
    case CardResult::SlotUnconfirmed: return QStringLiteral("制作卡片失败!错误码:202");
    case CardResult::WriteUnconfirmed: return QStringLiteral("制作卡片失败!错误码:211");
    case CardResult::ClearFailed: return QStringLiteral("清除失败!请检查卡片.");
    case CardResult::BlankCard: return QStringLiteral("此为空白卡片!");
    case CardResult::CardChanged:
        // The record keeps the number the blocks were made for; the other one is named here.
        return QStringLiteral("卡片已更换,请重新制作(写入后卡号:%1)")
            .arg(outcome.cardNumberAfter ? cardNumberHex(*outcome.cardNumberAfter) : QStringLiteral("无应答"));
    // These two results, like any result not listed, fall through to the unfinished text.
    case CardResult::NotRecorded:
    case CardResult::Aborted:
        break;
    }
    return journalUnfinished();
}

RecordedCardOperation runRecordedCardOperation(ReaderSession& reader, CardPayload& card,
                                               const CardRequest& request, Journal& journal)
{
    RecordedCardOperation run;
    // Both writes of the record carry the time the operation began.
    const QDateTime at = QDateTime::currentDateTime();
    std::optional<qint64> id;
    run.outcome = runCardOperation(reader, card, request, [&](const CardOutcome& sofar) {
        // A journal that cannot take the record never stops the card: the
        // operator is told after the card's own box, and the record is tried
        // once more when the operation has ended.
        const JournalAppended pending = journal.appendPending(pendingCardRecordOf(request, sofar, at));
        // Only a stored pending record gives an id; without one, the final record is appended as a
        // new row.
        if (pending.ok())
            id = pending.id;
        else
            run.journalError = pending.error;
        return true;
    });
    if (const std::optional<JournalRecord> record = cardRecordOf(request, run.outcome, at)) {
        // journalError is then overwritten by this write's error, so an earlier pending failure
        // followed by a successful append ends with an empty error.
        const JournalStatus stored =
            id ? journal.complete(*id, *record) : JournalStatus{journal.append(*record).error};
        run.recorded = stored.ok();
        run.journalError = stored.error;
    }
    // The last issuance is looked up only for a successful read that returned a card number.
    if (request.kind == CardKind::ReadCard && run.outcome.succeeded() && run.outcome.cardNumber)
        run.lastIssue = journal.lastSuccess(cardNumberHex(*run.outcome.cardNumber));
    return run;
}

QString issuanceLineOf(const JournalLookup& lookup)
{
    const QString head = QStringLiteral("发卡记录:");
    // A lookup error wins over any record it carries.
    if (!lookup.error.isEmpty())
        return head + QStringLiteral("无法读取(") + lookup.error + QStringLiteral(")");
    if (!lookup.record)
        return head + QStringLiteral("无");
    return head + lookup.record->at + QStringLiteral(" ") + lookup.record->station + QStringLiteral(" ")
           + lookup.record->operation;
}
