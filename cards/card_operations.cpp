#include "cards/card_operations.h"

#include "reader/reader_session.h"

namespace {

const QString kWriteCommand = QStringLiteral("写入卡片");
const QString kReadCommand = QStringLiteral("读取卡片");
const QString kClearCommand = QStringLiteral("清除信息及密码");
const QString kQueryCommand = QStringLiteral("查询卡号");
const QString kVerifyCommand = QStringLiteral("验证读写器");

const QByteArray kQueryAnswer = QByteArray::fromHex("1CEF03");
const QByteArray kVerifyAnswer = QByteArray::fromHex("1CEF01");
const QByteArray kReadAnswer = QByteArray::fromHex("1CAB");
const QByteArray kBlankAnswer = QByteArray::fromHex("1CEE02");
const QByteArray kClearAnswer = QByteArray::fromHex("1CCC00");

// The exact echo that confirms a write.
QByteArray writeEcho(quint8 block, const CardBlock& data)
{
    return QByteArray::fromHex("1CCD") + QByteArray(1, char(block)) + blockBytes(data) + QByteArray(1, char(0xC1));
}

CardNumberBytes cardNumberOf(const QByteArray& reply)
{
    CardNumberBytes number{};
    for (int i = 0; i < 4; ++i)
        number[size_t(i)] = quint8(reply.at(3 + i));
    return number;
}

class Flow {
public:
    Flow(ReaderSession& reader, CardPayload& card, const CardRequest& request,
         const BeforeCardChange& beforeCardChange)
        : reader_(reader), card_(card), request_(request), beforeCardChange_(beforeCardChange)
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
        case CardKind::ReplacementCard:
            if (queryCard())
                makeReplacementCard();
            break;
        case CardKind::ClearCard:
            clearCard();
            break;
        }
        return outcome_;
    }

private:
    void finish(CardResult result) { outcome_.result = result; }

    // A wait that failed: the window closing, the reader gone, or else what
    // the step itself says. The reader is asked only while its line is open.
    void fail(CardResult stepResult)
    {
        if (reader_.isAborted())
            finish(CardResult::Aborted);
        else if (!reader_.isOpen() || !readerAnswers(reader_))
            finish(reader_.isAborted() ? CardResult::Aborted : CardResult::ReaderLost);
        else
            finish(stepResult);
    }

    bool queryCard()
    {
        if (const std::optional<CardNumberBytes> number = queryCardNumber(reader_, kReplyWaitMs)) {
            card_.CardNumber = *number;
            outcome_.cardNumber = *number;
            return true;
        }
        fail(CardResult::NoCard);
        return false;
    }

    // Before the first frame that changes the card: the record goes first,
    // and a closing window stops the operation here.
    bool beginChange()
    {
        if (outcome_.cardTouched)
            return true;
        if (reader_.isAborted()) {
            finish(CardResult::Aborted);
            return false;
        }
        if (beforeCardChange_ && !beforeCardChange_(outcome_)) {
            finish(CardResult::NotRecorded);
            return false;
        }
        outcome_.cardTouched = true;
        return true;
    }

    bool write(quint8 block, const CardBlock& data)
    {
        reader_.sendCommand(kWriteCommand, block, blockBytes(data));
        outcome_.written.append({block, data, false});
        if (!reader_.waitReply({writeEcho(block, data)}, kWriteEchoWaitMs))
            return false;
        outcome_.written.last().confirmed = true;
        return true;
    }

    // The blocks were built for the card that answered first: any other card
    // that answers now holds data that is not its own.
    void confirmSameCard()
    {
        if (const std::optional<CardNumberBytes> after = queryCardNumber(reader_, kReplyWaitMs)) {
            if (*after == *outcome_.cardNumber) {
                finish(CardResult::Success);
            } else {
                outcome_.cardNumberAfter = *after;
                finish(CardResult::CardChanged);
            }
            return;
        }
        fail(CardResult::CardChanged);
    }

    void makeRideCard()
    {
        const bool general = request_.kind == CardKind::GeneralRideCard;
        reader_.pause(200);
        reader_.sendCommand(kReadCommand);
        if (!reader_.waitReply({kReadAnswer, kBlankAnswer})) {
            fail(CardResult::SystemError);
            return;
        }
        const QByteArray first = reader_.receivedFrame(0);
        const bool blank = quint8(first.at(1)) == 0xEE && quint8(first.at(2)) == 0x02;
        // Both frames of the read must be in before the kept slots are taken from it.
        if (!blank && !(reader_.waitReply({kReadAnswer}) && reader_.waitFrames(2))) {
            fail(CardResult::ReadFailed);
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
        const QByteArray readSlots = blank ? emptySlotFrame() : reader_.receivedFrame(1);
        const CardBlock slotData =
            general ? buildSlotBlock(card_, kGeneralElevatorCode, request_.floorBits, 0, readSlots)
                    : buildSlotBlock(card_, request_.elevatorCode, request_.floorBits, request_.slot, readSlots);

        writeRideBlocks(header, slotData);
    }

    // Clears the card, then writes the ride card's header and slot blocks,
    // each confirmed, and checks the card is still the one asked about.
    void writeRideBlocks(const CardBlock& header, const CardBlock& slotData)
    {
        if (!beginChange())
            return;
        reader_.sendCommand(kClearCommand);
        if (!reader_.waitReply({kClearAnswer})) {
            fail(CardResult::ClearUnconfirmed);
            return;
        }
        reader_.pause(100);
        if (!write(request_.headerBlockNumber, header)) {
            fail(CardResult::HeaderUnconfirmed);
            return;
        }
        reader_.pause(100);
        if (!write(request_.slotBlockNumber, slotData)) {
            fail(CardResult::SlotUnconfirmed);
            return;
        }
        confirmSameCard();
    }

    // The blocks are known whole: nothing is kept from the card, so it is not
    // read first. Its error codes are the ride card's.
    void makeReplacementCard()
    {
        const CardBlock header = replacementHeader(request_.replacementHeader, request_.campusCode,
                                                   *outcome_.cardNumber);
        card_.HeaderBlock = header;
        card_.SlotBlock = request_.replacementSlots;
        card_.PasswordBytes = {header[10], header[11]};
        writeRideBlocks(header, request_.replacementSlots);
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
        if (!beginChange())
            return;
        if (!write(request_.headerBlockNumber, data)) {
            fail(CardResult::WriteUnconfirmed);
            return;
        }
        // The new campus code is in force once a card that carries it exists,
        // whichever card took it.
        if (request_.kind == CardKind::SetCampusCode)
            outcome_.newCampusCode = request_.newCampusCode;
        confirmSameCard();
    }

    void readCard()
    {
        reader_.sendCommand(kReadCommand);
        if (!reader_.waitReply({kReadAnswer, kBlankAnswer})) {
            fail(CardResult::SystemError);
            return;
        }
        const QByteArray first = reader_.receivedFrame(0);
        if (quint8(first.at(1)) == 0xEE && quint8(first.at(2)) == 0x02) {
            finish(CardResult::BlankCard);
            return;
        }
        // The report decodes both frames of the read: the header frame and the slot frame.
        if (!(reader_.waitReply({kReadAnswer}) && reader_.waitFrames(2))) {
            fail(CardResult::ReadFailed);
            return;
        }
        outcome_.headerFrame = reader_.receivedFrame(0);
        outcome_.slotFrame = reader_.receivedFrame(1);
        // The window composes the report; it needs the register for it.
        finish(CardResult::Success);
    }

    void clearCard()
    {
        // The card's number is asked first only so that the clear can be
        // recorded against it; the clear itself goes out either way, unless
        // the reader no longer answers at all.
        outcome_.cardNumber = queryCardNumber(reader_, kReplyWaitMs);
        if (!outcome_.cardNumber && (reader_.isAborted() || !reader_.isOpen() || !readerAnswers(reader_))) {
            finish(reader_.isAborted() ? CardResult::Aborted : CardResult::ReaderLost);
            return;
        }
        if (!beginChange())
            return;
        reader_.sendCommand(kClearCommand);
        if (reader_.waitReply({kClearAnswer}))
            finish(CardResult::Success);
        else
            fail(CardResult::ClearFailed);
    }

    ReaderSession& reader_;
    CardPayload& card_;
    const CardRequest& request_;
    const BeforeCardChange& beforeCardChange_;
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
    case CardKind::ReplacementCard: return QStringLiteral("补卡");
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

CardOutcome runCardOperation(ReaderSession& reader, CardPayload& card, const CardRequest& request,
                             const BeforeCardChange& beforeCardChange)
{
    return Flow(reader, card, request, beforeCardChange).run();
}

std::optional<CardNumberBytes> queryCardNumber(ReaderSession& reader, int waitMs)
{
    reader.sendCommand(kQueryCommand);
    if (!reader.waitReply({kQueryAnswer}, waitMs))
        return std::nullopt;
    return cardNumberOf(reader.receivedFrame(0));
}

bool readerAnswers(ReaderSession& reader)
{
    reader.sendCommand(kVerifyCommand);
    return reader.waitReply();
}

CardPoll pollCard(ReaderSession& reader, int answerMs)
{
    reader.sendCommand(kQueryCommand);
    if (reader.waitReply({kQueryAnswer}, answerMs))
        return {CardPresence::Present, cardNumberOf(reader.receivedFrame(0))};
    if (reader.isAborted())
        return {};
    if (!reader.isOpen())
        return {CardPresence::ReaderLost, {}};
    // Something came, but not the answer: a late reply to an earlier command,
    // a part of one, or noise.
    if (!reader.receiveBuffer().isEmpty())
        return {};
    reader.sendCommand(kVerifyCommand);
    if (!reader.waitReply()) {
        if (reader.isAborted() || !reader.receiveBuffer().isEmpty())
            return {};
        return {CardPresence::ReaderLost, {}};
    }
    // The verify answer alone: the query before it got none, so no card is there.
    const QByteArray received = reader.receiveBuffer();
    if (received.size() == kFrameLength && received.startsWith(kVerifyAnswer))
        return {CardPresence::Absent, {}};
    CardPoll unknown;
    unknown.answerLate = received.startsWith(kQueryAnswer);
    return unknown;
}

void BatchPolicy::cardAbsent()
{
    removedSince_ = last_.has_value();
}

bool BatchPolicy::shouldWrite(const CardNumberBytes& present) const
{
    return !last_ || present != *last_ || removedSince_;
}

void BatchPolicy::attempted(const CardNumberBytes& card)
{
    last_ = card;
    removedSince_ = false;
}
