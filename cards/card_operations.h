#pragma once
// Card operations as plain values: the window takes a request at the click,
// the reader's thread runs it, and the outcome says what happened.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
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
};

// The count as the count box gives it: a whole number 0..65535, blanks
// around it allowed; nothing otherwise.
std::optional<std::uint16_t> parseRideCount(const QString& text);

enum class CardResult {
    Success,
    NoCard,           // 没有放置卡片!
    SystemError,      // the read went unanswered: 系统错误!
    ReadFailed,       // 读取失败!请重试!
    ClearUnconfirmed, // 301
    HeaderUnconfirmed,// 201
    SlotUnconfirmed,  // 202
    WriteUnconfirmed, // 211
    ClearFailed,      // 清除失败!请检查卡片.
    BlankCard,        // 此为空白卡片!
    Aborted,          // the window is closing: no box
};

struct WrittenBlock {
    quint8 number = 0;
    CardBlock bytes{};
    bool confirmed = false;   // the reader echoed the write
};

struct CardOutcome {
    CardKind kind = CardKind::RideCard;
    CardResult result = CardResult::Aborted;
    // The box to show; empty text: none.
    QString message;
    QString caption;
    std::optional<CardNumberBytes> cardNumber;
    // A clear or a write frame went out: the card may have changed.
    bool cardTouched = false;
    // Blocks whose write frame went to the card, in order; a write that was
    // not confirmed may still have reached it.
    QList<WrittenBlock> written;
    // A set-password card whose write was confirmed: the code now in force.
    std::optional<QString> newCampusCode;
    // Reading: the header frame and the slot frame of the card.
    QByteArray headerFrame;
    QByteArray slotFrame;

    bool succeeded() const { return result == CardResult::Success; }
};

// Asks the card's number, waiting at most waitMs for the answer; nothing when
// no card answers.
std::optional<CardNumberBytes> queryCardNumber(ReaderSession& reader, int waitMs);

// Batch issuing: which card placed on the reader gets the batch's card next.
// A card is written when its number differs from the last one written, or
// when it is the same card put back after the reader found no card: a card
// left lying on the reader is never written twice.
class BatchPolicy {
public:
    // present: the number the reader answered, or nothing for no card.
    bool shouldWrite(const std::optional<CardNumberBytes>& present);
    // A write was attempted on this card, whatever its outcome.
    void attempted(const CardNumberBytes& card);

private:
    std::optional<CardNumberBytes> last_;
    bool removedSince_ = false;
};

// Runs one operation to its end on the reader's thread. The buffers carry
// bytes 8..9 of the HeaderBlock from one card to the next.
CardOutcome runCardOperation(ReaderSession& reader, CardPayload& card, const CardRequest& request);
