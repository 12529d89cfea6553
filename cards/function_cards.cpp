/*
 * Makes the function card chosen in FunctionCardCombo: index 0 is a time-sync card with the
 * current time, 1 and 2 are the enable-swipe and disable-swipe cards, 3 is the general ride card
 * through makeRideCard, and 4 is the set-password card that changes the campus code. Header-only
 * cards are written to blockNumber(1). They count as written only when the reader replies 1CCD,
 * the block, the data and C1. A new campus code waits in card.pendingCampusCode and reaches
 * CampusCode and the settings only after that reply.
 */
#include "app/main_form.h"

#include <QComboBox>
#include <QDateTime>

#include "app/app_settings.h"
#include "cards/card_payload.h"
#include "reader/reader_link.h"

namespace {
const QString kCampusCodeKey = QStringLiteral("卡片密码");
// The boards' factory campus code, shown as a hint when the code is changed.
// It is a password, so a site can keep its own in the settings file instead.
const QString kDefaultCampusCodeKey = QStringLiteral("默认园区码");
const QString kFactoryCampusCode = QStringLiteral("59061739");
// The index of the general ride card in FunctionCardCombo; it alone needs the ride-card inputs
// validated.
constexpr int kGeneralRideCardSelection = 3;
}

void MainForm::onMakeFunctionCard()
{
    const QString block = blockNumber(1);
    const int selection = FunctionCardCombo->currentIndex();
    // Validation comes before the reader is touched, so bad input sends no command.
    if (selection == kGeneralRideCardSelection && !validateRideCardInputs(true))
        return;
    if (!checkCardPresent())
        return;
    if (selection == kGeneralRideCardSelection) {
        makeRideCard(true);
        return;
    }

    // Cleared so that a code left by an earlier, failed attempt cannot be committed by this write.
    card.pendingCampusCode.reset();
    QString data;
    switch (selection) {
    case 0:
        data = buildHeaderBlock(card, kTimeSyncCardName, QStringLiteral("1"), QDateTime::currentDateTime(),
                                kFunctionCardCount, true, CampusCode);
        break;
    case 1:
        data = buildHeaderBlock(card, kEnableSwipeCardName, QStringLiteral("1"), kFunctionCardDate,
                                kFunctionCardCount, true, CampusCode);
        break;
    case 2:
        data = buildHeaderBlock(card, kDisableSwipeCardName, QStringLiteral("1"), kFunctionCardDate,
                                kFunctionCardCount, true, CampusCode);
        break;
    case 4: {
        const std::optional<QString> built = changeCampusCode();
        if (!built)
            return;
        data = *built;
        break;
    }
    default:
        return;
    }

    reader().sendCommand(QStringLiteral("写入卡片"), block, data);
    const bool written = reader().waitReply(QStringLiteral("1CCD") + block + data + QStringLiteral("C1"));
    // The new campus code takes effect only once a board can receive it from this card.
    const std::optional<QString> newCode = card.pendingCampusCode;
    // Cleared before any of the returns below, whatever the outcome.
    card.pendingCampusCode.reset();
    if (written && newCode) {
        CampusCode = *newCode;
        settings().write(kCampusCodeKey, CampusCode);
    }
    if (!written && reader().isAborted())
        return;
    dialogs().messageBox(written ? QStringLiteral("制作卡片成功!") : QStringLiteral("制作卡片失败!错误码:211"),
                         QStringLiteral("制作卡片"));
}

std::optional<QString> MainForm::changeCampusCode()
{
    const QString caption = QStringLiteral("信息:");
    dialogs().messageBox(QStringLiteral("请注意:园区码一但修改,需要重新制作卡片.一般不建议修改."), caption,
                         Dialogs::Icon::Warning, Dialogs::Buttons::Ok);
    const std::optional<QString> oldCode = dialogs().inputText(
        QStringLiteral("请输入原园区码:"),
        QStringLiteral("默认园区码:") + settings().read(kDefaultCampusCodeKey, kFactoryCampusCode)
            + QStringLiteral("\r\n强制写入园区码方法:刷入设定园区码卡片后,5秒内按下消防按钮可强制设定园区码."),
        CampusCode);
    if (!oldCode)
        return std::nullopt;
    // The old code's bytes, without the card number, go in header bytes 8..9, which
    // buildHeaderBlock leaves alone.
    const std::array<QString, 2> old = derivePasswordBytes(*oldCode, false, card.CardNumber);

    const std::optional<QString> newCode =
        dialogs().inputText(QStringLiteral("请输入新园区码:"), QStringLiteral("小于8位的数字"), QString());
    if (!newCode)
        return std::nullopt;
    // Only the length is checked; the code is read by its leading digits, so any text after them
    // is ignored.
    if (newCode->size() > 8) {
        dialogs().messageBox(QStringLiteral("园区码长度需小于8位"), caption);
        return std::nullopt;
    }

    // Committed by the caller after the reader confirmed the write.
    card.pendingCampusCode = *newCode;
    card.HeaderBlock[8] = old[0];
    card.HeaderBlock[9] = old[1];
    return buildHeaderBlock(card, kSetPasswordCardName, QStringLiteral("1"), kFunctionCardDate,
                            kFunctionCardCount, false, *newCode);
}
