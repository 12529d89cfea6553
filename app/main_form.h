#pragma once
// The main window: it owns every control, the reader station, the card buffers,
// the settings values and the elevator store. Every handler that reads or
// writes a control is a method here; the work itself is done by reader/,
// cards/ and registry/, which know nothing of the window.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/dialogs.h"
#include "common/verified_file.h"
#include "cards/card_operations.h"
#include "cards/card_payload.h"
#include "registry/elevator_store.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTabWidget;
class QTimer;

class AppSettings;
class ElevatorListModel;
class ElevatorStore;
class BatchWindow;
class Journal;
class JournalWindow;
class ReaderStation;

// A card operation as the reader's thread leaves it: the outcome, and what
// the journal made of it there.
struct CardDone {
    CardOutcome outcome;
    bool recorded = false;   // a record was stored
    QString journalError;    // the record could not be stored: why
    QString issuanceLine;    // a card read: its last issuance, the report's last line
};

struct MainFormOptions {
    std::unique_ptr<Dialogs> dialogs;          // null: Qt dialogs owned by the window
    std::function<QStringList()> portLister;   // null: the machine's serial ports
    QString usageGuide;                        // empty: beside the executable or installed
};

class MainForm : public QWidget {
    Q_OBJECT
public:
    // programDir is the data folder (app/data_folder.h) and ends with "/": the
    // settings, the register, the import file and the journal lie there.
    // The constructor wires the events, creates the controls and runs the
    // start-up sequence, all before the window is first shown.
    explicit MainForm(const QString& programDir, MainFormOptions options = {});
    ~MainForm() override;

    const QString& programDir() const { return programDir_; }
    const QString& usageGuide() const { return usageGuide_; }
    Dialogs& dialogs() { return *dialogs_; }
    ReaderStation& reader() { return *reader_; }
    ElevatorStore& store() { return *store_; }
    AppSettings& settings() { return *settings_; }
    // The program's one journal: every record goes through it, on its storage thread.
    Journal& journal() { return *journal_; }

    // --- controls, in the order of creation; objectName is the member name ---
    QLabel* ReaderStatusLabel = nullptr;
    QTabWidget* MainTabs = nullptr;
    QLabel* UsageLink = nullptr;
    QLabel* VersionLabel = nullptr;
    QComboBox* RideInfoSlotCombo = nullptr;
    QPushButton* MakeFunctionCardButton = nullptr;
    QLabel* SectorLabel = nullptr;
    QComboBox* SectorCombo = nullptr;
    QComboBox* FunctionCardCombo = nullptr;
    QLineEdit* SequenceEdit = nullptr;
    QPlainTextEdit* FloorsEdit = nullptr;
    QLineEdit* ElevatorNameEdit = nullptr;
    QPushButton* ModifyElevatorButton = nullptr;
    QPushButton* DeleteElevatorButton = nullptr;
    QLineEdit* ElevatorCodeEdit = nullptr;
    QPushButton* AddElevatorButton = nullptr;
    QLineEdit* BuildingEdit = nullptr;
    QLineEdit* UnitEdit = nullptr;
    QTimer* ReaderPollTimer = nullptr;
    QTableView* ElevatorList = nullptr;
    QPushButton* WriteCardButton = nullptr;
    QPushButton* ReadCardButton = nullptr;
    QListWidget* FloorPortList = nullptr;
    QCheckBox* RideCountCheck = nullptr;
    QLineEdit* RideCountEdit = nullptr;
    QCheckBox* RideExpiryCheck = nullptr;
    QDateTimeEdit* RideExpiryDate = nullptr;
    QPushButton* ClearCardButton = nullptr;
    QCheckBox* BatchCheck = nullptr;
    QPushButton* JournalButton = nullptr;
    // register tools
    QLineEdit* ElevatorFilterEdit = nullptr;
    QPushButton* ExportRegisterButton = nullptr;
    QPushButton* ImportRegisterButton = nullptr;

    // The rows ElevatorList shows: the register, narrowed by ElevatorFilterEdit.
    ElevatorListModel* elevatorModel = nullptr;

    // --- settings (app/app_settings) ---
    QString accessSector;
    QString CampusCode;
    // Set at start when the settings file exists but its sector or campus code
    // cannot be read: the text of the box that refuses every card carrying the
    // campus code. The file is then left as it is until the next start.
    std::optional<QString> campusCodeProblem;
    int windowLeft = 0;
    int windowTop = 0;
    int windowWidth = 0;
    int windowHeight = 0;

    // --- card buffers: touched only by the operation running on the reader's thread ---
    CardPayload card;

    // --- application shell (app/main_form.cpp) ---
    void onFormCreated();
    void onFormSized();
    void onFormDestroyed();
    void onButtonClicked(QObject* sender);
    void onSectorChosen(int index);
    // Shows the refusal and returns true when campusCodeProblem is set.
    bool refuseCardWithoutCampusCode();
    void onUsageLinkActivated(const QString& link);

    // --- reader status (app/reader_status.cpp) ---
    void tryNextPort();
    void onReaderPollTick();
    void onStatusLabelPressed(QObject* sender);

    // --- elevator register (app/elevator_editor.cpp, app/register_import.cpp) ---
    void reloadElevatorList();
    void onElevatorFocusChanged();
    bool validateElevatorForm();
    void onAddElevator();
    void onModifyElevator();
    void onDeleteElevator();
    void onElevatorListKey(int key);
    void rebuildFloorList(const QString& floorsText);
    QString floorBitsFromList() const;       // 32 "0"/"1", character p = entry p ticked
    // The elevator of the selected row as the list shows it; none without a selection.
    std::optional<ElevatorRecord> selectedElevator() const;
    void onElevatorFilterChanged(const QString& text);
    void offerCsvImport();
    void importCsv();
    void importCsvFile(const QString& path);
    void onExportRegister();
    void onImportRegister();

    // --- card operations (app/card_buttons.cpp) ---
    // The request of a card button, read from the controls once and checked;
    // nothing when a check or a prompt refused it (its box has been shown).
    std::optional<CardRequest> takeCardRequest(CardKind kind);
    // Hands the request to the reader's thread; the outcome comes back to onCardOutcome.
    bool startCardOperation(const CardRequest& request);
    void onCardOutcome(const CardRequest& request, const CardDone& done);
    // The text of a card read back, with the register's elevators for its slots
    // and, last, the card's issuance line.
    std::optional<QString> cardReportText(const CardOutcome& outcome, const QString& issuanceLine);
    bool isCardOperationRunning() const;
    // On the reader's thread, after the operation: its record appended (when it
    // touched a card) and, for a card read, its last issuance looked up. The
    // reader's thread waits for the journal; the window never does.
    static CardDone finishOnReaderThread(Journal& journal, const CardRequest& request,
                                         const CardOutcome& outcome);
    // The campus-code prompt: a warning to confirm, the old code, then the new
    // one typed twice. The new code, with the old one in oldCode; nothing when
    // cancelled or refused (its box has been shown).
    std::optional<QString> askNewCampusCode(QString& oldCode);
    // The lines that follow the set-password card's box when its code could not be saved.
    QString campusCodeNotSavedText(const FileStatus& status);
    static QString journalFailureText(const QString& error);
    // For the record of a card: the ticked floors' labels and the selected elevator.
    QStringList tickedFloorLabels() const;
    QString selectedElevatorText() const;

    // --- batch issuing (app/batch_issuing.cpp) ---
    bool startBatch(const CardRequest& request);
    void stopBatch();
    bool isBatchRunning() const;
    BatchWindow* batchWindow() const { return batchWindow_; }
    void onBatchCard(const CardRequest& request, const CardDone& done);
    void onBatchEnded();

    // --- issuance journal (app/journal_window.cpp) ---
    void onOpenJournal();
    // Shows a record just added, when the journal window is open.
    void refreshJournalWindow();

signals:
    // After the outcome's boxes (and for every card of a batch): what a card
    // operation did, for whoever watches them.
    void cardOperationFinished(const CardRequest& request, const CardOutcome& outcome);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString programDir_;
    QString usageGuide_;
    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<ElevatorStore> store_;
    // Shared with the jobs on the reader's thread, which may outlive the window's members.
    std::shared_ptr<Journal> journal_;
    JournalWindow* journalWindow_ = nullptr;   // child window, made at the first click
    ReaderStation* reader_ = nullptr;   // child QObject of the window
    bool destroyedHandled_ = false;

    // --- elevator register (app/elevator_editor.cpp) ---
    bool registerReadable_ = true;   // the last list load could read the register
    bool quietSelection_ = false;    // the program, not the operator, moves the current row
    void selectListRow(int row);
    void showFirstElevator();
    void tellWriteFailure();

    // --- application shell (app/main_form.cpp) ---
    void loadSettings();
    void setCardButtonsBusy(bool busy);
    void restoreWindowSize();
    void applyRestoredOuterSize();
    // The outer size the start-up restore asked for; the frame is not known
    // before the window is shown, so it is applied again once it is.
    struct PendingRestore {
        bool active = false;
        int width = -1;               // -1: keep the current width
        int height = -1;
    };
    PendingRestore pendingRestore_;

    struct BatchState {
        bool running = false;
        int made = 0;
        int failed = 0;
        int unrecorded = 0;   // cards the journal could not take
        std::shared_ptr<std::atomic<bool>> stop;
    };
    BatchState batch_;
    BatchWindow* batchWindow_ = nullptr;
};
