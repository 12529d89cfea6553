#pragma once
// The main window: it owns every control, the reader link, the card buffers,
// the settings values and the elevator store, and every handler is a method here.
// The methods are defined beside their subsystem: app/, reader/, cards/, registry/.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/dialogs.h"
#include "cards/card_payload.h"
#include "registry/csv_import.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;
class QTimer;

class AppSettings;
class ElevatorStore;
class ReaderLink;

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
    ReaderLink& reader() { return *reader_; }
    ElevatorStore& store() { return *store_; }
    AppSettings& settings() { return *settings_; }

    // --- controls, in the order of creation; objectName is the member name ---
    QLabel* ReaderStatusLabel = nullptr;
    QTabWidget* MainTabs = nullptr;
    QLabel* UsageLink = nullptr;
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
    QTableWidget* ElevatorList = nullptr;
    QPushButton* WriteCardButton = nullptr;
    QPushButton* ReadCardButton = nullptr;
    QListWidget* FloorPortList = nullptr;
    QCheckBox* RideCountCheck = nullptr;
    QLineEdit* RideCountEdit = nullptr;
    QCheckBox* RideExpiryCheck = nullptr;
    QDateTimeEdit* RideExpiryDate = nullptr;
    QPushButton* ClearCardButton = nullptr;

    // --- settings (app/app_settings) ---
    QString accessSector;
    QString CampusCode;
    int windowLeft = 0;
    int windowTop = 0;
    int windowWidth = 0;
    int windowHeight = 0;

    // --- card data (cards/) ---
    CardPayload card;

    // --- application shell (app/main_form.cpp) ---
    void onFormCreated();
    void onFormSized();
    void onFormDestroyed();
    void onButtonClicked(QObject* sender);
    void onSectorChosen(int index);

    // --- reader link (reader/reader_link.cpp) ---
    void tryNextPort();
    void onReaderPollTick();
    void onStatusLabelPressed(QObject* sender);

    // --- elevator register (registry/) ---
    void reloadElevatorList();
    void onElevatorFocusChanged();
    bool validateElevatorForm();
    void onAddElevator();
    void onModifyElevator();
    void onDeleteElevator();
    void onElevatorListKey(int key);
    void rebuildFloorList(const QString& floorsText);
    QString floorBitsFromList() const;       // 32 "0"/"1", character p = entry p ticked
    void offerCsvImport();
    CsvTable importCsv();

    // --- cards (cards/) ---
    QString blockNumber(int which) const;
    // Refuses, with its own box and before anything is sent, a ride card whose
    // elevator code or ride count cannot be written faithfully.
    bool validateRideCardInputs(bool general);
    bool checkCardPresent();
    void makeRideCard(bool general);
    void onReadCard();
    void showCardReport();
    QString cardTimeText() const;
    QString cardFloorsText();
    void onMakeFunctionCard();
    std::optional<QString> changeCampusCode();
    void onClearCard();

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
    ReaderLink* reader_ = nullptr;   // child QObject of the window
    bool destroyedHandled_ = false;

    // --- application shell (app/main_form.cpp) ---
    void loadSettings();
    void restoreWindowSize();
    void applyRestoredOuterSize();
    // The outer size the start-up restore asked for; the frame is not known
    // before the window is shown, so it is applied again once it is.
    struct PendingRestore {
        bool active = false;
        int width = -1;               // -1: keep the current width
        int height = -1;
        bool widthAddsBorder = false; // the default: border + 887 / border + 536
        bool heightAddsBorder = false;
    };
    PendingRestore pendingRestore_;
};
