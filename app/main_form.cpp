#include "app/main_form.h"

#include "app/app_settings.h"
#include "app/dialogs.h"
#include "app/window_layout.h"
#include "reader/reader_link.h"
#include "registry/elevator_store.h"

MainForm::MainForm(const QString& programDir, MainFormOptions options)
    : programDir_(programDir)
{
    dialogs_ = options.dialogs ? std::move(options.dialogs) : std::make_unique<QtDialogs>(this);
    settings_ = std::make_unique<AppSettings>(programDir_);
    store_ = std::make_unique<ElevatorStore>(programDir_);
    reader_ = new ReaderLink(options.portLister, this);
    createControls(*this);
    onFormCreated();
}

MainForm::~MainForm() = default;

void MainForm::onFormCreated() {}
void MainForm::onFormSized() {}
void MainForm::onFormDestroyed() {}
void MainForm::onButtonClicked(QObject*) {}
void MainForm::onSectorChosen(int) {}
bool MainForm::eventFilter(QObject* watched, QEvent* event) { return QWidget::eventFilter(watched, event); }
void MainForm::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }
void MainForm::moveEvent(QMoveEvent* event) { QWidget::moveEvent(event); }
void MainForm::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
void MainForm::closeEvent(QCloseEvent* event) { QWidget::closeEvent(event); }
