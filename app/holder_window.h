#pragma once
// The 持卡人 window: the holder register, found by name, room or phone as one
// types, with each holder's cards; an editor to add, modify and delete a
// holder; CSV import and export. Non-modal; the main window keeps one. Every
// storage call runs on the storage thread: the window never waits for one.
#include <QWidget>

class Dialogs;
class HolderListModel;
class HolderStorage;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
struct Holder;

class HolderWindow : public QWidget {
    Q_OBJECT
public:
    // The storage and the dialogs outlive the window.
    HolderWindow(HolderStorage& storage, Dialogs& dialogs, QWidget* parent = nullptr);

    HolderListModel& model() { return *model_; }
    // Searches again, keeping the text typed.
    void refresh();
    // Storage calls of this window not yet answered.
    int pendingCalls() const { return pending_; }

    QLineEdit* SearchEdit = nullptr;
    QLabel* CountLabel = nullptr;
    QPushButton* ImportButton = nullptr;
    QPushButton* ExportButton = nullptr;
    QTableView* HolderTable = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* BuildingEdit = nullptr;
    QLineEdit* UnitEdit = nullptr;
    QLineEdit* RoomEdit = nullptr;
    QLineEdit* PhoneEdit = nullptr;
    QLineEdit* NoteEdit = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* ModifyButton = nullptr;
    QPushButton* DeleteButton = nullptr;
    // The selected holder's cards; a card number may be typed too.
    QComboBox* CardCombo = nullptr;
    QPushButton* LostButton = nullptr;
    QPushButton* ReplaceButton = nullptr;

    // The card number the combo names (8 hex digits, upper case), or empty.
    QString chosenCardNumber() const;

signals:
    // The operator asked to mark the card lost, or to replace it with the card on the reader.
    void cardLostRequested(const QString& cardNumber);
    void replacementRequested(const QString& lostCardNumber);

private:
    void showStatus();
    void onCurrentRowChanged();
    // After a search: the holder chosen before stays chosen where it is still shown.
    void keepSelection();
    void onAdd();
    void onModify();
    void onDelete();
    void onImport();
    void onExport();
    // The selected holder's cards into the combo; keepTyped: a number typed
    // there stays (the list was searched again, not another holder chosen).
    void fillCards(bool keepTyped);
    // The combo's card number, or empty after a box saying it is none.
    QString cardNumberOrSay();
    Holder holderFromEditor() const;
    // The selected holder's row, or -1 after a box saying none is selected.
    int selectedRowOrSay();
    void setBusy(bool busy);
    void storageFailed(const QString& reason);

    HolderStorage& storage_;
    Dialogs& dialogs_;
    HolderListModel* model_ = nullptr;
    int pending_ = 0;
    qint64 chosenId_ = 0;   // the holder last selected or added
};
