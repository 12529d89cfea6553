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

class JournalWindow : public QWidget {
    Q_OBJECT
public:
    // The dialogs outlive the window.
    JournalWindow(std::shared_ptr<Journal> journal, Dialogs& dialogs, QWidget* parent = nullptr);

    JournalModel& model() { return *model_; }
    // Reads the journal again, keeping the filter typed.
    void refresh();
    bool isExporting() const { return exporting_; }

    QLineEdit* FilterEdit = nullptr;
    QLabel* CountLabel = nullptr;
    QPushButton* ExportButton = nullptr;
    QTableView* RecordTable = nullptr;
    // Shown while an export runs: the records written, and its cancel button.
    QProgressBar* ExportProgress = nullptr;
    QPushButton* ExportCancelButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyFilter();
    void showStatus();
    void onExport();
    void showExportProgress(qint64 rows);
    void onExportDone(const QString& file, qint64 rows, const JournalStatus& status);

    std::shared_ptr<Journal> journal_;
    Dialogs& dialogs_;
    JournalModel* model_ = nullptr;
    QTimer filterDelay_;
    bool exporting_ = false;
    JournalCancel exportCancel_;
};
