#include "app/journal_window.h"

#include <QDate>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <iterator>

#include "app/batch_window.h"
#include "app/dialogs.h"
#include "app/main_form.h"
#include "journal/journal.h"
#include "journal/journal_model.h"

namespace {

// Typing pauses this long before the filter runs, so a card number typed digit
// by digit searches once, not at every digit.
constexpr int kFilterDelayMs = 150;

} // namespace

JournalWindow::JournalWindow(const QString& folder, Journal& journal, Dialogs& dialogs,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), journal_(journal), dialogs_(dialogs)
{
    setObjectName(QStringLiteral("JournalWindow"));
    setWindowTitle(QStringLiteral("发卡记录"));
    resize(960, 560);

    FilterEdit = new QLineEdit(this);
    FilterEdit->setObjectName(QStringLiteral("JournalFilterEdit"));
    FilterEdit->setToolTip(QStringLiteral("筛选记录"));
    FilterEdit->setPlaceholderText(QStringLiteral("卡号、电梯、电梯码或结果"));
    FilterEdit->setClearButtonEnabled(true);

    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("JournalCountLabel"));

    ExportButton = new QPushButton(QStringLiteral("导出CSV"), this);
    ExportButton->setObjectName(QStringLiteral("JournalExportButton"));

    model_ = new JournalModel(folder, this);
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
    }

    auto* top = new QHBoxLayout;
    top->addWidget(FilterEdit, 1);
    top->addWidget(CountLabel);
    top->addWidget(ExportButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(RecordTable, 1);

    filterDelay_.setSingleShot(true);
    filterDelay_.setInterval(kFilterDelayMs);
    connect(&filterDelay_, &QTimer::timeout, this, &JournalWindow::applyFilter);
    connect(FilterEdit, &QLineEdit::textChanged, this, [this]() { filterDelay_.start(); });
    connect(model_, &JournalModel::statusChanged, this, &JournalWindow::showStatus);
    connect(ExportButton, &QPushButton::clicked, this, &JournalWindow::onExport);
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

void JournalWindow::refresh()
{
    filterDelay_.stop();
    model_->setFilter(FilterEdit->text());
}

void JournalWindow::applyFilter()
{
    if (model_->filter() != FilterEdit->text())
        model_->setFilter(FilterEdit->text());
}

void JournalWindow::showStatus()
{
    if (!model_->errorText().isEmpty())
        CountLabel->setText(QStringLiteral("发卡记录无法读取:") + model_->errorText());
    else
        CountLabel->setText(QStringLiteral("共 %1 条记录").arg(model_->totalCount()));
}

void JournalWindow::onExport()
{
    // The records shown are those of the filter as typed, even mid-pause.
    if (filterDelay_.isActive()) {
        filterDelay_.stop();
        applyFilter();
    }
    const QString name = QStringLiteral("发卡记录-%1.csv")
                             .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    const std::optional<QString> file =
        dialogs_.saveFileName(QStringLiteral("导出CSV"), name, QStringLiteral("CSV (*.csv)"));
    if (!file)
        return;
    const JournalExport result = journal_.exportCsv(*file, model_->filter());
    if (result.ok())
        dialogs_.messageBox(QStringLiteral("已导出 %1 条记录:%2")
                                .arg(result.rows)
                                .arg(QDir::toNativeSeparators(*file)),
                            QStringLiteral("发卡记录"));
    else
        dialogs_.messageBox(QStringLiteral("导出失败:") + result.error, QStringLiteral("发卡记录"),
                            Dialogs::Icon::Warning);
}

void MainForm::onOpenJournal()
{
    if (!journalWindow_)
        journalWindow_ = new JournalWindow(programDir(), journal(), dialogs(), this);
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
        journalWindow_->refresh();
}
