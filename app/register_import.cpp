// The register in and out as CSV: the start-up offer of 导入.csv beside the
// program, the import of a file the operator picks, and the export.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/main_form.h"
#include "registry/csv_export.h"
#include "registry/csv_import.h"
#include "registry/elevator_store.h"

namespace {
const QString kImportCaption = QStringLiteral("导入提示");
const QString kCsvFilter = QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)");
const QString kExportFilter = QStringLiteral("CSV 文件 (*.csv);;Excel 工作簿 (*.xlsx);;所有文件 (*)");

QString csvPath(const QString& programDir) { return programDir + QStringLiteral("导入.csv"); }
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
    QString report;
    {
        // The file is read a batch of elevators at a time, inside the
        // transaction: never the whole file, its fields and their values at once.
        QFile file(path);
        CsvImportReport unread;
        if (!file.open(QIODevice::ReadOnly))
            unread.readError = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
        CsvElevatorReader csv(file);

        // The register as it is now, to keep a file imported twice from doubling it.
        ElevatorStore& db = store();
        if (unread.readError.isEmpty() && db.runStatement(scanAllSql())) {
            while (db.nextRow()) {
                // A sequence number that is not a whole number matches no line.
                const qint64 by = db.columnInt64(5);
                if (db.columnText(5) != QString::number(by))
                    continue;
                csv.addRegistered(ElevatorRecord{0, db.columnText(1), db.columnText(2), db.columnText(3),
                                                 db.columnText(4), by, db.columnText(6)});
            }
        }
        db.finishQuery();

        if (!unread.readError.isEmpty()) {
            report = csvReportText(unread, false);
        } else if (!db.runStatement(QStringLiteral("BEGIN;"))) {
            // "BEGIN;" opens the file afresh and starts the transaction on that connection.
            report = csvNoDatabaseText() + QStringLiteral("\n原因：") + db.lastError();
        } else {
            constexpr qsizetype kBatch = 1000;
            bool ok = true;
            for (QList<ElevatorRecord> batch; ok && !(batch = csv.next(kBatch)).isEmpty();)
                ok = db.insertElevators(batch) == 0;
            QString reason = ok ? QString() : db.lastError();
            ok = ok && csv.report().readError.isEmpty();
            if (ok)
                ok = db.executeDirect(QStringLiteral("COMMIT")) == 0;
            if (!ok && reason.isEmpty())
                reason = db.lastError();
            if (!ok)
                db.executeDirect(QStringLiteral("ROLLBACK"));
            // The rest of the file still counts in the report.
            while (!csv.next(kBatch).isEmpty()) {
            }
            report = csvReportText(csv.report(), ok, reason);
        }
    }
    dialogs().messageBox(report, kImportCaption);
    reloadElevatorList();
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
    const CsvExportResult result = exportRegister(store(), *path);
    const QString file = QDir::toNativeSeparators(*path);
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
}
