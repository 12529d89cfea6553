#pragma once
// Card operations as plain values: the window takes a request at the click,
// the reader's thread runs it, and the outcome says what happened.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "cards/card_payload.h"

class ReaderSession;

enum class CardKind {
    RideCard,          // 乘梯卡
    GeneralRideCard,   // 通用乘梯卡
    TimeSync,          // 校时卡
    EnableSwipe,       // 启用刷卡功能
    DisableSwipe,      // 关闭刷卡功能
    SetCampusCode,     // 园区码
    ReadCard,
    ClearCard,         // 清除卡片
    ReplacementCard,   // 补卡: a lost ride card's blocks onto another card
};

// The name an operation has in the window (and in the journal); empty for reading.
QString cardKindName(CardKind kind);

struct CardRequest {
    CardKind kind = CardKind::RideCard;
    // Ride cards: the slot's code and floors (32 "0"/"1", X1 first), the slot
    // 0..2, and either the ride count or the expiry that limits the card.
    QString elevatorCode;
    QString floorBits;
    int slot = 0;
    bool byCount = true;
    std::uint16_t rideCount = 0;
    QDateTime expiry;
    // The blocks of the access sector: 4 × sector + 1 and + 2.
    quint8 headerBlockNumber = 1;
    quint8 slotBlockNumber = 2;
    QString campusCode;
    // The set-password card: the old code only supplies bytes 8..9.
    QString oldCampusCode;
    QString newCampusCode;
    // For the record only, as the window showed them at the click: the selected
    // elevator ("楼号 - 单元 - 电梯名称") and the labels of the ticked floors.
    QString elevatorText;
    QStringList floorLabels;
    // The replacement card: the lost card's blocks as last written; the
    // header's password bytes are made for the new card's own number.
    CardBlock replacementHeader{};
    CardBlock replacementSlots{};
    QString replacesCard;   // the lost card's number, 8 hex digits
    // The card holder a ride card or a replacement is issued to, for the
    // record and the holder register; none: issued to nobody on record.
    std::optional<qint64> holderId;
    QString holderName;
};

// The count as the count box gives it: a whole number 0..65535, blanks
// around it allowed; nothing otherwise.
std::optional<std::uint16_t> parseRideCount(const QString& text);

// What became of an operation. The window turns these into its boxes and the
// journal into its outcome texts; cards/ holds no text for a person.
enum class CardResult {
    Success,
    NoCard,           // no card answered the number query
    ReaderLost,       // the reader stopped answering, or its line went away
    SystemError,      // the read went unanswered
    ReadFailed,       // the card's data did not come whole
    ClearUnconfirmed, // 301
    HeaderUnconfirmed,// 201
    SlotUnconfirmed,  // 202
    WriteUnconfirmed, // 211
    ClearFailed,      // the clear was not confirmed
    BlankCard,        // reading a card that holds nothing
    CardChanged,      // after the last write another card (or none) answered
    NotRecorded,      // the record could not be stored: nothing was sent to change the card
    Aborted,          // the window is closing
};

struct WrittenBlock {
    quint8 number = 0;
    CardBlock bytes{};
    bool confirmed = false;   // the reader echoed the write
};

struct CardOutcome {
    CardKind kind = CardKind::RideCard;
    CardResult result = CardResult::Aborted;
    std::optional<CardNumberBytes> cardNumber;
    // CardChanged: the number asked after the last write; nothing when no card answered.
    std::optional<CardNumberBytes> cardNumberAfter;
    // A clear or a write frame went out: the card may have changed.
    bool cardTouched = false;
    // Blocks whose write frame went to the card, in order; a write that was
    // not confirmed may still have reached it.
    QList<WrittenBlock> written;
    // A set-password card whose write was confirmed: the code now on a card.
    std::optional<QString> newCampusCode;
    // Reading: the header frame and the slot frame of the card.
    QByteArray headerFrame;
    QByteArray slotFrame;

    bool succeeded() const { return result == CardResult::Success; }
};

// Called on the reader's thread just before the first frame that changes the
// card (a clear or a write), with what the operation knows so far (the card's
// number). It stores the operation's record; false: the record could not be
// stored, and the operation ends as NotRecorded without sending that frame.
using BeforeCardChange = std::function<bool(const CardOutcome& sofar)>;

// Asks the card's number, waiting at most waitMs for the answer; nothing when
// no card answers.
std::optional<CardNumberBytes> queryCardNumber(ReaderSession& reader, int waitMs);

// Whether the reader itself still answers: its verify command is echoed within
// the reply wait. The reader answers in order, so a late answer to an earlier
// command comes first and counts as an answer too.
bool readerAnswers(ReaderSession& reader);

// One look at the reader in batch issuing.
enum class CardPresence {
    Present,      // a card answered in time with its number
    Absent,       // the reader answered, and no card did: the card has left
    Unknown,      // late, partial or stray replies: nothing may be concluded
    ReaderLost,   // the reader did not answer at all, or its line went away
};
struct CardPoll {
    CardPresence presence = CardPresence::Unknown;
    CardNumberBytes number{};
    // Unknown: the card's answer came after the wait, though before the
    // reader's answer to its verify command; a longer wait would have had it.
    bool answerLate = false;
};
// Asks for the card's number, waiting answerMs. Silence is not taken for an
// empty reader: only when the reader then answers its verify command with
// nothing before it (it answers in order) has no card answered.
CardPoll pollCard(ReaderSession& reader, int answerMs);

// Batch issuing: which card placed on the reader gets the batch's card next.
// A card is written when its number differs from the last one written, or
// when it is the same card put back after the reader said it held no card: a
// card left lying on the reader is never written twice, and a poll that went
// unanswered or came late proves nothing.
class BatchPolicy {
public:
    // The reader said it holds no card (CardPresence::Absent).
    void cardAbsent();
    bool shouldWrite(const CardNumberBytes& present) const;
    // A write was attempted on this card, whatever its outcome.
    void attempted(const CardNumberBytes& card);

private:
    std::optional<CardNumberBytes> last_;
    bool removedSince_ = false;
};

// How long a write's echo is awaited: longer than other replies, since a
// write echoed late is still a write, and nothing else is sent meanwhile.
constexpr int kWriteEchoWaitMs = 1500;

// Runs one operation to its end on the reader's thread. The buffers carry
// bytes 8..9 of the HeaderBlock from one card to the next.
// After the last write the card's number is asked again: an operation is a
// success only when the same card answers.
CardOutcome runCardOperation(ReaderSession& reader, CardPayload& card, const CardRequest& request,
                             const BeforeCardChange& beforeCardChange = {});
