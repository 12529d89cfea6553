/*
 * Checks ride-card inputs and the presence of a card, then writes a ride card. makeRideCard reads
 * the card first so the slots not being replaced are kept. It builds both blocks, clears the card,
 * then writes the header to blockNumber(1) and the slots to blockNumber(2), each confirmed by a
 * reply of 1CCD, the block, the data and C1. Error codes 301, 201 and 202 tell whether the clear,
 * the header write or the slot write failed.
 */
#include "app/main_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QRegularExpression>
#include <QThread>

#include "cards/card_payload.h"
#include "cards/text_conversions.h"
#include "reader/reader_link.h"
#include "registry/elevator_store.h"

namespace {

const QString kMakeCardCaption = QStringLiteral("制作卡片");
const QString kInfoCaption = QStringLiteral("信息:");

bool isRideCount(const QString& text)
{
    // The pattern rejects signs, blanks and empty text, ok rejects values too large for
    // qulonglong, and the bound keeps 65535 as the largest count.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+$"));
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return pattern.match(text).hasMatch() && ok && value <= 65535;
}

} // namespace

QString MainForm::blockNumber(int which) const
{
    return ::blockNumber(accessSector, which);
}

bool MainForm::validateRideCardInputs(bool general)
{
    // An ordinary card with a mistyped code would open the wrong elevator, or
    // every elevator with the general code 00.
    if (!general && checkElevatorCode(ElevatorCodeEdit->text()) != CodeCheck::Valid) {
        dialogs().messageBox(QStringLiteral("电梯码输入错误!"), kMakeCardCaption);
        return false;
    }
    // Bytes 6..7 hold 16 bits; anything else would write a count nobody entered.
    if (RideCountCheck->isChecked() && !isRideCount(RideCountEdit->text().trimmed())) {
        dialogs().messageBox(QStringLiteral("乘梯次数需为0到65535之间的整数!"), kMakeCardCaption);
        return false;
    }
    return true;
}

bool MainForm::checkCardPresent()
{
    if (reader().ReaderConnected == 0) {
        dialogs().messageBox(QStringLiteral("读写器没有连接!"), kMakeCardCaption);
        return false;
    }
    reader().sendCommand(QStringLiteral("查询卡号"));
    if (reader().waitReply(QStringLiteral("1CEF03"))) {
        // Reply bytes 3..6 are the card number, kept in card.CardNumber for the password mixing.
        for (int i = 0; i < 4; ++i)
            card.CardNumber[size_t(i)] = reader().replyBytes.value(3 + i);
        return true;
    }
    if (!reader().isAborted())
        dialogs().messageBox(QStringLiteral("没有放置卡片!"), QStringLiteral("无卡片"));
    return false;
}

void MainForm::makeRideCard(bool general)
{
    ReaderLink& link = reader();
    // A failed wait while the window closes ends the flow without a box.
    auto fail = [&](const QString& text, const QString& caption) {
        if (!link.isAborted())
            dialogs().messageBox(text, caption);
    };

    QThread::msleep(200);
    link.sendCommand(QStringLiteral("读取卡片"));
    if (!link.waitReply(QStringLiteral("1CAB"), QStringLiteral("1CEE02"))) {
        fail(QStringLiteral("系统错误!"), kInfoCaption);
        return;
    }
    // Bytes EE 02 at positions 1 and 2 mark the blank-card reply; a blank card skips the wait for
    // the second frame.
    const bool blank = link.replyBytes.value(1) == QLatin1String("EE")
                       && link.replyBytes.value(2) == QLatin1String("02");
    // Both frames of the read must be in before the kept slots are taken from it.
    if (!blank && !(link.waitReply(QStringLiteral("1CAB")) && link.waitFrames(2))) {
        fail(QStringLiteral("读取失败!请重试!"), kInfoCaption);
        return;
    }
    QThread::msleep(200);

    QDateTime date;
    std::uint16_t count = 0;
    // With a count, the date is the fixed placeholder; without one, the count stays 0 and the date
    // comes from the editor.
    if (RideCountCheck->isChecked()) {
        count = std::uint16_t(leadingDecimalValue(RideCountEdit->text()));
        date = kCountPlaceholderDate;
    } else {
        date = RideExpiryDate->dateTime();
    }
    // Reset because buildHeaderBlock leaves bytes 8..9 as a set-password card left them.
    card.HeaderBlock[8] = QStringLiteral("00");
    card.HeaderBlock[9] = QStringLiteral("00");
    const QString header = buildHeaderBlock(card, kRideCardName, QStringLiteral("1"), date, count, true, CampusCode);

    // A blank card has no slots to keep: the others are written empty rather
    // than with the filler of the blank-card reply.
    const QStringList readSlots = blank ? emptySlotFrame() : link.replyBytes;
    QString slotData;
    if (general) {
        // A general card always goes to slot 0 with code 00, which is what isGeneralRideCard looks
        // for.
        RideInfoSlotCombo->setCurrentIndex(0);
        slotData = buildSlotBlock(card, kGeneralElevatorCode, floorBitsFromList(), 0, readSlots);
    } else {
        slotData = buildSlotBlock(card, ElevatorCodeEdit->text(), floorBitsFromList(),
                               RideInfoSlotCombo->currentIndex(), readSlots);
    }

    // The clear comes before both writes, so a failure after it leaves the card cleared or only
    // partly written.
    link.sendCommand(QStringLiteral("清除信息及密码"));
    const QString b1 = blockNumber(1);
    const QString b2 = blockNumber(2);
    if (!link.waitReply(QStringLiteral("1CCC00"))) {
        fail(QStringLiteral("制作卡片失败!错误码:301"), kMakeCardCaption);
        return;
    }

    QThread::msleep(100);
    link.sendCommand(QStringLiteral("写入卡片"), b1, header);
    if (!link.waitReply(QStringLiteral("1CCD") + b1 + header + QStringLiteral("C1"))) {
        fail(QStringLiteral("制作卡片失败!错误码:201"), kMakeCardCaption);
        return;
    }

    QThread::msleep(100);
    link.sendCommand(QStringLiteral("写入卡片"), b2, slotData);
    if (!link.waitReply(QStringLiteral("1CCD") + b2 + slotData + QStringLiteral("C1"))) {
        fail(QStringLiteral("制作卡片失败!错误码:202"), kMakeCardCaption);
        return;
    }
    dialogs().messageBox(QStringLiteral("制作卡片成功!"), kMakeCardCaption);
}
