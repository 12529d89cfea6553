#pragma once
// The 发卡记录 window: the journal's records, newest first, a filter box, their
// number and the export (CSV or .xlsx). Non-modal; the main window keeps one and shows it
// again. Every read and the export run on the journal's storage thread; the
// window shows their answers as they come.
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "journal/journal_store.h"

class Dialogs;
class Journal;
class JournalModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QThread;
namespace pgsql {
class Listener;
}

class JournalWindow : public QWidget {
    Q_OBJECT
public:
    // The dialogs outlive the window.
    JournalWindow(std::shared_ptr<Journal> journal, Dialogs& dialogs, QWidget* parent = nullptr);
    ~JournalWindow() override;

    // Shows the server's journal, every station's records, instead of this
    // station's, and new records there as the server announces them. While
    // the server cannot be reached the window says why and shows this
    // station's records, and goes back to the server's once it answers.
    void showServerJournal(const QString& conninfo);
    // The server's journal is shown (not this station's, while it is away).
    bool isShowingServer() const;

    JournalModel& model() { return *model_; }
    // Reads the journal again, keeping the filter typed.
    void refresh();
    // Adds the records stored since, keeping the selection and the place in the list.
    void showNewRecords();
    bool isExporting() const { return exporting_; }

    QLineEdit* FilterEdit = nullptr;
    QLabel* CountLabel = nullptr;
    // Whose records are shown when it is not the server's as asked, and why.
    QLabel* NoteLabel = nullptr;
    QPushButton* ExportButton = nullptr;
    QTableView* RecordTable = nullptr;
    // Shown while an export runs: the records written, and its cancel button.
    QProgressBar* ExportProgress = nullptr;
    QPushButton* ExportCancelButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyFilter();
    void showStatus();
    void onExport();
    void showExportProgress(qint64 rows);
    void onExportDone(const QString& file, qint64 rows, const JournalStatus& status);
    void onServerAway(const QString& reason);
    void onServerBack();
    // Shows the journal the window should: the server's unless it is away.
    void followServer();
    void keepPlace(int first, int last);

    std::shared_ptr<Journal> journal_;
    Dialogs& dialogs_;
    JournalModel* model_ = nullptr;
    QTimer filterDelay_;
    bool exporting_ = false;
    JournalCancel exportCancel_;

    std::shared_ptr<Journal> local_;    // this station's journal
    std::shared_ptr<Journal> server_;   // the server's, when one is set
    bool serverAway_ = false;
    QThread* listenerThread_ = nullptr;
    pgsql::Listener* listener_ = nullptr;   // lives on listenerThread_
    int shiftBy_ = 0;   // rows added above the first row in view
};
