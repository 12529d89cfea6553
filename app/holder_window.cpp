/*
 * Builds the holder register window: a search box feeding a HolderListModel shown in a table, an
 * editor whose fields load from the current row, and a card combo whose lost and replace buttons
 * emit requests for the main form to handle. Add, modify, delete, import and export each hand
 * their work to HolderStorage with a callback run later on this window. setBusy counts those calls
 * and keeps the write buttons disabled until every one has answered. After each search the model
 * emits searched, and keepSelection reselects the holder last chosen or added by id.
 * MainForm::holderStorage makes the storage at first use, from the configured server or the local
 * register file.
 */
#include "app/holder_window.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "app/app_settings.h"
#include "app/dialogs.h"
#include "app/main_form.h"
#include "holders/holder_csv.h"
#include "holders/holder_list_model.h"
#include "holders/holder_storage.h"
#include "holders/pg_holder_store.h"
#include "holders/sqlite_holder_store.h"

namespace {

// One caption serves as the window title, the table's accessible name and the title of every
// message box here.
const QString kCaption = QStringLiteral("持卡人");

// The cue is both placeholder and accessible name, so an empty field still says what it holds, and
// the object name lets the field be found by name.
QLineEdit* editorField(QWidget* parent, const char* name, const QString& cue)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(cue);
    edit->setAccessibleName(cue);
    return edit;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The line number is prefixed only for problems tied to one line of the file; None yields an empty
// text, and the caller adds that nothing was imported.
QString csvProblemText(const HolderCsvImport& result)
{
    const QString line = QStringLiteral("第 %1 行:").arg(result.line);
    switch (result.problem) {
    case HolderCsvProblem::None:
        break;
    case HolderCsvProblem::FileUnreadable:
        return QStringLiteral("无法读取文件:") + result.reason;
    case HolderCsvProblem::UnclosedQuote:
        return line + QStringLiteral("引号没有闭合。");
    case HolderCsvProblem::TooManyFields:
        return line + QStringLiteral("多于 6 列(姓名,楼号,单元,房号,电话,备注)。含逗号的内容须加英文双引号。");
    case HolderCsvProblem::NoName:
        return line + QStringLiteral("姓名为空。");
    case HolderCsvProblem::BadText:
        return line + QStringLiteral("含有无法保存的字符。");
    case HolderCsvProblem::NoHolders:
        return QStringLiteral("文件中没有持卡人。");
    case HolderCsvProblem::StoreFailed:
        return QStringLiteral("持卡人无法保存:") + result.reason;
    }
    // Reached for None and for any value outside the listed cases.
    return QString();
}

} // namespace

// Qt::Window makes this a top-level window while it stays a child of the parent, which deletes it
// with itself.
HolderWindow::HolderWindow(HolderStorage& storage, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), storage_(storage), dialogs_(dialogs)
{
    setObjectName(QStringLiteral("HolderWindow"));
    setWindowTitle(kCaption);
    resize(960, 600);

    SearchEdit = new QLineEdit(this);
    SearchEdit->setObjectName(QStringLiteral("HolderSearchEdit"));
    SearchEdit->setPlaceholderText(QStringLiteral("姓名、电话或房间(如 3-1-502)"));
    SearchEdit->setToolTip(QStringLiteral("查找持卡人"));
    SearchEdit->setAccessibleName(QStringLiteral("查找持卡人"));
    SearchEdit->setClearButtonEnabled(true);
    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("HolderCountLabel"));
    ImportButton = button(this, "HolderImportButton", QStringLiteral("导入CSV"));
    ExportButton = button(this, "HolderExportButton", QStringLiteral("导出CSV"));

    model_ = new HolderListModel(storage_, this);
    HolderTable = new QTableView(this);
    HolderTable->setObjectName(QStringLiteral("HolderTable"));
    HolderTable->setAccessibleName(kCaption);
    HolderTable->setModel(model_);
    HolderTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    HolderTable->setSelectionMode(QAbstractItemView::SingleSelection);
    HolderTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    HolderTable->setWordWrap(false);
    HolderTable->verticalHeader()->hide();
    {
        // Fixed widths: sizing to contents would read every loaded row.
        const int widths[HolderListModel::kColumns] = {100, 70, 60, 70, 120, 260, 200};
        QHeaderView* header = HolderTable->horizontalHeader();
        header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The last column stretches, so the fixed widths above never leave the table narrower than
        // the window.
        header->setStretchLastSection(true);
        for (int c = 0; c < HolderListModel::kColumns; ++c)
            header->resizeSection(c, widths[c]);
    }

    NameEdit = editorField(this, "HolderNameEdit", QStringLiteral("姓名"));
    BuildingEdit = editorField(this, "HolderBuildingEdit", QStringLiteral("楼号"));
    UnitEdit = editorField(this, "HolderUnitEdit", QStringLiteral("单元"));
    RoomEdit = editorField(this, "HolderRoomEdit", QStringLiteral("房号"));
    PhoneEdit = editorField(this, "HolderPhoneEdit", QStringLiteral("电话"));
    NoteEdit = editorField(this, "HolderNoteEdit", QStringLiteral("备注"));
    AddButton = button(this, "HolderAddButton", QStringLiteral("增加"));
    ModifyButton = button(this, "HolderModifyButton", QStringLiteral("修改"));
    DeleteButton = button(this, "HolderDeleteButton", QStringLiteral("删除"));
    CardCombo = new QComboBox(this);
    CardCombo->setObjectName(QStringLiteral("HolderCardCombo"));
    // NoInsert keeps typed text out of the item list, so the items stay the holder's cards and
    // chosenCardNumber can tell a typed number from a listed card with findText.
    CardCombo->setEditable(true);
    CardCombo->setInsertPolicy(QComboBox::NoInsert);
    CardCombo->lineEdit()->setPlaceholderText(QStringLiteral("卡号"));
    CardCombo->setAccessibleName(QStringLiteral("卡号"));
    CardCombo->setToolTip(QStringLiteral("所选持卡人的卡片,也可输入8位卡号"));
    LostButton = button(this, "HolderLostButton", QStringLiteral("挂失"));
    LostButton->setToolTip(QStringLiteral("将此卡标记为挂失,无需放卡"));
    ReplaceButton = button(this, "HolderReplaceButton", QStringLiteral("补卡"));
    ReplaceButton->setToolTip(QStringLiteral("按此卡最后一次发卡的内容写入读写器上的新卡"));

    auto* top = new QHBoxLayout;
    top->addWidget(SearchEdit, 1);
    top->addWidget(CountLabel);
    top->addWidget(ImportButton);
    top->addWidget(ExportButton);
    auto* editor = new QGridLayout;
    editor->addWidget(NameEdit, 0, 0);
    editor->addWidget(BuildingEdit, 0, 1);
    editor->addWidget(UnitEdit, 0, 2);
    editor->addWidget(RoomEdit, 0, 3);
    editor->addWidget(PhoneEdit, 0, 4);
    editor->addWidget(NoteEdit, 1, 0, 1, 2);
    editor->addWidget(AddButton, 1, 2);
    editor->addWidget(ModifyButton, 1, 3);
    editor->addWidget(DeleteButton, 1, 4);
    editor->addWidget(CardCombo, 2, 0, 1, 3);
    editor->addWidget(LostButton, 2, 3);
    editor->addWidget(ReplaceButton, 2, 4);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(HolderTable, 1);
    layout->addLayout(editor);

    // Every change of the search text starts a new search at once; showStatus and keepSelection
    // run when the model reports its answer.
    connect(SearchEdit, &QLineEdit::textChanged, model_, &HolderListModel::setSearch);
    connect(model_, &HolderListModel::searched, this, &HolderWindow::showStatus);
    connect(model_, &HolderListModel::searched, this, &HolderWindow::keepSelection);
    connect(HolderTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &HolderWindow::onCurrentRowChanged);
    connect(AddButton, &QPushButton::clicked, this, &HolderWindow::onAdd);
    connect(ModifyButton, &QPushButton::clicked, this, &HolderWindow::onModify);
    connect(DeleteButton, &QPushButton::clicked, this, &HolderWindow::onDelete);
    connect(ImportButton, &QPushButton::clicked, this, &HolderWindow::onImport);
    connect(ExportButton, &QPushButton::clicked, this, &HolderWindow::onExport);
    // Both buttons only emit the card number for the main form to act on; an empty number has
    // already been answered with a box by cardNumberOrSay, so nothing is emitted for it.
    connect(LostButton, &QPushButton::clicked, this, [this]() {
        const QString number = cardNumberOrSay();
        if (!number.isEmpty())
            emit cardLostRequested(number);
    });
    connect(ReplaceButton, &QPushButton::clicked, this, [this]() {
        const QString number = cardNumberOrSay();
        if (!number.isEmpty())
            emit replacementRequested(number);
    });

    // The first search, with empty text, fills the table; showStatus runs straight after so the
    // label is set before any answer arrives.
    model_->setSearch(QString());
    showStatus();
}

// Used by onOpenHolders when a hidden window is shown again, so writes made while it was hidden
// appear; the text left in the search box is searched again.
void HolderWindow::refresh()
{
    model_->setSearch(SearchEdit->text());
    showStatus();
}

// An error text wins; the searching notice shows only while nothing is found yet, else the count,
// e.g. twelve holders gives 共 12 位持卡人.
void HolderWindow::showStatus()
{
    if (!model_->errorText().isEmpty())
        CountLabel->setText(QStringLiteral("持卡人登记无法读取:") + model_->errorText());
    else if (model_->isSearching() && model_->foundCount() == 0)
        CountLabel->setText(QStringLiteral("查找中…"));
    else
        CountLabel->setText(QStringLiteral("共 %1 位持卡人").arg(model_->foundCount()));
}

// The id is kept in chosenId_ so a later search can reselect this holder; fillCards(false) drops a
// number typed in the combo, since another holder is now chosen.
void HolderWindow::onCurrentRowChanged()
{
    const QModelIndex current = HolderTable->currentIndex();
    if (!current.isValid())
        return;
    const Holder& h = model_->entry(current.row()).holder;
    chosenId_ = h.id;
    NameEdit->setText(h.name);
    BuildingEdit->setText(h.building);
    UnitEdit->setText(h.unit);
    RoomEdit->setText(h.room);
    PhoneEdit->setText(h.phone);
    NoteEdit->setText(h.note);
    fillCards(false);
}

// kept is read before the combo is cleared, so a card chosen before stays chosen when the new list
// still has it; otherwise the first card is chosen and a typed number that matched no old item is
// put back.
void HolderWindow::fillCards(bool keepTyped)
{
    const QModelIndex current = HolderTable->currentIndex();
    const QString kept = chosenCardNumber();
    // A number typed there stays while the list changes under it.
    const QString typed =
        keepTyped && CardCombo->findText(CardCombo->currentText()) < 0 ? CardCombo->currentText() : QString();
    CardCombo->clear();
    // No current row: the combo is left with at most the typed number.
    if (!current.isValid()) {
        CardCombo->setEditText(typed);
        return;
    }
    // In use first: the card a holder comes about is usually the one they use.
    QList<HolderCard> cards = model_->entry(current.row()).cards;
    // The comparator sorts in-use (true) before the rest, and stable_sort keeps the stored order
    // within each group: lost A, in-use B, in-use C become B, C, A.
    std::stable_sort(cards.begin(), cards.end(), [](const HolderCard& a, const HolderCard& b) {
        return (a.status == CardStatus::InUse) > (b.status == CardStatus::InUse);
    });
    for (const HolderCard& card : cards)
        CardCombo->addItem(QStringLiteral("%1(%2)").arg(card.cardNumber, cardStatusText(card.status)), card.cardNumber);
    const int keep = CardCombo->findData(kept);
    CardCombo->setCurrentIndex(keep >= 0 ? keep : 0);
    // setCurrentIndex has just put an item's text in the edit, so the typed number replaces it
    // only when the kept card is gone.
    if (!typed.isEmpty() && keep < 0)
        CardCombo->setEditText(typed);
}

// Text equal to an item's display text, such as number(status), gives that item's data, the bare
// number; other text is upper-cased and kept only if isCardNumberText accepts it, so typed
// lower-case letters come back upper case.
QString HolderWindow::chosenCardNumber() const
{
    const QString text = CardCombo->currentText().trimmed();
    const int item = CardCombo->findText(text);
    if (item >= 0)
        return CardCombo->itemData(item).toString();
    const QString typed = text.toUpper();
    return isCardNumberText(typed) ? typed : QString();
}

QString HolderWindow::cardNumberOrSay()
{
    const QString number = chosenCardNumber();
    if (number.isEmpty())
        dialogs_.messageBox(QStringLiteral("请选择持卡人的卡片,或输入8位卡号。"), kCaption);
    return number;
}

void HolderWindow::keepSelection()
{
    // chosenId_ zero means nobody chosen; a holder missing from the new result is not selected,
    // yet fillCards still runs for whatever row is current.
    const int row = chosenId_ ? model_->rowOfHolder(chosenId_) : -1;
    if (row >= 0)
        HolderTable->selectRow(row);
    // The cards may have changed (a card lost, replaced): their list follows.
    fillCards(true);
}

// Each field is trimmed, so a name of only spaces counts as empty in onAdd and onModify; the id
// keeps Holder's default and onModify sets it.
Holder HolderWindow::holderFromEditor() const
{
    Holder h;
    h.name = NameEdit->text().trimmed();
    h.building = BuildingEdit->text().trimmed();
    h.unit = UnitEdit->text().trimmed();
    h.room = RoomEdit->text().trimmed();
    h.phone = PhoneEdit->text().trimmed();
    h.note = NoteEdit->text().trimmed();
    return h;
}

// The current index must also be a selected row, since a table can have a current index with
// nothing selected.
int HolderWindow::selectedRowOrSay()
{
    const QModelIndex current = HolderTable->currentIndex();
    if (current.isValid() && HolderTable->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return current.row();
    dialogs_.messageBox(QStringLiteral("请先在列表中选择持卡人。"), kCaption);
    return -1;
}

// Each setBusy(true) is matched by one setBusy(false) in the storage callback; pending_ counts
// calls in flight and the buttons return only at zero. The lost and replace buttons stay enabled,
// as they only emit signals.
void HolderWindow::setBusy(bool busy)
{
    pending_ += busy ? 1 : -1;
    // One write at a time from here: a second click does not add a holder twice.
    const bool idle = pending_ == 0;
    for (QPushButton* b : {AddButton, ModifyButton, DeleteButton, ImportButton, ExportButton})
        b->setEnabled(idle);
    if (idle)
        unsetCursor();
    else
        setCursor(Qt::BusyCursor);
}

void HolderWindow::storageFailed(const QString& reason)
{
    dialogs_.messageBox(QStringLiteral("持卡人无法保存:") + reason, kCaption, Dialogs::Icon::Warning);
}

void HolderWindow::onAdd()
{
    const Holder h = holderFromEditor();
    if (h.name.isEmpty()) {
        dialogs_.messageBox(QStringLiteral("请填写姓名。"), kCaption);
        NameEdit->setFocus();
        return;
    }
    setBusy(true);
    // The callback runs later on this window; BadText gets its own warning, any other failure
    // shows the store's reason through storageFailed.
    storage_.add(h, this, [this](const HolderAdded& result) {
        setBusy(false);
        if (result.status.ok())
            chosenId_ = result.id;   // chosen once the list shows them
        if (result.status.code == HolderCode::BadText)
            dialogs_.messageBox(QStringLiteral("含有无法保存的字符。"), kCaption, Dialogs::Icon::Warning);
        else if (!result.status.ok())
            storageFailed(result.status.reason);
    });
}

void HolderWindow::onModify()
{
    // A missing selection is reported before an empty name, and nothing reaches storage in either
    // case.
    const int row = selectedRowOrSay();
    if (row < 0)
        return;
    Holder h = holderFromEditor();
    // The id comes from the selected row, not from chosenId_, so the edit applies to the holder
    // selected now; on NotFound the list is reloaded after the box.
    h.id = model_->entry(row).holder.id;
    if (h.name.isEmpty()) {
        dialogs_.messageBox(QStringLiteral("请填写姓名。"), kCaption);
        NameEdit->setFocus();
        return;
    }
    setBusy(true);
    storage_.modify(h, this, [this](const HolderStatus& status) {
        setBusy(false);
        if (status.code == HolderCode::NotFound) {
            dialogs_.messageBox(QStringLiteral("该持卡人已不在登记中。"), kCaption);
            model_->refresh();
        } else if (status.code == HolderCode::BadText) {
            dialogs_.messageBox(QStringLiteral("含有无法保存的字符。"), kCaption, Dialogs::Icon::Warning);
        } else if (!status.ok()) {
            storageFailed(status.reason);
        }
    });
}

void HolderWindow::onDelete()
{
    const int row = selectedRowOrSay();
    if (row < 0)
        return;
    const HolderEntry entry = model_->entry(row);
    // who is the name, plus the room in parentheses when roomText gives one; both the confirmation
    // and the refusal use it.
    const QString who = entry.holder.name + (roomText(entry.holder).isEmpty()
                                                 ? QString()
                                                 : QStringLiteral("(%1)").arg(roomText(entry.holder)));
    // Copied into the remove callback, so one message serves the check here and the store's
    // CardsInUse answer, whose reason is shown as the card list.
    auto refuseInUse = [this, who](const QString& cards) {
        dialogs_.messageBox(QStringLiteral("%1还有在用的卡片:%2,不能删除。").arg(who, cards), kCaption);
    };
    QStringList inUse;
    for (const HolderCard& card : entry.cards) {
        if (card.status == CardStatus::InUse)
            inUse.append(card.cardNumber);
    }
    // Checking the loaded cards first means no confirmation is asked for a holder who cannot be
    // deleted.
    if (!inUse.isEmpty()) {
        refuseInUse(inUse.join(QLatin1Char(',')));
        return;
    }
    // Any answer but Yes, closing the box included, leaves the holder as is.
    if (dialogs_.messageBox(QStringLiteral("删除持卡人%1?\n其电话和备注将一并删除,无法恢复。").arg(who), kCaption,
                            Dialogs::Icon::None, Dialogs::Buttons::YesNo) != Dialogs::Answer::Yes)
        return;
    setBusy(true);
    // The store checks the cards again: another station may have issued one since.
    storage_.remove(entry.holder.id, this, [this, refuseInUse](const HolderStatus& status) {
        setBusy(false);
        if (status.code == HolderCode::CardsInUse) {
            refuseInUse(status.reason);
            model_->refresh();
        } else if (status.code == HolderCode::NotFound) {
            // The holder is already gone: the list is reloaded without a message.
            model_->refresh();
        } else if (!status.ok()) {
            storageFailed(status.reason);
        }
    });
}

// With no file chosen nothing happens and setBusy is not touched; a failure says nothing was
// imported, a success counts the added holders and, apart, those already in the register.
void HolderWindow::onImport()
{
    const std::optional<QString> file =
        dialogs_.openFileName(QStringLiteral("导入持卡人"), QStringLiteral("CSV (*.csv)"));
    if (!file)
        return;
    setBusy(true);
    storage_.importCsv(*file, this, [this](const HolderCsvImport& result) {
        setBusy(false);
        const QString caption = QStringLiteral("导入持卡人");
        if (!result.ok()) {
            dialogs_.messageBox(csvProblemText(result) + QStringLiteral("\n未导入任何持卡人。"), caption,
                                Dialogs::Icon::Warning);
            return;
        }
        QString text = QStringLiteral("已导入 %1 位持卡人。").arg(result.added);
        if (result.alreadyThere > 0)
            text += QStringLiteral("\n%1 位已在登记中,未重复导入。").arg(result.alreadyThere);
        dialogs_.messageBox(text, caption);
    });
}

void HolderWindow::onExport()
{
    // The suggested file name carries today's date in yyyyMMdd form.
    const QString name = QStringLiteral("持卡人-%1.csv")
                             .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    // Said before the file is chosen: where it goes is where the personal data goes.
    const std::optional<QString> file = dialogs_.saveFileName(
        QStringLiteral("导出持卡人 — 文件含个人信息(姓名、住址、电话),请妥善保管"), name,
        QStringLiteral("CSV (*.csv)"));
    if (!file)
        return;
    setBusy(true);
    // The path is captured by value so the success message can show where the file went, with
    // native separators.
    storage_.exportCsv(*file, this, [this, path = *file](const HolderCsvExport& result) {
        setBusy(false);
        const QString caption = QStringLiteral("导出持卡人");
        if (result.ok())
            dialogs_.messageBox(QStringLiteral("已导出 %1 位持卡人:%2\n文件含个人信息,请妥善保管。")
                                    .arg(result.count)
                                    .arg(QDir::toNativeSeparators(path)),
                                caption);
        else
            dialogs_.messageBox(QStringLiteral("导出失败:") + result.reason, caption, Dialogs::Icon::Warning);
    });
}

// The storage is a child of the main form and is returned on every later call; only the server
// store is told to listen for changes.
HolderStorage& MainForm::holderStorage()
{
    // Made at the first use; its thread ends, after the calls queued, with the window.
    if (holderStorage_)
        return *holderStorage_;
    // The shared server when the settings name one, else the register file.
    const QString server = configuredDatabase(*settings_);
    if (server.isEmpty()) {
        holderStorage_ = new HolderStorage(std::make_unique<SqliteHolderStore>(register_->location()), this);
    } else {
        holderStorage_ = new HolderStorage(std::make_unique<PgHolderStore>(server), this);
        holderStorage_->listenForChanges(server);
    }
    return *holderStorage_;
}

void MainForm::onOpenHolders()
{
    // One window is kept for the main form's life, its card requests wired to the main form's
    // handlers; a window already visible is only raised, not searched again.
    if (!holderWindow_) {
        holderWindow_ = new HolderWindow(holderStorage(), dialogs(), this);
        connect(holderWindow_, &HolderWindow::cardLostRequested, this, &MainForm::onReportCardLost);
        connect(holderWindow_, &HolderWindow::replacementRequested, this, &MainForm::onReplaceCard);
    }
    else if (!holderWindow_->isVisible())
        holderWindow_->refresh();
    holderWindow_->show();
    holderWindow_->raise();
    holderWindow_->activateWindow();
}
