// The elevator list, the editor boxes beside it and the floor list. The
// register answers on its own thread: a handler hands the work over, and the
// list and the boxes change when the answer is back.
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableView>
#include <algorithm>

#include "app/main_form.h"
#include "app/window_layout.h"
#include "cards/card_payload.h"
#include "registry/elevator_limits.h"
#include "registry/elevator_list_model.h"
#include "registry/floor_ports.h"

namespace {

const QString kInfoCaption = QStringLiteral("信息:");
const QString kBadCodeMessage = QStringLiteral("电梯码输入错误!");
const QString ZeroCodeMessage =
    QStringLiteral("电梯码输入错误!\"00000000\"不能被设置为电梯号,请更换其它!");
const QString kUnstorableMessage =
    QStringLiteral("电梯信息含有无法保存的字符（不成对的代理项），未写入电梯数据库。");
const QString kNotStored = QStringLiteral("，未写入电梯数据库。");
const QString kStaleMessage = QStringLiteral("该电梯已被其他程序修改或删除,列表已刷新");
const QString kStaleOnServerMessage = QStringLiteral("该电梯已被其他工作站修改或删除,列表已刷新");

// The lowest selected row of the list, -1 with none.
int selectedRow(const QTableView* list)
{
    if (!list || !list->selectionModel())
        return -1;
    int row = -1;
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) {
        if (row < 0 || index.row() < row)
            row = index.row();
    }
    return row;
}

// The row that has just gained the focus: the current row. A mouse press
// makes a row current before it selects it, so the selection may still name
// the row that is being left.
int focusedRow(const QTableView* list)
{
    if (!list)
        return -1;
    const QModelIndex current = list->currentIndex();
    return current.isValid() ? current.row() : selectedRow(list);
}

bool allStorable(const QStringList& texts)
{
    return std::all_of(texts.begin(), texts.end(), isStorableText);
}

// The program moves the current row itself: the operator's handler stays out.
class QuietSelection {
public:
    explicit QuietSelection(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~QuietSelection() { flag_ = old_; }

private:
    bool& flag_;
    bool old_;
};

}  // namespace

void MainForm::reloadElevatorList() { loadElevatorList({}); }

bool MainForm::isRegisterBusy() const { return registerThread_ && !registerThread_->isIdle(); }

void MainForm::loadElevatorList(std::function<void()> then, bool keepSelection)
{
    if (!ElevatorList || !elevatorModel)
        return;
    struct Loaded {
        ElevatorListing listing;
        ElevatorRows rows;
    };
    callRegister(
        [](RegisterStore& store) {
            Loaded loaded;
            loaded.listing = readElevatorRows(store, loaded.rows);
            return loaded;
        },
        [this, then = std::move(then), keepSelection](Loaded loaded) {
            const bool away = loaded.listing.status.outcome == RegisterStatus::Outcome::Unavailable;
            if (usesDatabaseServer()) {
                setDatabaseAway(away, loaded.listing.status.reason);
                // The server away or failing: the list keeps the rows it had,
                // marked as perhaps out of date, until the server answers again.
                if (!loaded.listing.status.ok() && firstLoadDone_) {
                    if (then)
                        then();
                    return;
                }
            }
            const std::optional<ElevatorRecord> selected = keepSelection ? selectedElevator() : std::nullopt;
            {
                // Refilling must not look like the operator choosing a row: the
                // one focus change comes below, once the list is complete.
                const QuietSelection quiet(quietSelection_);
                elevatorModel->setRows(std::move(loaded.rows));
            }
            if (!loaded.listing.status.ok() && !firstLoadDone_ && usesDatabaseServer() && away) {
                dialogs().messageBox(
                    QStringLiteral("无法连接数据库（%1）:\n%2\n连接恢复之前,电梯列表为空,增加、修改、删除和导入电梯都无法保存;"
                                   "卡片照常制作,发卡记录在连接恢复后上传。")
                        .arg(register_->location(), loaded.listing.status.reason),
                    kInfoCaption, Dialogs::Icon::Warning);
            } else if (!loaded.listing.status.ok() && !firstLoadDone_) {
                // Said once: until the file is put right, nothing the editor does is stored.
                dialogs().messageBox(
                    QStringLiteral("无法读取电梯数据库%1：%2\n电梯列表为空，增加、修改和删除电梯都无法保存。")
                        .arg(QDir::toNativeSeparators(register_->location()), loaded.listing.status.reason),
                    kInfoCaption);
            }
            firstLoadDone_ = true;
            const int kept = selected ? elevatorModel->shownRowOfId(selected->id) : -1;
            if (kept >= 0) {
                // The operator's row stays selected and the editor keeps what
                // it holds, unless the elevator itself changed: an edit of the
                // values shown before would overwrite the change unseen.
                selectListRow(kept);
                if (elevatorModel->recordAt(kept) != *selected)
                    onElevatorFocusChanged();
            } else {
                showFirstElevator();
            }
            if (then)
                then();
        });
}

void MainForm::selectListRow(int row)
{
    const QuietSelection quiet(quietSelection_);
    ElevatorList->selectionModel()->setCurrentIndex(
        elevatorModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Row 0 becomes selected and current and the editor and the floor list show
// it. An empty list changes nothing: the editor and the floor list keep what they show.
void MainForm::showFirstElevator()
{
    if (!ElevatorList || !elevatorModel || elevatorModel->rowCount() == 0)
        return;
    selectListRow(0);
    ElevatorList->scrollToTop();
    onElevatorFocusChanged();
}

void MainForm::tellWriteFailure(const RegisterStatus& status)
{
    if (status.outcome == RegisterStatus::Outcome::Stale) {
        // Shown once the list holds what the register now holds.
        const QString text = usesDatabaseServer() ? kStaleOnServerMessage : kStaleMessage;
        loadElevatorList([this, text]() { dialogs().messageBox(text, kInfoCaption, Dialogs::Icon::Warning); });
        return;
    }
    if (usesDatabaseServer() && status.outcome == RegisterStatus::Outcome::Unavailable) {
        setDatabaseAway(true, status.reason);
        dialogs().messageBox(databaseAwayText(status.reason), kInfoCaption, Dialogs::Icon::Warning);
        // Only this session may have broken: a read connects again and says
        // whether the server is back.
        refreshElevatorList();
        return;
    }
    dialogs().messageBox(QStringLiteral("写入电梯数据库失败：%1").arg(status.reason), kInfoCaption);
}

ElevatorRecord MainForm::shownElevator(int row) const
{
    const ElevatorRecord shown = elevatorModel->recordAt(row);
    const auto pending = pendingModifies_.constFind(shown.id);
    return pending == pendingModifies_.cend() ? shown : pending->willBe;
}

void MainForm::onElevatorFocusChanged()
{
    if (quietSelection_)
        return;
    const int row = focusedRow(ElevatorList);
    auto cellText = [&](int column) {
        return row >= 0 ? elevatorModel->textAt(row, column).toString() : QString();
    };
    const QString floors = cellText(ElevatorListModel::FloorsColumn);
    rebuildFloorList(floors);
    if (SequenceEdit)
        SequenceEdit->setText(cellText(ElevatorListModel::SequenceColumn));
    if (BuildingEdit)
        BuildingEdit->setText(cellText(ElevatorListModel::BuildingColumn));
    if (UnitEdit)
        UnitEdit->setText(cellText(ElevatorListModel::UnitColumn));
    if (ElevatorNameEdit)
        ElevatorNameEdit->setText(cellText(ElevatorListModel::NameColumn));
    if (ElevatorCodeEdit)
        ElevatorCodeEdit->setText(cellText(ElevatorListModel::CodeColumn));
    if (FloorsEdit)
        FloorsEdit->setPlainText(floors);
}

std::optional<ElevatorRecord> MainForm::selectedElevator() const
{
    const int row = selectedRow(ElevatorList);
    if (row < 0 || !elevatorModel)
        return std::nullopt;
    return elevatorModel->recordAt(row);
}

void MainForm::onElevatorFilterChanged(const QString& text)
{
    if (!ElevatorList || !elevatorModel)
        return;
    const int kept = elevatorModel->listRowOf(selectedRow(ElevatorList));
    {
        const QuietSelection quiet(quietSelection_);
        elevatorModel->setFilterText(text);
    }
    const int row = elevatorModel->shownRowOf(kept);
    if (row >= 0) {
        // Still shown: it stays selected and the editor keeps what it holds.
        selectListRow(row);
        ElevatorList->scrollTo(elevatorModel->index(row, 0));
        return;
    }
    showFirstElevator();
}

bool MainForm::validateElevatorForm()
{
    // The floors are normalised whatever the outcome of the code check.
    if (FloorsEdit) {
        const QString text = typedText(FloorsEdit);
        const QString normalized = normalizeFloorText(text);
        if (normalized != text)
            FloorsEdit->setPlainText(normalized);
    }
    const QString code = ElevatorCodeEdit ? ElevatorCodeEdit->text() : QString();
    switch (checkElevatorCode(code)) {
    case CodeCheck::Valid:
        return true;
    case CodeCheck::AllZero:
        dialogs().messageBox(ZeroCodeMessage, kInfoCaption);
        return false;
    case CodeCheck::Malformed:
        break;
    }
    return false;
}

void MainForm::onAddElevator()
{
    if (!validateElevatorForm()) {
        dialogs().messageBox(kBadCodeMessage, kInfoCaption);
        return;
    }
    // A sequence number that is not plain arithmetic is refused like a
    // statement the database rejects: nothing stored, no message, the first
    // row shown as after a reload.
    const std::optional<qint64> by = sequenceValue(SequenceEdit->text());
    if (!by) {
        showFirstElevator();
        return;
    }
    const QStringList texts = {BuildingEdit->text(), UnitEdit->text(), ElevatorNameEdit->text(),
                               ElevatorCodeEdit->text(), typedText(FloorsEdit)};
    if (!allStorable(texts)) {
        dialogs().messageBox(kUnstorableMessage, kInfoCaption);
        return;
    }
    if (const ElevatorLimitCheck limits = checkElevatorLimits(texts[0], texts[1], texts[2], texts[3], texts[4]);
        !limits.ok()) {
        dialogs().messageBox(elevatorLimitText(limits) + kNotStored, kInfoCaption);
        return;
    }
    const ElevatorRecord elevator{0, texts[0], texts[1], texts[2], texts[3], *by, texts[4]};
    callRegister([elevator](RegisterStore& store) { return store.add(elevator); },
                 [this](const RegisterResult<ElevatorRecord>& result) { onElevatorAdded(result); });
}

void MainForm::onElevatorAdded(const RegisterResult<ElevatorRecord>& result)
{
    if (!result.ok()) {
        tellWriteFailure(result.status);
        return;
    }
    // The new row as the register holds it, placed where a reload would show it.
    bool placed = false;
    {
        const QuietSelection quiet(quietSelection_);
        placed = elevatorModel->insertStored(result.value);
    }
    if (!placed) {
        reloadElevatorList();
        return;
    }
    showFirstElevator();   // the first row, not the new one
}

void MainForm::onModifyElevator()
{
    if (!validateElevatorForm()) {
        dialogs().messageBox(kBadCodeMessage, kInfoCaption);
        return;
    }
    const int row = selectedRow(ElevatorList);
    if (row < 0)
        return;
    const std::optional<qint64> by = sequenceValue(SequenceEdit->text());
    if (!by)
        return;
    const QStringList texts = {SequenceEdit->text(),     BuildingEdit->text(),
                               UnitEdit->text(),         ElevatorNameEdit->text(),
                               ElevatorCodeEdit->text(), typedText(FloorsEdit)};
    if (!allStorable(texts)) {
        dialogs().messageBox(kUnstorableMessage, kInfoCaption);
        return;
    }
    if (const ElevatorLimitCheck limits = checkElevatorLimits(texts[1], texts[2], texts[3], texts[4], texts[5]);
        !limits.ok()) {
        dialogs().messageBox(elevatorLimitText(limits) + kNotStored, kInfoCaption);
        return;
    }
    const ElevatorRecord shown = shownElevator(row);
    const ElevatorRecord changed{shown.id, texts[1], texts[2], texts[3], texts[4], *by, texts[5]};
    PendingModify& pending = pendingModifies_[shown.id];
    pending.willBe = changed;
    ++pending.count;
    const qint64 id = shown.id;
    callRegister([shown, changed](RegisterStore& store) { return store.modify(shown, changed); },
                 [this, id, texts](const RegisterResult<ElevatorRecord>& result) {
                     onElevatorModified(id, result, texts);
                 });
}

void MainForm::onElevatorModified(qint64 id, const RegisterResult<ElevatorRecord>& result,
                                  const QStringList& typed)
{
    const auto pending = pendingModifies_.find(id);
    if (pending != pendingModifies_.end() && --pending->count == 0)
        pendingModifies_.erase(pending);
    if (!result.ok()) {
        tellWriteFailure(result.status);
        return;
    }
    // The row keeps its place, showing the boxes as typed, until the next reload.
    elevatorModel->setTypedRow(result.value, typed);
    const int row = elevatorModel->shownRowOfId(id);
    if (row >= 0 && row == selectedRow(ElevatorList))
        onElevatorFocusChanged();
}

void MainForm::onDeleteElevator()
{
    const int row = selectedRow(ElevatorList);
    if (row < 0) {
        reloadElevatorList();
        return;
    }
    const ElevatorRecord shown = shownElevator(row);
    const QString question = QStringLiteral("确定删除电梯 %1 %2 %3?").arg(shown.building, shown.unit, shown.name);
    if (dialogs().messageBox(question, kInfoCaption, Dialogs::Icon::None, Dialogs::Buttons::YesNo)
        != Dialogs::Answer::Yes)
        return;
    const qint64 id = shown.id;
    callRegister([shown](RegisterStore& store) { return store.remove(shown); },
                 [this, id](const RegisterStatus& status) { onElevatorRemoved(status, id); });
}

void MainForm::onElevatorRemoved(const RegisterStatus& status, qint64 id)
{
    if (!status.ok()) {
        tellWriteFailure(status);
        return;
    }
    bool settled = true;
    {
        const QuietSelection quiet(quietSelection_);
        settled = elevatorModel->removeStored(id);
    }
    if (!settled) {
        reloadElevatorList();
        return;
    }
    showFirstElevator();
}

void MainForm::lookUpCardElevators(const CardOutcome& outcome, std::function<void(const CardElevators&)> done)
{
    // Only an ordinary ride card lists the elevators of its slots.
    const bool rideCard = cardTypeName(frameByte(outcome.headerFrame, 0)) == kRideCardName
                          && !isGeneralRideCard(outcome.slotFrame);
    if (!rideCard) {
        done({});
        return;
    }
    // A card carries three slots, each with an elevator code.
    QStringList codes;
    for (int slot = 0; slot < 3; ++slot) {
        const QString code = slotElevatorCode(outcome.slotFrame, slot);
        if (!codes.contains(code))
            codes << code;
    }
    callRegister(
        [codes](RegisterStore& store) {
            // A register that cannot be read names no elevator: the report still shows the card.
            CardElevators found;
            for (const QString& code : codes)
                found.insert(code, store.findByCode(code).value);
            return found;
        },
        std::move(done));
}

void MainForm::onElevatorListKey(int key)
{
    if (key == Qt::Key_F5)
        reloadElevatorList();
}

void MainForm::rebuildFloorList(const QString& floorsText)
{
    if (!FloorPortList)
        return;
    FloorPortList->clear();
    for (const FloorPort& entry : buildFloorPortMap(floorsText)) {
        auto* item = new QListWidgetItem(floorEntryText(entry));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, entry.port);
        FloorPortList->addItem(item);
    }
}

QString MainForm::floorBitsFromList() const
{
    QString bits(kMaxFloorPorts, QLatin1Char('0'));
    if (!FloorPortList)
        return bits;
    const int count = std::min(FloorPortList->count(), kMaxFloorPorts);
    for (int p = 0; p < count; ++p) {
        if (FloorPortList->item(p)->checkState() == Qt::Checked)
            bits[p] = QLatin1Char('1');
    }
    return bits;
}
