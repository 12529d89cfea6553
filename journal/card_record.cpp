#include "journal/card_record.h"

#include "cards/card_payload.h"

std::optional<JournalRecord> cardRecordOf(const CardRequest& request, const CardOutcome& outcome,
                                          const QDateTime& at)
{
    if (!outcome.cardTouched || request.kind == CardKind::ReadCard)
        return std::nullopt;
    // Without an answer to the number query the clear still went out: it is
    // recorded against no number rather than not at all.
    JournalRecord r = JournalRecord::stamped(cardKindName(request.kind),
                                             outcome.cardNumber ? cardNumberHex(*outcome.cardNumber) : QString(),
                                             at);
    r.sector = (request.headerBlockNumber - 1) / 4;
    const bool ride = request.kind == CardKind::RideCard || request.kind == CardKind::GeneralRideCard;
    if (ride) {
        r.slot = request.slot + 1;
        r.elevatorCode = request.elevatorCode;
        if (!request.elevatorText.isEmpty())
            r.elevator = request.elevatorText;
        r.ports = portListText(request.floorBits, QStringLiteral(","));
        r.floors = request.floorLabels.join(QLatin1Char(','));
        if (request.byCount)
            r.rideCount = request.rideCount;
        else
            r.expiry = request.expiry.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    r.outcome = outcome.succeeded() ? journalSuccess() : outcome.message;
    for (const WrittenBlock& block : outcome.written) {
        if (block.number == request.headerBlockNumber)
            r.headerBlock = blockHex(block.bytes);
        else if (block.number == request.slotBlockNumber)
            r.slotBlock = blockHex(block.bytes);
    }
    return r;
}

QString issuanceLineOf(const JournalLookup& lookup)
{
    const QString head = QStringLiteral("发卡记录:");
    if (!lookup.error.isEmpty())
        return head + QStringLiteral("无法读取(") + lookup.error + QStringLiteral(")");
    if (!lookup.record)
        return head + QStringLiteral("无");
    return head + lookup.record->at + QStringLiteral(" ") + lookup.record->station + QStringLiteral(" ")
           + lookup.record->operation;
}
