// The elevator list, the editor boxes beside it and the floor list.
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTableWidget>
#include <algorithm>

#include "app/main_form.h"
#include "app/window_layout.h"
#include "registry/elevator_store.h"
#include "registry/floor_ports.h"

namespace {

const QString kInfoCaption = QStringLiteral("信息:");
const QString kBadCodeMessage = QStringLiteral("电梯码输入错误!");
const QString ZeroCodeMessage =
    QStringLiteral("电梯码输入错误!\"00000000\"不能被设置为电梯号,请更换其它!");

constexpr int kListColumns = 6;

// The lowest selected row of the list, -1 with none.
int selectedRow(const QTableWidget* list)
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
int focusedRow(const QTableWidget* list)
{
    if (!list)
        return -1;
    const int current = list->currentRow();
    return current >= 0 ? current : selectedRow(list);
}

QString cellText(const QTableWidget* list, int row, int column)
{
    if (!list || row < 0)
        return QString();
    const QTableWidgetItem* item = list->item(row, column);
    return item ? item->text() : QString();
}

QTableWidgetItem* listItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

void MainForm::reloadElevatorList()
{
    QTableWidget* list = ElevatorList;
    if (!list)
        return;
    ElevatorStore& db = store();
    {
        // Clearing and refilling must not look like the operator choosing a
        // row: the one focus change comes below, once the list is complete.
        const QSignalBlocker blocker(list);
        const bool updates = list->updatesEnabled();
        list->setUpdatesEnabled(false);
        list->setRowCount(0);
        if (list->columnCount() < kListColumns)
            list->setColumnCount(kListColumns);

        QList<QStringList> rows;
        QList<int> ids;
        if (db.runStatement(listAllSql())) {
            while (db.nextRow()) {
                ids.append(db.columnInt(0));
                rows.append({QString::number(db.columnInt(5)), db.columnText(1), db.columnText(2),
                             db.columnText(3), db.columnText(4), db.columnText(6)});
            }
        }
        db.finishQuery();

        list->setRowCount(int(rows.size()));
        for (int r = 0; r < rows.size(); ++r) {
            const QStringList& cells = rows.at(r);
            QTableWidgetItem* first = listItem(cells.at(0));
            first->setData(Qt::UserRole, ids.at(r));
            list->setItem(r, 0, first);
            for (int c = 1; c < kListColumns; ++c)
                list->setItem(r, c, listItem(cells.at(c)));
        }
        if (list->rowCount() > 0)
            list->setCurrentCell(0, 0);
        list->setUpdatesEnabled(updates);
    }
    // An empty list changes nothing: the editor and the floor list keep what they show.
    if (list->rowCount() > 0)
        onElevatorFocusChanged();
}

void MainForm::onElevatorFocusChanged()
{
    const int row = focusedRow(ElevatorList);
    const QString floors = cellText(ElevatorList, row, 5);
    rebuildFloorList(floors);
    if (SequenceEdit)
        SequenceEdit->setText(cellText(ElevatorList, row, 0));
    if (BuildingEdit)
        BuildingEdit->setText(cellText(ElevatorList, row, 1));
    if (UnitEdit)
        UnitEdit->setText(cellText(ElevatorList, row, 2));
    if (ElevatorNameEdit)
        ElevatorNameEdit->setText(cellText(ElevatorList, row, 3));
    if (ElevatorCodeEdit)
        ElevatorCodeEdit->setText(cellText(ElevatorList, row, 4));
    if (FloorsEdit)
        FloorsEdit->setPlainText(floors);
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
    // statement the database rejects: nothing stored, no message.
    if (const std::optional<qint64> by = sequenceValue(SequenceEdit->text())) {
        store().runStatement(insertSql(),
                             {BuildingEdit->text(), UnitEdit->text(), ElevatorNameEdit->text(),
                              ElevatorCodeEdit->text(), *by, typedText(FloorsEdit)});
    }
    reloadElevatorList();
}

void MainForm::onModifyElevator()
{
    if (!validateElevatorForm()) {
        dialogs().messageBox(kBadCodeMessage, kInfoCaption);
        return;
    }
    const int row = selectedRow(ElevatorList);
    const QTableWidgetItem* first = row >= 0 ? ElevatorList->item(row, 0) : nullptr;
    if (!first)
        return;
    const std::optional<qint64> by = sequenceValue(SequenceEdit->text());
    if (!by)
        return;
    const int id = first->data(Qt::UserRole).toInt();
    const QStringList texts = {SequenceEdit->text(),     BuildingEdit->text(),
                               UnitEdit->text(),         ElevatorNameEdit->text(),
                               ElevatorCodeEdit->text(), typedText(FloorsEdit)};
    if (!store().runStatement(updateSql(), {texts[1], texts[2], texts[3], texts[4], *by, texts[5], id}))
        return;
    // The row keeps its place, showing the boxes as typed, until the next reload.
    for (int c = 0; c < kListColumns; ++c) {
        if (QTableWidgetItem* item = ElevatorList->item(row, c))
            item->setText(texts[c]);
        else
            ElevatorList->setItem(row, c, listItem(texts[c]));
    }
    onElevatorFocusChanged();
}

void MainForm::onDeleteElevator()
{
    const int row = selectedRow(ElevatorList);
    if (const QTableWidgetItem* first = row >= 0 ? ElevatorList->item(row, 0) : nullptr)
        store().executeDirect(deleteSql(), {first->data(Qt::UserRole).toInt()});
    reloadElevatorList();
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
