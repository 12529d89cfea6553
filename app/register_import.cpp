// The start-up offer to import 导入.csv beside the program, and the import itself.
#include <QFile>
#include <QFileInfo>

#include "app/main_form.h"
#include "registry/csv_import.h"
#include "registry/elevator_store.h"

namespace {
QString csvPath(const QString& programDir) { return programDir + QStringLiteral("导入.csv"); }
}  // namespace

void MainForm::offerCsvImport()
{
    if (!QFileInfo::exists(csvPath(programDir())))
        return;
    const Dialogs::Answer answer =
        dialogs().messageBox(QStringLiteral("需要生成[导入.csv]电梯信息么?"), QStringLiteral("导入提示"),
                             Dialogs::Icon::None, Dialogs::Buttons::YesNo);
    if (answer == Dialogs::Answer::Yes)
        importCsv();
}

CsvTable MainForm::importCsv()
{
    QByteArray bytes;
    QFile file(csvPath(programDir()));
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    const QList<CsvLine> lines = cutCsvText(decodeCsvBytes(bytes));

    // The register as it is now, to keep a file imported twice from doubling it.
    ElevatorStore& db = store();
    QSet<QString> existing;
    if (db.runStatement(listAllSql())) {
        while (db.nextRow()) {
            existing.insert(elevatorKey(db.columnText(1), db.columnText(2), db.columnText(3),
                                        db.columnText(4), db.columnText(5), db.columnText(6)));
        }
    }
    db.finishQuery();

    const CsvPlan plan = planCsvImport(lines, existing);
    QString report;
    // "BEGIN;" opens the file afresh and starts the transaction on that connection.
    if (!db.runStatement(QStringLiteral("BEGIN;"))) {
        report = csvNoDatabaseText();
    } else {
        bool ok = true;
        for (const CsvElevator& e : plan.accepted) {
            if (db.executeDirect(insertSql(), {e.lh, e.dy, e.dtmc, e.dtm, e.by, e.yxlc}) != 0) {
                ok = false;
                break;
            }
        }
        if (ok)
            ok = db.executeDirect(QStringLiteral("COMMIT")) == 0;
        if (!ok)
            db.executeDirect(QStringLiteral("ROLLBACK"));
        report = csvReportText(plan, ok);
    }
    dialogs().messageBox(report, QStringLiteral("导入提示"));
    reloadElevatorList();
    return csvTableOf(lines);
}
