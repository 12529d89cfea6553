#pragma once
// The holder register as a typed store: holders and cards in and out, a
// status with the reason when a call fails. An implementation is used from one
// thread at a time (HolderStorage runs it on a thread of its own) and may wait
// on its storage; nothing above it knows which storage that is.
#include <QList>
#include <QString>
#include <functional>
#include <vector>

#include "holders/holder.h"

class HolderStore {
public:
    virtual ~HolderStore() = default;

    // The holders the query finds, in list order (building, unit, room, name),
    // and the first firstPageSize of them read whole.
    virtual HolderSearch search(const HolderQuery& query, int firstPageSize) = 0;
    // These holders with their cards, in the order given.
    virtual HolderPage holders(const std::vector<qint64>& ids) = 0;

    virtual HolderAdded add(const Holder& holder) = 0;
    // Every value but the id and the time it was stored.
    virtual HolderStatus modify(const Holder& holder) = 0;
    // Refused with CardsInUse while the holder holds a card in use. The
    // holder's values are gone for good; cards of theirs no longer in use stay
    // on record, held by nobody.
    virtual HolderStatus remove(qint64 id) = 0;

    // All or none. A holder equal in every value to one on record (or to an
    // earlier one of the list) is not added again.
    virtual HolderImport importHolders(const QList<Holder>& holders) = 0;
    // Every holder in list order, without their cards, until visit returns false.
    virtual HolderStatus forEachHolder(const std::function<bool(const Holder&)>& visit) = 0;

    // Puts the cards on record, replacing what was recorded for the same card
    // number. All or none.
    virtual HolderStatus putCards(const QList<HolderCard>& cards) = 0;
    // The card with this number (8 hex digits, any case) and its holder.
    virtual HolderCardFound findCard(const QString& cardNumber) = 0;
};
