// The elevator list, the editor boxes beside it and the floor list.
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableView>
#include <algorithm>

#include "app/main_form.h"
#include "app/window_layout.h"
#include "registry/elevator_limits.h"
#include "registry/elevator_list_model.h"
#include "registry/elevator_store.h"
#include "registry/floor_ports.h"

namespace {

const QString kInfoCaption = QStringLiteral("信息:");
const QString kBadCodeMessage = QStringLiteral("电梯码输入错误!");
const QString ZeroCodeMessage =
    QStringLiteral("电梯码输入错误!\"00000000\"不能被设置为电梯号,请更换其它!");
const QString kUnstorableMessage =
    QStringLiteral("电梯信息含有无法保存的字符（不成对的代理项），未写入电梯数据库。");
const QString kNotStored = QStringLiteral("，未写入电梯数据库。");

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

void MainForm::reloadElevatorList()
{
    if (!ElevatorList || !elevatorModel)
        return;
    {
        // Refilling must not look like the operator choosing a row: the one
        // focus change comes below, once the list is complete.
        const QuietSelection quiet(quietSelection_);
        registerReadable_ = elevatorModel->reload(store());
    }
    showFirstElevator();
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

void MainForm::tellWriteFailure()
{
    dialogs().messageBox(QStringLiteral("写入电梯数据库失败：%1").arg(store().lastError()),
                         kInfoCaption);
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
    ElevatorStore& db = store();
    if (!db.runStatement(insertSql(), {texts[0], texts[1], texts[2], texts[3], *by, texts[4]})) {
        tellWriteFailure();
        return;
    }
    // The new row as the register holds it, placed where a reload would show it.
    std::optional<ElevatorRecord> stored;
    if (db.runStatement(findByIdSql(), {db.lastInsertId()}) && db.nextRow()) {
        stored = ElevatorRecord{db.columnInt64(0), db.columnText(1),  db.columnText(2),
                                db.columnText(3),  db.columnText(4),  db.columnInt64(5),
                                db.columnText(6)};
    }
    db.finishQuery();
    bool placed = false;
    if (stored) {
        const QuietSelection quiet(quietSelection_);
        placed = elevatorModel->insertStored(*stored);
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
    const qint64 id = elevatorModel->idAt(row);
    if (!store().runStatement(updateSql(), {texts[1], texts[2], texts[3], texts[4], *by, texts[5], id})) {
        tellWriteFailure();
        return;
    }
    // The row keeps its place, showing the boxes as typed, until the next reload.
    elevatorModel->setTypedRow(row, texts, *by);
    onElevatorFocusChanged();
}

void MainForm::onDeleteElevator()
{
    const int row = selectedRow(ElevatorList);
    if (row < 0) {
        reloadElevatorList();
        return;
    }
    if (!store().runWrite(deleteSql(), {elevatorModel->idAt(row)})) {
        tellWriteFailure();
        return;
    }
    bool settled = false;
    {
        const QuietSelection quiet(quietSelection_);
        settled = elevatorModel->removeRowAt(row);
    }
    if (!settled) {
        reloadElevatorList();
        return;
    }
    showFirstElevator();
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
