#pragma once
// Card holders and the cards they hold, as the rest of the program sees them:
// plain values, free of any storage engine.
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <optional>
#include <vector>

// What became of a card. The texts are those stored and shown.
enum class CardStatus { InUse, Lost, Replaced, Returned };
QString cardStatusText(CardStatus status);   // 在用, 挂失, 已补卡, 已回收
std::optional<CardStatus> cardStatusFromText(QStringView text);

struct Holder {
    qint64 id = 0;   // 0 until stored
    QString name;    // the only value required
    QString building;
    QString unit;
    QString room;
    QString phone;
    QString note;
    QString createdAt;   // local time "yyyy-MM-dd HH:mm:ss", given when stored
};

struct HolderCard {
    QString cardNumber;              // 8 hex digits, upper case, as the journal writes them
    std::optional<qint64> holderId;  // none: the card is known but held by nobody on record
    CardStatus status = CardStatus::InUse;
    QString statusAt;                // local time of the last change of status
    QString note;
};

// A holder with every card on record for them, newest status first.
struct HolderEntry {
    Holder holder;
    QList<HolderCard> cards;
};

enum class HolderCode {
    Ok,
    NoName,         // a holder without a name
    BadText,        // a text that cannot be stored exactly as given
    BadCardNumber,  // not 8 upper-case hex digits
    NotFound,       // the holder is no longer on record
    CardsInUse,     // the holder still holds a card in use
    Failed,         // the storage could not do it: see the reason
};

// The outcome of a store call; the reason carries the storage's or the
// system's words when it failed.
struct HolderStatus {
    HolderCode code = HolderCode::Ok;
    QString reason;
    bool ok() const { return code == HolderCode::Ok; }
    static HolderStatus failed(QString why) { return {HolderCode::Failed, std::move(why)}; }
};

struct HolderSearch {
    HolderStatus status;
    bool superseded = false;       // a newer search was asked for before this one ran
    std::vector<qint64> ids;       // every holder found, in list order
    QList<HolderEntry> firstPage;  // the first of them, read whole
};

struct HolderPage {
    HolderStatus status;
    QList<HolderEntry> entries;    // in the order asked; holders gone since are left out
};

// A card number looked up: the card as on record, and its holder when it has one.
struct HolderCardFound {
    HolderStatus status;
    std::optional<HolderCard> card;   // none: the card is not on record
    std::optional<Holder> holder;     // none: held by nobody on record
};

struct HolderAdded {
    HolderStatus status;
    qint64 id = 0;
};

struct HolderImport {
    HolderStatus status;
    int added = 0;
    int alreadyThere = 0;   // equal in every value to a holder on record, or to an earlier one
};

// What a search text asks for: the text itself, matched anywhere in the name
// or the phone, and when it reads as a room, that room. "3-1-502", "3/1/502"
// and "3 1 502" name building 3, unit 1, room 502; two parts name a building
// and unit, a single word a room number.
struct HolderQuery {
    QString text;            // trimmed; empty: every holder
    QStringList roomParts;   // building, unit, room as far as given; empty: not a room
};
HolderQuery parseHolderQuery(const QString& text);

// The holder's problem, or Ok: a name is needed, and every text must be
// storable as given.
HolderCode checkHolder(const Holder& holder);
bool isCardNumberText(QStringView text);

// "3-1-502" as the list shows a room; empty parts are left out.
QString roomText(const Holder& holder);
// Local time as stored: "yyyy-MM-dd HH:mm:ss".
QString holderTimeNow();

// Every holder and card of a register as stored, ids and links as they are
// there: what a copy to another register carries.
struct HolderRegisterContents {
    QList<Holder> holders;   // in the order they were added
    QList<HolderCard> cards; // likewise; holderId names an id of holders
};
