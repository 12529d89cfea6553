// The card buttons: a request read from the controls at the click, handed to
// the reader's thread, and its outcome turned into the boxes.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

#include "app/app_settings.h"
#include "app/holder_picker.h"
#include "app/main_form.h"
#include "holders/holder.h"
#include "cards/card_operations.h"
#include "journal/card_record.h"
#include "journal/journal.h"
#include "reader/reader_station.h"

namespace {
const QString kMakeCardCaption = QStringLiteral("制作卡片");
// The boards' factory campus code, shown as a hint when the code is changed.
// It is a password, so a site can keep its own in the settings file instead
// (kKeyDefaultCampusCode).
const QString kFactoryCampusCode = QStringLiteral("59061739");
} // namespace

std::optional<CardRequest> MainForm::takeCardRequest(CardKind kind)
{
    CardRequest r;
    r.kind = kind;
    r.headerBlockNumber = blockNumber(accessSector, 1);
    r.slotBlockNumber = blockNumber(accessSector, 2);
    r.campusCode = CampusCode;

    const bool ride = kind == CardKind::RideCard || kind == CardKind::GeneralRideCard;
    if (ride) {
        // The card is made for the elevator the list shows selected; a filter
        // that hides every row leaves none, whatever the editor still holds.
        if (kind == CardKind::RideCard && !selectedElevator()) {
            dialogs().messageBox(QStringLiteral("请先在列表中选择电梯"), kMakeCardCaption);
            return std::nullopt;
        }
        // An ordinary card with a mistyped code would open the wrong elevator, or
        // every elevator with the general code 00.
        r.elevatorCode = kind == CardKind::GeneralRideCard ? kGeneralElevatorCode : ElevatorCodeEdit->text();
        if (kind == CardKind::RideCard && checkElevatorCode(r.elevatorCode) != CodeCheck::Valid) {
            dialogs().messageBox(QStringLiteral("电梯码输入错误!"), kMakeCardCaption);
            return std::nullopt;
        }
        r.byCount = RideCountCheck->isChecked();
        if (r.byCount) {
            // Bytes 6..7 hold 16 bits; anything else would write a count nobody entered.
            const std::optional<std::uint16_t> count = parseRideCount(RideCountEdit->text());
            if (!count) {
                dialogs().messageBox(QStringLiteral("乘梯次数需为0到65535之间的整数!"), kMakeCardCaption);
                return std::nullopt;
            }
            r.rideCount = *count;
        } else {
            r.expiry = RideExpiryDate->dateTime();
            // A card that expired before it was made opens nothing.
            if (r.expiry <= QDateTime::currentDateTime()) {
                dialogs().messageBox(QStringLiteral("乘梯期限已过,请重新选择"), kMakeCardCaption);
                return std::nullopt;
            }
        }
        // A holder's name typed but not picked from the list names nobody: the
        // card is not made for a guess.
        if (holderPicker().hasUnchosenText()) {
            dialogs().messageBox(QStringLiteral("请从列表中选择持卡人,或清空持卡人栏"), kMakeCardCaption);
            return std::nullopt;
        }
        if (const std::optional<Holder> holder = holderPicker().chosenHolder()) {
            r.holderId = holder->id;
            r.holderName = holder->name;
        }
        r.floorBits = floorBitsFromList();
        r.slot = kind == CardKind::GeneralRideCard ? 0 : RideInfoSlotCombo->currentIndex();
        r.floorLabels = tickedFloorLabels();
        if (kind == CardKind::RideCard)
            r.elevatorText = selectedElevatorText();
    }

    if (!reader().isConnected()) {
        dialogs().messageBox(QStringLiteral("读写器没有连接!"), kMakeCardCaption);
        return std::nullopt;
    }
    if (ride && !r.floorBits.contains(QLatin1Char('1'))
        && dialogs().messageBox(QStringLiteral("未选择楼层,仍要写入吗?"), kMakeCardCaption, Dialogs::Icon::None,
                                Dialogs::Buttons::YesNo) != Dialogs::Answer::Yes)
        return std::nullopt;

    if (kind == CardKind::SetCampusCode) {
        std::optional<QString> newCode = askNewCampusCode(r.oldCampusCode);
        if (!newCode)
            return std::nullopt;
        r.newCampusCode = *newCode;
    }
    if (kind == CardKind::GeneralRideCard)
        RideInfoSlotCombo->setCurrentIndex(0);
    return r;
}

std::optional<QString> MainForm::askNewCampusCode(QString& oldCode)
{
    // Every question comes before the first frame: nothing asks between frames.
    // A wrong code makes every card of the site useless, so it is typed twice
    // and must be what a board can take: 1 to 8 decimal digits.
    const QString caption = QStringLiteral("信息:");
    if (dialogs().messageBox(QStringLiteral("请注意:园区码一但修改,需要重新制作卡片.一般不建议修改."), caption,
                             Dialogs::Icon::Warning, Dialogs::Buttons::OkCancel)
        != Dialogs::Answer::Ok)
        return std::nullopt;
    const std::optional<QString> old = dialogs().inputText(
        QStringLiteral("请输入原园区码:"),
        QStringLiteral("默认园区码:") + settings().read(kKeyDefaultCampusCode, kFactoryCampusCode)
            + QStringLiteral("\r\n强制写入园区码方法:刷入设定园区码卡片后,5秒内按下消防按钮可强制设定园区码."),
        CampusCode);
    if (!old)
        return std::nullopt;
    const std::optional<QString> code =
        dialogs().inputText(QStringLiteral("请输入新园区码:"), QStringLiteral("小于8位的数字"), QString());
    if (!code)
        return std::nullopt;
    if (code->size() > 8) {
        dialogs().messageBox(QStringLiteral("园区码长度需小于8位"), caption);
        return std::nullopt;
    }
    if (!isValidNewCampusCode(*code)) {
        dialogs().messageBox(QStringLiteral("园区码只能是1到8位数字"), caption);
        return std::nullopt;
    }
    const std::optional<QString> again =
        dialogs().inputText(QStringLiteral("请再次输入新园区码:"), QStringLiteral("再输入一次,以免输错"), QString());
    if (!again)
        return std::nullopt;
    if (*again != *code) {
        dialogs().messageBox(QStringLiteral("两次输入的园区码不一致,园区码未修改"), caption);
        return std::nullopt;
    }
    oldCode = *old;
    return code;
}

QStringList MainForm::tickedFloorLabels() const
{
    QStringList labels;
    if (!FloorPortList)
        return labels;
    for (int p = 0; p < FloorPortList->count(); ++p) {
        const QListWidgetItem* item = FloorPortList->item(p);
        if (item->checkState() != Qt::Checked)
            continue;
        // "6A    -> X7": the label is what comes before the arrow.
        const QString text = item->text();
        const int arrow = text.indexOf(QStringLiteral("->"));
        labels << (arrow >= 0 ? text.left(arrow).trimmed() : text.trimmed());
    }
    return labels;
}

QString MainForm::selectedElevatorText() const
{
    const std::optional<ElevatorRecord> row = selectedElevator();
    if (!row)
        return QString();
    return row->building + QStringLiteral(" - ") + row->unit + QStringLiteral(" - ") + row->name;
}

bool MainForm::startCardOperation(const CardRequest& request)
{
    CardPayload* buffers = &card;
    Journal* records = journal_.get();
    auto run = std::make_shared<RecordedCardOperation>();
    return reader().run(
        [buffers, records, request, run](ReaderSession& session) {
            *run = runRecordedCardOperation(session, *buffers, request, *records);
        },
        [this, request, run] { onCardOutcome(request, *run); });
}

void MainForm::onCardOutcome(const CardRequest& request, const RecordedCardOperation& run)
{
    const CardOutcome& outcome = run.outcome;
    if (outcome.result == CardResult::Aborted || reader().isAborted())
        return;
    if (outcome.result == CardResult::ReaderLost)
        reader().forgetConnection();
    // The boards that take this card will want the new code: it is in force
    // now, saved or not, and when it cannot be saved the operator must learn it.
    QString campusCodeUnsaved;
    if (outcome.newCampusCode) {
        CampusCode = *outcome.newCampusCode;
        const FileStatus saved = settings().write(kKeyCampusCode, CampusCode);
        if (!saved.ok())
            campusCodeUnsaved = campusCodeNotSavedText(saved);
    }
    if (run.recorded)
        refreshJournalWindow();
    auto finish = [this, request, run]() {
        if (!run.journalError.isEmpty())
            dialogs().messageBox(journalFailureText(run.journalError), QStringLiteral("发卡记录"),
                                 Dialogs::Icon::Warning);
        emit cardOperationFinished(request, run.outcome);
    };
    if (request.kind == CardKind::ReadCard && outcome.succeeded()) {
        // The report's box comes once the register has named the card's
        // elevators and the holder register its holder.
        lookUpCardElevators(outcome, [this, run, finish](const CardElevators& elevators) {
            lookUpCardHolder(run.outcome, [this, run, finish, elevators](const HolderCardFound& holder) {
                if (std::optional<QString> text = cardReportText(run.outcome, run.lastIssue, elevators)) {
                    addHolderToReport(*text, holder);
                    dialogs().messageBox(*text, QStringLiteral("卡片信息"));
                }
                finish();
            });
        });
        return;
    }
    if (outcome.succeeded())
        linkIssuedCard(request, outcome);
    CardBoxText box = cardOutcomeBox(outcome);
    if (outcome.succeeded() && request.holderId)
        box.text += QStringLiteral("\r\n持卡人: ") + request.holderName;
    if (!campusCodeUnsaved.isEmpty())
        dialogs().messageBox(box.text + QStringLiteral("\r\n") + campusCodeUnsaved, box.caption,
                             Dialogs::Icon::Warning);
    else if (!box.text.isEmpty())
        dialogs().messageBox(box.text, box.caption);
    finish();
}

MainForm::CardBoxText MainForm::cardOutcomeBox(const CardOutcome& outcome)
{
    const QString info = QStringLiteral("信息:");
    switch (outcome.result) {
    case CardResult::Success:
        if (outcome.kind == CardKind::ClearCard)
            return {QStringLiteral("清除成功!"), info};
        if (outcome.kind == CardKind::ReadCard)
            return {};   // the report is the box
        if (outcome.kind == CardKind::ReplacementCard)
            return {QStringLiteral("补卡成功!"), QStringLiteral("补卡")};
        return {QStringLiteral("制作卡片成功!"), kMakeCardCaption};
    case CardResult::NoCard: return {QStringLiteral("没有放置卡片!"), QStringLiteral("无卡片")};
    case CardResult::ReaderLost: return {QStringLiteral("读写器没有连接!"), kMakeCardCaption};
    case CardResult::SystemError: return {QStringLiteral("系统错误!"), info};
    case CardResult::ReadFailed: return {QStringLiteral("读取失败!请重试!"), info};
    case CardResult::ClearUnconfirmed: return {QStringLiteral("制作卡片失败!错误码:301"), kMakeCardCaption};
    case CardResult::HeaderUnconfirmed: return {QStringLiteral("制作卡片失败!错误码:201"), kMakeCardCaption};
    case CardResult::SlotUnconfirmed: return {QStringLiteral("制作卡片失败!错误码:202"), kMakeCardCaption};
    case CardResult::WriteUnconfirmed: return {QStringLiteral("制作卡片失败!错误码:211"), kMakeCardCaption};
    case CardResult::ClearFailed: return {QStringLiteral("清除失败!请检查卡片."), info};
    case CardResult::BlankCard: return {QStringLiteral("此为空白卡片!"), info};
    case CardResult::CardChanged: return {QStringLiteral("卡片已更换,请重新制作"), kMakeCardCaption};
    case CardResult::NotRecorded: return {QStringLiteral("发卡记录无法写入,未操作卡片."), QStringLiteral("发卡记录")};
    case CardResult::Aborted: break;
    }
    return {};
}

QString MainForm::campusCodeNotSavedText(const FileStatus& status)
{
    return QStringLiteral("但新园区码未能保存到设置文件:\r\n%1\r\n原因:%2\r\n"
                          "卡片和控制板上的园区码现在是:%3\r\n"
                          "请记下此园区码,修复后在该文件中填写\"%4=%3\",否则下次启动后制作的卡片将无法乘梯.")
        .arg(QDir::toNativeSeparators(settings().filePath()), status.reason, CampusCode, kKeyCampusCode);
}

QString MainForm::journalFailureText(const QString& error)
{
    return QStringLiteral("卡片已操作,但发卡记录未能写入:\r\n") + error;
}

std::optional<QString> MainForm::cardReportText(const CardOutcome& outcome, const JournalLookup& lastIssue,
                                                const CardElevators& elevators)
{
    const QString name = cardTypeName(frameByte(outcome.headerFrame, 0));
    const QString count = QString::number(cardRideCountOf(outcome.headerFrame));
    const bool general = name == kRideCardName && isGeneralRideCard(outcome.slotFrame);
    QString floors;
    // Only an ordinary ride card lists its slots; the look-ups are skipped otherwise.
    if (name == kRideCardName && !general) {
        floors = cardFloorsTextOf(outcome.slotFrame, [&elevators](const QString& code) {
            QList<ReportElevator> rows;
            for (const ElevatorRecord& e : elevators.value(code))
                rows.append({QString::number(e.sequence), e.building, e.unit, e.name});
            return rows;
        });
    }
    std::optional<QString> text =
        ::cardReportText(name, cardTimeText(cardTimeOf(outcome.headerFrame)), count, floors, general);
    // The report ends with what the journal knows of this card.
    if (text && outcome.cardNumber)
        *text += QStringLiteral("\r\n") + issuanceLineOf(lastIssue);
    return text;
}

bool MainForm::isCardOperationRunning() const
{
    return reader_ && reader_->isBusy();
}

void MainForm::setCardButtonsBusy(bool busy)
{
    for (QPushButton* button : {WriteCardButton, ReadCardButton, ClearCardButton, MakeFunctionCardButton})
        if (button)
            button->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void MainForm::wireCardKeys()
{
    // Enter presses the focused button, as Space does.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(true);
    const struct {
        QPushButton* button;
        Qt::Key key;
        const char* tip;
    } keys[] = {{WriteCardButton, Qt::Key_F2, "写入卡片 (F2)"},
                {ReadCardButton, Qt::Key_F3, "读取卡片 (F3)"},
                {ClearCardButton, Qt::Key_F4, "清除卡片 (F4)"}};
    for (const auto& k : keys) {
        QPushButton* button = k.button;
        // A button that is off (an operation running) ignores its key too.
        connect(new QShortcut(QKeySequence(k.key), this), &QShortcut::activated, button,
                [button] { button->click(); });
        button->setToolTip(QString::fromUtf8(k.tip));
    }
    // The two limits are one choice: exactly one is ticked at any time.
    connect(RideCountCheck, &QCheckBox::toggled, this, [this](bool on) { RideExpiryCheck->setChecked(!on); });
    connect(RideExpiryCheck, &QCheckBox::toggled, this, [this](bool on) { RideCountCheck->setChecked(!on); });
    RideExpiryCheck->setChecked(!RideCountCheck->isChecked());
}

void MainForm::noticeUnfinishedCards()
{
    // Counted on the journal's thread; the notice follows when the count is in.
    journal_->countUnfinished(this, [this](const JournalCount& count) {
        if (count.count > 0)
            dialogs().messageBox(QStringLiteral("有%1张卡片的操作未完成,请在发卡记录中查看").arg(count.count),
                                 QStringLiteral("信息:"));
    });
}
