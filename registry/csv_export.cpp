#include "registry/csv_export.h"

#include <QSaveFile>

#include "registry/elevator_store.h"

namespace {

bool isBlank(QChar c) { return c.unicode() <= 32 || c.unicode() == 0x3000; }

const char kHeader[] = "序号,楼号,单元,电梯名称,电梯码,有效楼层";
constexpr qsizetype kFlushChars = 1 << 16;

}  // namespace

QString csvField(const QString& text)
{
    const bool quote = text.isEmpty() || isBlank(text.front()) || isBlank(text.back())
                       || text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
                       || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!quote)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QStringList csvFieldsOf(qint64 by, const QString& lh, const QString& dy, const QString& dtmc,
                        const QString& dtm, const QString& yxlc)
{
    QStringList fields = {QString::number(by), csvField(lh), csvField(dy), csvField(dtmc),
                          csvField(dtm)};
    // No floors, no floor columns; empty labels are kept so the text comes back as it was.
    if (!yxlc.isEmpty()) {
        for (const QString& label : yxlc.split(QLatin1Char(',')))
            fields.append(csvField(label));
    }
    return fields;
}

CsvExportResult exportRegisterCsv(ElevatorStore& store, const QString& path)
{
    CsvExportResult result;
    if (!store.runStatement(listAllSql())) {
        result.failure = CsvExportResult::Failure::Register;
        result.reason = store.lastError();
        store.finishQuery();
        return result;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.failure = CsvExportResult::Failure::File;
        result.reason = file.errorString();
        store.finishQuery();
        return result;
    }
    const QLatin1String lineEnd("\r\n");
    QString chunk = QString::fromUtf8(kHeader) + lineEnd;
    file.write("\xEF\xBB\xBF");
    while (store.nextRow()) {
        chunk += csvFieldsOf(store.columnInt64(5), store.columnText(1), store.columnText(2),
                             store.columnText(3), store.columnText(4), store.columnText(6))
                     .join(QLatin1Char(','));
        chunk += lineEnd;
        ++result.count;
        if (chunk.size() >= kFlushChars) {
            file.write(chunk.toUtf8());
            chunk.clear();
        }
    }
    const bool readAll = !store.queryFailed();
    if (!readAll)
        result.reason = store.lastError();
    store.finishQuery();
    file.write(chunk.toUtf8());
    if (!readAll) {
        // A backup that silently lacks elevators is worse than none.
        file.cancelWriting();
        result.failure = CsvExportResult::Failure::Register;
        result.count = 0;
        return result;
    }
    if (!file.commit()) {
        result.failure = CsvExportResult::Failure::File;
        result.reason = file.errorString();
        result.count = 0;
    }
    return result;
}
