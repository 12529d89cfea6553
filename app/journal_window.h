#pragma once
// The 发卡记录 window: the journal's records, newest first, a filter box, their
// number and the CSV export. Non-modal; the main window keeps one and shows it again.
#include <QString>
#include <QTimer>
#include <QWidget>

class Dialogs;
class Journal;
class JournalModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

class JournalWindow : public QWidget {
    Q_OBJECT
public:
    // folder: the data folder; the journal and the dialogs outlive the window.
    JournalWindow(const QString& folder, Journal& journal, Dialogs& dialogs,
                  QWidget* parent = nullptr);

    JournalModel& model() { return *model_; }
    // Reads the journal again, keeping the filter typed.
    void refresh();

    QLineEdit* FilterEdit = nullptr;
    QLabel* CountLabel = nullptr;
    QPushButton* ExportButton = nullptr;
    QTableView* RecordTable = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyFilter();
    void showStatus();
    void onExport();

    Journal& journal_;
    Dialogs& dialogs_;
    JournalModel* model_ = nullptr;
    QTimer filterDelay_;
};
