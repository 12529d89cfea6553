#pragma once
// The main window: it owns every control, the reader station, the card buffers,
// the settings values and the register's thread. Every handler that reads or
// writes a control is a method here; the work itself is done by reader/,
// cards/ and registry/, which know nothing of the window.
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/dialogs.h"
#include "common/verified_file.h"
#include "cards/card_operations.h"
#include "cards/card_payload.h"
#include "common/storage_thread.h"
#include "registry/register_store.h"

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
class BatchWindow;
class HolderStorage;
class HolderWindow;
class HolderPicker;
struct HolderCardFound;
class Journal;
class JournalWindow;
class ReaderStation;
class ServerLink;
struct JournalLookup;
struct RecordedCardOperation;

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
    AppSettings& settings() { return *settings_; }
    // The program's one journal: every record goes through it, so appends share its connection.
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
    QPushButton* HolderButton = nullptr;
    // The holder a ride card is issued to (app/holder_cards.cpp).
    QLineEdit* IssueHolderEdit = nullptr;
    // register tools
    QLineEdit* ElevatorFilterEdit = nullptr;
    QPushButton* ExportRegisterButton = nullptr;
    QPushButton* ImportRegisterButton = nullptr;
    // Under the list, with a shared database server only: the list may be out
    // of date, and how many journal records wait to be sent. Hidden when all is well.
    QLabel* DatabaseStatusLabel = nullptr;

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
    // The register is read and written on its own thread: each of these hands
    // the work over and returns; the list and the boxes follow when the
    // register has answered, in the order the work was handed over.
    void reloadElevatorList();
    // Work handed to the register has not been answered yet.
    bool isRegisterBusy() const;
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

    // --- shared database server (app/database_status.cpp) ---
    // The register and the journal's copy are on the server kKeyDatabase names.
    bool usesDatabaseServer() const { return !databaseConninfo_.isEmpty(); }
    // Reads the list again, keeping the selected elevator (by id) and the
    // filter; a request while one runs makes one more read after it.
    void refreshElevatorList();
    // The server could not be reached (false once it answers again).
    bool isDatabaseAway() const { return databaseAway_; }
    // This station's journal records not yet on the server.
    qint64 journalRecordsWaiting() const { return journalWaiting_; }

    // --- card operations (app/card_buttons.cpp) ---
    // The request of a card button, read from the controls once and checked;
    // nothing when a check or a prompt refused it (its box has been shown).
    std::optional<CardRequest> takeCardRequest(CardKind kind);
    // Hands the request to the reader's thread, where its journal record is
    // kept too; the outcome comes back to onCardOutcome.
    bool startCardOperation(const CardRequest& request);
    void onCardOutcome(const CardRequest& request, const RecordedCardOperation& run);
    // The box an outcome is told in; an empty text: none (a closing window, a
    // read, which shows its report).
    struct CardBoxText {
        QString text;
        QString caption;
    };
    static CardBoxText cardOutcomeBox(const CardOutcome& outcome);
    // The register's elevators under each elevator code, as a card report lists them.
    using CardElevators = QHash<QString, QList<ElevatorRecord>>;
    // The text of a card read back, with the register's elevators for its
    // slots and its last issuance as the journal gave it.
    std::optional<QString> cardReportText(const CardOutcome& outcome, const JournalLookup& lastIssue,
                                          const CardElevators& elevators = {});
    // Looks up the elevators of the codes the card carries; done gets them here.
    void lookUpCardElevators(const CardOutcome& outcome, std::function<void(const CardElevators&)> done);
    bool isCardOperationRunning() const;
    static QString journalFailureText(const QString& error);   // the card was touched, the record not kept
    // The campus-code prompt: a warning to confirm, the old code, then the new
    // one typed twice. The new code, with the old one in oldCode; nothing when
    // cancelled or refused (its box has been shown).
    std::optional<QString> askNewCampusCode(QString& oldCode);
    // The lines that follow the set-password card's box when its code could not be saved.
    QString campusCodeNotSavedText(const FileStatus& status);
    // For the record of a card: the ticked floors' labels and the selected elevator.
    QStringList tickedFloorLabels() const;
    QString selectedElevatorText() const;
    // Enter on buttons, the card keys F2 F3 F4, the limits as one choice.
    void wireCardKeys();
    // At start: one notice when the journal holds operations left unfinished.
    void noticeUnfinishedCards();

    // --- batch issuing (app/batch_issuing.cpp) ---
    // Why a batch ended, for its closing box.
    enum class BatchEnd { Running, Stopped, WindowClosed, Unticked, ReaderLost, Closing };
    bool startBatch(const CardRequest& request);
    void stopBatch(BatchEnd reason = BatchEnd::Stopped);
    bool isBatchRunning() const;
    BatchWindow* batchWindow() const { return batchWindow_; }
    void onBatchCard(const CardRequest& request, const RecordedCardOperation& run);
    void onBatchEnded();

    // --- issuance journal (app/journal_window.cpp) ---
    void onOpenJournal();
    // Shows a record just added, when the journal window is open.
    void refreshJournalWindow();

    // --- card holders (app/holder_window.cpp) ---
    void onOpenHolders();
    // The holder register on its storage thread, made at the first use.
    HolderStorage& holderStorage();
    // --- cards of holders (app/holder_cards.cpp) ---
    // Work handed to the holder register has not been answered yet.
    bool isHolderBusy() const;
    HolderPicker& holderPicker();
    // Marks the card lost, without a card on the reader, and records it.
    void onReportCardLost(const QString& cardNumber);
    // Writes the card on the reader as the lost card was last written.
    void onReplaceCard(const QString& lostCardNumber);
    // After a card was made: links it to its holder in the holder register.
    void linkIssuedCard(const CardRequest& request, const CardOutcome& outcome);
    // Looks up the holder of a card read back; done gets it here.
    void lookUpCardHolder(const CardOutcome& outcome, std::function<void(const HolderCardFound&)> done);
    // Adds the holder's line to a card's report; a lost card's report begins by saying so.
    static void addHolderToReport(QString& report, const HolderCardFound& found);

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
    std::unique_ptr<StorageThread> registerThread_;
    RegisterStore* register_ = nullptr;   // lives on registerThread_ and is deleted there
    // Shared with the journal window, whose reads may answer after the window's members are gone.
    std::shared_ptr<Journal> journal_;
    JournalWindow* journalWindow_ = nullptr;   // child window, made at the first click
    HolderStorage* holderStorage_ = nullptr;   // child object
    HolderWindow* holderWindow_ = nullptr;     // child window, made at the first click
    HolderPicker* holderPicker_ = nullptr;     // child object
    ReaderStation* reader_ = nullptr;   // child QObject of the window
    bool destroyedHandled_ = false;

    // --- elevator register (app/elevator_editor.cpp) ---
    // The start-up load has been answered: an unreadable register was told then, once.
    bool firstLoadDone_ = false;
    bool quietSelection_ = false;    // the program, not the operator, moves the current row
    bool closeWhenRegisterIdle_ = false;
    // Modifies handed over and not yet answered, by id: the elevator as the
    // register will hold it, so an edit right behind another compares with it.
    struct PendingModify {
        ElevatorRecord willBe;
        int count = 0;
    };
    QHash<qint64, PendingModify> pendingModifies_;
    // Runs job(store) on the register's thread behind everything handed over
    // before it; done(result) then runs here.
    template <class Job, class Done>
    void callRegister(Job job, Done done)
    {
        RegisterStore* store = register_;
        registerThread_->run([store, job = std::move(job)]() { return job(*store); }, this, std::move(done));
    }
    // then runs once the rows are shown. keepSelection: the selected elevator
    // stays selected where it still is, else the first row is shown.
    void loadElevatorList(std::function<void()> then, bool keepSelection = false);
    void selectListRow(int row);
    void showFirstElevator();
    // The elevator of the shown row, as it will be once the edits handed over are made.
    ElevatorRecord shownElevator(int row) const;
    void tellWriteFailure(const RegisterStatus& status);
    void onElevatorAdded(const RegisterResult<ElevatorRecord>& result);
    void onElevatorModified(qint64 id, const RegisterResult<ElevatorRecord>& result, const QStringList& typed);
    void onElevatorRemoved(const RegisterStatus& status, qint64 id);

    // --- shared database server (app/database_status.cpp) ---
    QString databaseConninfo_;             // empty: the SQLite files
    ServerLink* serverLink_ = nullptr;     // child object, with a server only
    bool databaseAway_ = false;
    QString databaseAwayReason_;
    qint64 journalWaiting_ = 0;
    QString journalNotSentReason_;   // why the last send failed; cleared as records go
    bool refreshRunning_ = false;
    bool refreshAgain_ = false;
    bool closeWithRecordsWaiting_ = false;   // the operator chose to close anyway
    void startServerLink();
    void setDatabaseAway(bool away, const QString& reason = {});
    void showDatabaseStatus();
    void placeDatabaseStatus();
    // The box text of a register write that failed because the server is away.
    static QString databaseAwayText(const QString& reason);
    // False when records wait for the server and the operator chose to stay.
    bool confirmCloseWithRecordsWaiting();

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
        // Each card once, by its last outcome: a retry that succeeds takes it
        // off the failures.
        QMap<QString, QString> failures;   // card number -> the failure's text
        QSet<QString> made;
        int unrecorded = 0;   // cards the journal could not take
        std::shared_ptr<std::atomic<int>> end;   // a BatchEnd; Running while it runs
    };
    BatchState batch_;
    BatchWindow* batchWindow_ = nullptr;
};
