#include "cards/card_operations.h"

#include "reader/reader_session.h"

namespace {

const QString kMakeCardCaption = QStringLiteral("制作卡片");
const QString kInfoCaption = QStringLiteral("信息:");
const QString kWriteCommand = QStringLiteral("写入卡片");
const QString kReadCommand = QStringLiteral("读取卡片");
const QString kClearCommand = QStringLiteral("清除信息及密码");

const QByteArray kQueryAnswer = QByteArray::fromHex("1CEF03");
const QByteArray kReadAnswer = QByteArray::fromHex("1CAB");
const QByteArray kBlankAnswer = QByteArray::fromHex("1CEE02");
const QByteArray kClearAnswer = QByteArray::fromHex("1CCC00");

// The exact echo that confirms a write.
QByteArray writeEcho(quint8 block, const CardBlock& data)
{
    return QByteArray::fromHex("1CCD") + QByteArray(1, char(block)) + blockBytes(data) + QByteArray(1, char(0xC1));
}

class Flow {
public:
    Flow(ReaderSession& reader, CardPayload& card, const CardRequest& request)
        : reader_(reader), card_(card), request_(request)
    {
        outcome_.kind = request.kind;
    }

    CardOutcome run()
    {
        switch (request_.kind) {
        case CardKind::RideCard:
        case CardKind::GeneralRideCard:
            if (queryCard())
                makeRideCard();
            break;
        case CardKind::TimeSync:
        case CardKind::EnableSwipe:
        case CardKind::DisableSwipe:
        case CardKind::SetCampusCode:
            if (queryCard())
                makeFunctionCard();
            break;
        case CardKind::ReadCard:
            if (queryCard())
                readCard();
            break;
        case CardKind::ClearCard:
            clearCard();
            break;
        }
        return outcome_;
    }

private:
    // A failed wait while the window closes ends the flow without a box.
    void finish(CardResult result, const QString& text, const QString& caption)
    {
        if (result != CardResult::Success && reader_.isAborted()) {
            outcome_.result = CardResult::Aborted;
            return;
        }
        outcome_.result = result;
        outcome_.message = text;
        outcome_.caption = caption;
    }

    bool queryCard()
    {
        if (const std::optional<CardNumberBytes> number = queryCardNumber(reader_, kReplyWaitMs)) {
            card_.CardNumber = *number;
            outcome_.cardNumber = *number;
            return true;
        }
        finish(CardResult::NoCard, QStringLiteral("没有放置卡片!"), QStringLiteral("无卡片"));
        return false;
    }

    bool write(quint8 block, const CardBlock& data)
    {
        outcome_.cardTouched = true;
        reader_.sendCommand(kWriteCommand, block, blockBytes(data));
        outcome_.written.append({block, data, false});
        if (!reader_.waitReply({writeEcho(block, data)}))
            return false;
        outcome_.written.last().confirmed = true;
        return true;
    }

    void makeRideCard()
    {
        const bool general = request_.kind == CardKind::GeneralRideCard;
        reader_.pause(200);
        reader_.sendCommand(kReadCommand);
        if (!reader_.waitReply({kReadAnswer, kBlankAnswer})) {
            finish(CardResult::SystemError, QStringLiteral("系统错误!"), kInfoCaption);
            return;
        }
        const QByteArray first = reader_.reply();
        const bool blank = quint8(first.at(1)) == 0xEE && quint8(first.at(2)) == 0x02;
        // Both frames of the read must be in before the kept slots are taken from it.
        if (!blank && !(reader_.waitReply({kReadAnswer}) && reader_.waitFrames(2))) {
            finish(CardResult::ReadFailed, QStringLiteral("读取失败!请重试!"), kInfoCaption);
            return;
        }
        reader_.pause(200);

        const QDateTime date = request_.byCount ? kCountPlaceholderDate : request_.expiry;
        const std::uint16_t count = request_.byCount ? request_.rideCount : 0;
        card_.HeaderBlock[8] = 0;
        card_.HeaderBlock[9] = 0;
        const CardBlock header =
            buildHeaderBlock(card_, kRideCardName, date, count, true, request_.campusCode);

        // A blank card has no slots to keep: the others are written empty rather
        // than with the filler of the blank-card reply.
        const QByteArray readSlots = blank ? emptySlotFrame() : reader_.reply();
        const CardBlock slotData =
            general ? buildSlotBlock(card_, kGeneralElevatorCode, request_.floorBits, 0, readSlots)
                    : buildSlotBlock(card_, request_.elevatorCode, request_.floorBits, request_.slot, readSlots);

        outcome_.cardTouched = true;
        reader_.sendCommand(kClearCommand);
        if (!reader_.waitReply({kClearAnswer})) {
            finish(CardResult::ClearUnconfirmed, QStringLiteral("制作卡片失败!错误码:301"), kMakeCardCaption);
            return;
        }
        reader_.pause(100);
        if (!write(request_.headerBlockNumber, header)) {
            finish(CardResult::HeaderUnconfirmed, QStringLiteral("制作卡片失败!错误码:201"), kMakeCardCaption);
            return;
        }
        reader_.pause(100);
        if (!write(request_.slotBlockNumber, slotData)) {
            finish(CardResult::SlotUnconfirmed, QStringLiteral("制作卡片失败!错误码:202"), kMakeCardCaption);
            return;
        }
        finish(CardResult::Success, QStringLiteral("制作卡片成功!"), kMakeCardCaption);
    }

    void makeFunctionCard()
    {
        CardBlock data{};
        switch (request_.kind) {
        case CardKind::TimeSync:
            data = buildHeaderBlock(card_, kTimeSyncCardName, QDateTime::currentDateTime(),
                                    kFunctionCardCount, true, request_.campusCode);
            break;
        case CardKind::EnableSwipe:
            data = buildHeaderBlock(card_, kEnableSwipeCardName, kFunctionCardDate,
                                    kFunctionCardCount, true, request_.campusCode);
            break;
        case CardKind::DisableSwipe:
            data = buildHeaderBlock(card_, kDisableSwipeCardName, kFunctionCardDate,
                                    kFunctionCardCount, true, request_.campusCode);
            break;
        default: {
            // Neither code is mixed with the card number: the old one only
            // proves the right to change it.
            const PasswordBytePair old = derivePasswordBytes(request_.oldCampusCode, false, card_.CardNumber);
            card_.HeaderBlock[8] = old[0];
            card_.HeaderBlock[9] = old[1];
            data = buildHeaderBlock(card_, kSetPasswordCardName, kFunctionCardDate, kFunctionCardCount,
                                    false, request_.newCampusCode);
            break;
        }
        }
        if (!write(request_.headerBlockNumber, data)) {
            finish(CardResult::WriteUnconfirmed, QStringLiteral("制作卡片失败!错误码:211"), kMakeCardCaption);
            return;
        }
        // The new campus code takes effect only once a board can receive it from this card.
        if (request_.kind == CardKind::SetCampusCode)
            outcome_.newCampusCode = request_.newCampusCode;
        finish(CardResult::Success, QStringLiteral("制作卡片成功!"), kMakeCardCaption);
    }

    void readCard()
    {
        reader_.sendCommand(kReadCommand);
        if (!reader_.waitReply({kReadAnswer, kBlankAnswer})) {
            finish(CardResult::SystemError, QStringLiteral("系统错误!"), kInfoCaption);
            return;
        }
        const QByteArray first = reader_.reply();
        if (quint8(first.at(1)) == 0xEE && quint8(first.at(2)) == 0x02) {
            finish(CardResult::BlankCard, QStringLiteral("此为空白卡片!"), kInfoCaption);
            return;
        }
        // The report decodes both frames of the read: the header frame and the slot frame.
        if (!(reader_.waitReply({kReadAnswer}) && reader_.waitFrames(2))) {
            finish(CardResult::ReadFailed, QStringLiteral("读取失败!请重试!"), kInfoCaption);
            return;
        }
        outcome_.headerFrame = reader_.previousReply();
        outcome_.slotFrame = reader_.reply();
        // The window composes the report; it needs the register for it.
        outcome_.result = CardResult::Success;
    }

    void clearCard()
    {
        // The card's number is asked first only so that the clear can be
        // recorded against it; the clear itself goes out either way, and
        // without an open port nothing is asked and the wait simply runs out.
        if (reader_.isOpen())
            outcome_.cardNumber = queryCardNumber(reader_, kReplyWaitMs);
        outcome_.cardTouched = reader_.isOpen();
        reader_.sendCommand(kClearCommand);
        if (reader_.waitReply({kClearAnswer}))
            finish(CardResult::Success, QStringLiteral("清除成功!"), kInfoCaption);
        else
            finish(CardResult::ClearFailed, QStringLiteral("清除失败!请检查卡片."), kInfoCaption);
    }

    ReaderSession& reader_;
    CardPayload& card_;
    const CardRequest& request_;
    CardOutcome outcome_;
};

} // namespace

QString cardKindName(CardKind kind)
{
    switch (kind) {
    case CardKind::RideCard: return QStringLiteral("乘梯卡");
    case CardKind::GeneralRideCard: return QStringLiteral("通用乘梯卡");
    case CardKind::TimeSync: return QStringLiteral("校时卡");
    case CardKind::EnableSwipe: return QStringLiteral("启用刷卡功能");
    case CardKind::DisableSwipe: return QStringLiteral("关闭刷卡功能");
    case CardKind::SetCampusCode: return QStringLiteral("园区码");
    case CardKind::ClearCard: return QStringLiteral("清除卡片");
    case CardKind::ReadCard: break;
    }
    return QString();
}

std::optional<std::uint16_t> parseRideCount(const QString& text)
{
    // One reading for the check and the value: whatever blanks are trimmed
    // here are the only ones allowed, and the digits are all there is.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + std::uint32_t(c.unicode() - '0');
        if (value > 65535)
            return std::nullopt;
    }
    return std::uint16_t(value);
}

CardOutcome runCardOperation(ReaderSession& reader, CardPayload& card, const CardRequest& request)
{
    return Flow(reader, card, request).run();
}

std::optional<CardNumberBytes> queryCardNumber(ReaderSession& reader, int waitMs)
{
    reader.sendCommand(QStringLiteral("查询卡号"));
    if (!reader.waitReply({kQueryAnswer}, waitMs))
        return std::nullopt;
    const QByteArray reply = reader.reply();
    CardNumberBytes number{};
    for (int i = 0; i < 4; ++i)
        number[size_t(i)] = quint8(reply.at(3 + i));
    return number;
}

bool BatchPolicy::shouldWrite(const std::optional<CardNumberBytes>& present)
{
    if (!present) {
        removedSince_ = last_.has_value();
        return false;
    }
    return !last_ || *present != *last_ || removedSince_;
}

void BatchPolicy::attempted(const CardNumberBytes& card)
{
    last_ = card;
    removedSince_ = false;
}
