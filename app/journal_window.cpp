#include "app/journal_window.h"

#include <QDate>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>
#include <climits>
#include <iterator>

#include "app/batch_window.h"
#include "app/dialogs.h"
#include "app/app_settings.h"
#include "app/main_form.h"
#include "journal/journal.h"
#include "journal/journal_model.h"
#include "journal/pg_journal_store.h"
#include "pgsql/pg_listener.h"

namespace {

// Typing pauses this long before the filter runs, so a card number typed digit
// by digit searches once, not at every digit.
constexpr int kFilterDelayMs = 150;

const QString kCaption = QStringLiteral("发卡记录");

} // namespace

JournalWindow::JournalWindow(std::shared_ptr<Journal> journal, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), journal_(std::move(journal)), dialogs_(dialogs), local_(journal_)
{
    setObjectName(QStringLiteral("JournalWindow"));
    setWindowTitle(kCaption);
    resize(960, 560);

    FilterEdit = new QLineEdit(this);
    FilterEdit->setObjectName(QStringLiteral("JournalFilterEdit"));
    FilterEdit->setToolTip(QStringLiteral("筛选记录"));
    FilterEdit->setPlaceholderText(QStringLiteral("卡号、电梯、电梯码或结果"));
    FilterEdit->setClearButtonEnabled(true);

    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("JournalCountLabel"));
    NoteLabel = new QLabel(this);
    NoteLabel->setObjectName(QStringLiteral("JournalNoteLabel"));
    NoteLabel->setWordWrap(true);
    NoteLabel->hide();

    ExportButton = new QPushButton(QStringLiteral("导出"), this);
    ExportButton->setToolTip(QStringLiteral("导出为 CSV 或 Excel(.xlsx)文件"));
    ExportButton->setObjectName(QStringLiteral("JournalExportButton"));

    ExportProgress = new QProgressBar(this);
    ExportProgress->setObjectName(QStringLiteral("JournalExportProgress"));
    ExportProgress->hide();
    ExportCancelButton = new QPushButton(QStringLiteral("取消导出"), this);
    ExportCancelButton->setObjectName(QStringLiteral("JournalExportCancelButton"));
    ExportCancelButton->hide();

    model_ = new JournalModel(journal_, this);
    RecordTable = new QTableView(this);
    RecordTable->setObjectName(QStringLiteral("JournalTable"));
    RecordTable->setModel(model_);
    RecordTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    RecordTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RecordTable->setWordWrap(false);
    RecordTable->verticalHeader()->hide();
    RecordTable->setColumnHidden(0, true);   // the id means nothing to the operator
    {
        // Fixed widths: sizing to contents would read every loaded row.
        const int widths[] = {0, 140, 110, 100, 80, 40, 60, 80, 220, 120, 120, 70, 120, 180, 270, 270};
        QHeaderView* header = RecordTable->horizontalHeader();
        header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        for (int c = 1; c < int(std::size(widths)); ++c)
            header->resizeSection(c, widths[c]);
        // The holder's name is the record's last field; it reads best beside the card number.
        header->resizeSection(16, 90);
        header->moveSection(16, 5);
    }

    auto* top = new QHBoxLayout;
    top->addWidget(FilterEdit, 1);
    top->addWidget(CountLabel);
    top->addWidget(ExportButton);
    auto* exportRow = new QHBoxLayout;
    exportRow->addWidget(ExportProgress, 1);
    exportRow->addWidget(ExportCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(NoteLabel);
    layout->addLayout(exportRow);
    layout->addWidget(RecordTable, 1);

    filterDelay_.setSingleShot(true);
    filterDelay_.setInterval(kFilterDelayMs);
    connect(&filterDelay_, &QTimer::timeout, this, &JournalWindow::applyFilter);
    connect(FilterEdit, &QLineEdit::textChanged, this, [this]() { filterDelay_.start(); });
    connect(model_, &JournalModel::statusChanged, this, &JournalWindow::showStatus);
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int last) { keepPlace(first, last); });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this]() {
        if (shiftBy_ == 0)
            return;
        QScrollBar* bar = RecordTable->verticalScrollBar();
        const int step = RecordTable->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                             ? 1 : RecordTable->rowHeight(0);
        bar->setValue(bar->value() + shiftBy_ * step);
        shiftBy_ = 0;
    });
    connect(ExportButton, &QPushButton::clicked, this, &JournalWindow::onExport);
    connect(ExportCancelButton, &QPushButton::clicked, this, [this]() { exportCancel_.cancel(); });
    showStatus();
}

void JournalWindow::keyPressEvent(QKeyEvent* event)
{
    // Esc closes the window, from the filter box or the table as well.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

JournalWindow::~JournalWindow()
{
    if (listenerThread_) {
        // The listener goes with its thread; a connect under way ends first.
        listenerThread_->quit();
        listenerThread_->wait();
    }
}

void JournalWindow::refresh()
{
    filterDelay_.stop();
    // The server may be back: it is asked again at each opening.
    if (server_ && serverAway_) {
        serverAway_ = false;
        NoteLabel->hide();
    }
    model_->setFilter(FilterEdit->text());
    followServer();
}

void JournalWindow::showNewRecords()
{
    model_->showNewRecords();
}

void JournalWindow::keepPlace(int first, int last)
{
    // At the top, new records come into view; further down the rows in view stay.
    if (RecordTable->verticalScrollBar()->value() > 0 && first <= RecordTable->rowAt(0))
        shiftBy_ += last - first + 1;
}

bool JournalWindow::isShowingServer() const { return server_ && model_->journal() == server_; }

void JournalWindow::showServerJournal(const QString& conninfo)
{
    if (server_)
        return;
    server_ = std::make_shared<Journal>(std::make_unique<PgJournalStore>(conninfo));
    journal_ = server_;
    model_->setJournal(server_);

    // Connecting may wait for the connect time-out: on a thread of its own.
    listenerThread_ = new QThread(this);
    listenerThread_->setObjectName(QStringLiteral("journal-listener"));
    listener_ = new pgsql::Listener(conninfo, {QByteArrayLiteral("issued_cards_added")});
    listener_->moveToThread(listenerThread_);
    connect(listenerThread_, &QThread::finished, listener_, &QObject::deleteLater);
    connect(listener_, &pgsql::Listener::notified, this, [this]() {
        if (isShowingServer())
            model_->showNewRecords();
    });
    connect(listener_, &pgsql::Listener::listening, this, &JournalWindow::onServerBack);
    connect(listener_, &pgsql::Listener::lost, this, &JournalWindow::onServerAway);
    listenerThread_->start();
    if (isVisible())
        QMetaObject::invokeMethod(listener_, &pgsql::Listener::start);
}

void JournalWindow::showEvent(QShowEvent* event)
{
    if (listener_)
        QMetaObject::invokeMethod(listener_, &pgsql::Listener::start);
    QWidget::showEvent(event);
}

void JournalWindow::hideEvent(QHideEvent* event)
{
    // A hidden window needs no news; it reads the journal afresh when shown.
    if (listener_)
        QMetaObject::invokeMethod(listener_, &pgsql::Listener::stop);
    QWidget::hideEvent(event);
}

void JournalWindow::onServerAway(const QString& reason)
{
    if (!server_ || serverAway_)
        return;
    serverAway_ = true;
    NoteLabel->setText(QStringLiteral("无法连接数据库:%1\n下面仅是本工作站的发卡记录。").arg(reason));
    NoteLabel->show();
    followServer();
}

void JournalWindow::followServer()
{
    // An export goes on with the journal it began with; the switch waits for its end.
    const std::shared_ptr<Journal>& shown = server_ && !serverAway_ ? server_ : local_;
    if (exporting_ || model_->journal() == shown)
        return;
    journal_ = shown;
    model_->setJournal(shown);
}

void JournalWindow::onServerBack()
{
    if (!server_)
        return;
    if (!serverAway_) {
        // Listening afresh: what was announced before may have been missed.
        model_->showNewRecords();
        return;
    }
    serverAway_ = false;
    NoteLabel->hide();
    followServer();
}

void JournalWindow::applyFilter()
{
    if (model_->filter() != FilterEdit->text())
        model_->setFilter(FilterEdit->text());
}

void JournalWindow::showStatus()
{
    // The server's journal cannot be read: this station's is shown meanwhile.
    if (isShowingServer() && !model_->isSearching() && !model_->errorText().isEmpty())
        onServerAway(model_->errorText());
    if (model_->isSearching()) {
        CountLabel->setText(QStringLiteral("正在查找…"));
        RecordTable->viewport()->setCursor(Qt::BusyCursor);
        return;
    }
    RecordTable->viewport()->unsetCursor();
    if (!model_->errorText().isEmpty())
        CountLabel->setText(QStringLiteral("发卡记录无法读取:") + model_->errorText());
    else if (model_->isCounting())
        CountLabel->setText(QStringLiteral("正在计数…"));
    else
        CountLabel->setText(QStringLiteral("共 %1 条记录").arg(model_->totalCount()));
    if (exporting_)
        showExportProgress(ExportProgress->value());
}

void JournalWindow::onExport()
{
    if (exporting_)
        return;
    // The records shown are those of the filter as typed, even mid-pause.
    if (filterDelay_.isActive()) {
        filterDelay_.stop();
        applyFilter();
    }
    const QString name = QStringLiteral("发卡记录-%1.csv")
                             .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    // The name's extension chooses the type: .xlsx a spreadsheet, anything else CSV.
    const std::optional<QString> file = dialogs_.saveFileName(
        QStringLiteral("导出发卡记录"), name, QStringLiteral("CSV (*.csv);;Excel (*.xlsx)"));
    if (!file)
        return;
    exporting_ = true;
    exportCancel_ = JournalCancel();
    ExportButton->setEnabled(false);
    ExportProgress->show();
    ExportCancelButton->show();
    showExportProgress(0);
    const QString path = *file;
    journal_->exportFile(
        path, model_->filter(), exportCancel_, this, [this](qint64 rows) { showExportProgress(rows); },
        [this, path](const JournalExport& result) { onExportDone(path, result.rows, result.status); });
}

void JournalWindow::showExportProgress(qint64 rows)
{
    // The whole is known once the records shown are counted.
    const bool known = !model_->isSearching() && !model_->isCounting();
    const int value = int(std::min<qint64>(rows, INT_MAX));
    ExportProgress->setRange(0, known ? int(std::min<qint64>(std::max(model_->totalCount(), rows), INT_MAX)) : 0);
    ExportProgress->setValue(value);
    ExportProgress->setFormat(QStringLiteral("已导出 %1 条").arg(rows));
}

void JournalWindow::onExportDone(const QString& file, qint64 rows, const JournalStatus& status)
{
    exporting_ = false;
    ExportButton->setEnabled(true);
    ExportProgress->hide();
    ExportCancelButton->hide();
    followServer();
    if (status.cancelled)
        return;   // asked for: nothing to say, and no file left behind
    if (status.ok())
        dialogs_.messageBox(QStringLiteral("已导出 %1 条记录:%2").arg(rows).arg(QDir::toNativeSeparators(file)),
                            kCaption);
    else
        dialogs_.messageBox(QStringLiteral("导出失败:") + status.error, kCaption, Dialogs::Icon::Warning);
}

void MainForm::onOpenJournal()
{
    if (!journalWindow_) {
        journalWindow_ = new JournalWindow(journal_, dialogs(), this);
        // With a server set, the window shows the journal of every station.
        const QString conninfo = configuredDatabase(settings());
        if (!conninfo.isEmpty())
            journalWindow_->showServerJournal(conninfo);
    }
    else if (!journalWindow_->isVisible())
        journalWindow_->refresh();
    if (!journalWindow_->isVisible())
        centreOver(journalWindow_, this);
    journalWindow_->show();
    journalWindow_->raise();
    journalWindow_->activateWindow();
}

void MainForm::refreshJournalWindow()
{
    if (journalWindow_ && journalWindow_->isVisible())
        journalWindow_->showNewRecords();
}
