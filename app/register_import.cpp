// The register in and out as CSV: the start-up offer of 导入.csv beside the
// program, the import of a file the operator picks, and the export. Reading,
// storing and writing run on the register's thread; the window shows how far
// an import has got and can stop it before anything is kept.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

#include "app/main_form.h"
#include "registry/csv_export.h"
#include "registry/csv_import.h"

namespace {
const QString kImportCaption = QStringLiteral("导入提示");
const QString kCsvFilter = QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)");
const QString kExportFilter = QStringLiteral("CSV 文件 (*.csv);;Excel 工作簿 (*.xlsx);;所有文件 (*)");
// A short import finishes before its progress would be worth a window.
constexpr int kProgressDelayMs = 300;
constexpr int kProgressIntervalMs = 100;

QString csvPath(const QString& programDir) { return programDir + QStringLiteral("导入.csv"); }

// Shared between the window and the register's thread.
struct ImportProgressState {
    std::atomic<qint64> stored{0};
    std::atomic<bool> cancel{false};
};

// The file read a batch of elevators at a time, its lines checked against the
// register and the earlier lines, and the elevators taken stored all or none;
// the operator's summary.
QString importCsvInto(RegisterStore& store, const QString& path, ImportProgressState& progress, bool onServer)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        CsvImportReport unread;
        unread.readError = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
        return csvReportText(unread, false);
    }
    CsvElevatorReader csv(file);
    // The register as it is now, to keep a file imported twice from doubling it.
    const RegisterStatus read = store.exportRows([&csv](const ElevatorRecord& e) {
        csv.addRegistered(e);
        return true;
    });
    if (onServer && read.outcome == RegisterStatus::Outcome::Unavailable)
        return QStringLiteral("无法连接数据库:") + read.reason + QStringLiteral("\n未添加任何电梯。");
    if (!read.ok())
        return csvNoDatabaseText() + QStringLiteral("\n原因：") + read.reason;
    constexpr qsizetype kBatch = 1000;
    const RegisterResult<qsizetype> stored = store.importMany(
        [&csv]() { return csv.next(kBatch); },
        [&progress, &csv](qsizetype done) {
            progress.stored = done;
            // A file that could not be read to its end keeps nothing either.
            return !progress.cancel.load() && csv.report().readError.isEmpty();
        });
    if (stored.status.outcome == RegisterStatus::Outcome::Cancelled && progress.cancel)
        return QStringLiteral("导入已取消，未添加任何电梯。");
    if (onServer && stored.status.outcome == RegisterStatus::Outcome::Unavailable)
        return QStringLiteral("无法连接数据库:") + stored.status.reason + QStringLiteral("\n未添加任何电梯。");
    // The rest of the file still counts in the report.
    while (!csv.next(kBatch).isEmpty()) {
    }
    return csvReportText(csv.report(), stored.ok(), stored.status.reason);
}

}  // namespace

void MainForm::offerCsvImport()
{
    if (!QFileInfo::exists(csvPath(programDir())))
        return;
    const Dialogs::Answer answer =
        dialogs().messageBox(QStringLiteral("需要生成[导入.csv]电梯信息么?"), kImportCaption,
                             Dialogs::Icon::None, Dialogs::Buttons::YesNo);
    if (answer == Dialogs::Answer::Yes)
        importCsv();
}

void MainForm::importCsv() { importCsvFile(csvPath(programDir())); }

void MainForm::importCsvFile(const QString& path)
{
    auto progress = std::make_shared<ImportProgressState>();
    // The count, and 取消 while the rows are not yet kept. The window waits
    // behind it, so nothing is edited half-way through an import; it is shown,
    // not run, so the window's own events go on.
    auto* dialog = new QDialog(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog->setObjectName(QStringLiteral("ImportProgress"));
    dialog->setWindowTitle(kImportCaption);
    dialog->setWindowModality(Qt::WindowModal);
    auto* label = new QLabel(QStringLiteral("正在导入电梯…"), dialog);
    auto* bar = new QProgressBar(dialog);
    bar->setRange(0, 0);   // how many the file holds is known only at its end
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("CancelImportButton"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    connect(cancel, &QPushButton::clicked, dialog, [label, cancel, progress]() {
        progress->cancel = true;
        cancel->setEnabled(false);
        label->setText(QStringLiteral("正在取消导入…"));
    });
    // Esc asks the same as the button.
    connect(dialog, &QDialog::rejected, cancel, &QPushButton::click);
    auto* ticker = new QTimer(dialog);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    connect(ticker, &QTimer::timeout, dialog, [dialog, label, progress, started]() {
        if (started->elapsed() < kProgressDelayMs)
            return;
        if (!progress->cancel)
            label->setText(QStringLiteral("正在导入电梯：已写入%1部").arg(progress->stored.load()));
        dialog->show();
    });
    ticker->start(kProgressIntervalMs);
    QApplication::setOverrideCursor(Qt::BusyCursor);

    const bool onServer = usesDatabaseServer();
    callRegister([path, progress, onServer](RegisterStore& store) {
                     return importCsvInto(store, path, *progress, onServer);
                 },
                 [this, dialog](const QString& report) {
                     QApplication::restoreOverrideCursor();
                     dialog->hide();
                     dialog->deleteLater();
                     dialogs().messageBox(report, kImportCaption);
                     reloadElevatorList();
                 });
}

void MainForm::onImportRegister()
{
    const std::optional<QString> path = dialogs().openFileName(QStringLiteral("导入电梯"), kCsvFilter);
    if (path)
        importCsvFile(*path);
}

void MainForm::onExportRegister()
{
    const std::optional<QString> path =
        dialogs().saveFileName(QStringLiteral("导出电梯"), QStringLiteral("电梯列表.csv"), kExportFilter);
    if (!path)
        return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const QString target = *path;
    callRegister([target](RegisterStore& store) { return exportRegister(store, target); },
                 [this, target](const CsvExportResult& result) {
                     QApplication::restoreOverrideCursor();
                     const QString file = QDir::toNativeSeparators(target);
                     QString text;
                     switch (result.failure) {
                     case CsvExportResult::Failure::None:
                         text = QStringLiteral("已导出电梯%1部到%2。").arg(result.count).arg(file);
                         break;
                     case CsvExportResult::Failure::Register:
                         text = QStringLiteral("无法读取电梯数据库，未导出电梯。\n原因：%1").arg(result.reason);
                         break;
                     case CsvExportResult::Failure::File:
                         text = QStringLiteral("无法写入文件%1，未导出电梯。\n原因：%2").arg(file, result.reason);
                         break;
                     }
                     dialogs().messageBox(text, QStringLiteral("导出提示"));
                 });
}
