#include "registry/csv_export.h"

#include "common/csv_field.h"
#include "common/verified_file.h"
#include "registry/register_store.h"

namespace {

const char16_t kHeader[] = u"序号,楼号,单元,电梯名称,电梯码,有效楼层";
constexpr qsizetype kFlushChars = 1 << 16;

}  // namespace

void appendCsvElevator(QString& out, QStringView by, QStringView lh, QStringView dy,
                       QStringView dtmc, QStringView dtm, QStringView yxlc)
{
    appendCsvField(out, by);
    for (QStringView text : {lh, dy, dtmc, dtm}) {
        out.append(QLatin1Char(','));
        appendCsvField(out, text);
    }
    // No floors, no floor columns; empty labels are kept, so the text comes back as it was.
    if (yxlc.isEmpty())
        return;
    qsizetype from = 0;
    while (true) {
        const qsizetype comma = yxlc.indexOf(QLatin1Char(','), from);
        out.append(QLatin1Char(','));
        appendCsvField(out, yxlc.mid(from, comma < 0 ? -1 : comma - from));
        if (comma < 0)
            break;
        from = comma + 1;
    }
}

CsvExportResult exportRegisterCsv(RegisterStore& store, const QString& path)
{
    CsvExportResult result;
    // The register itself in its order, not what a window's list shows.
    QList<ElevatorRecord> rows;
    const RegisterStatus read = store.exportRows([&rows](const ElevatorRecord& e) {
        rows.append(e);
        return true;
    });
    if (!read.ok()) {
        result.failure = CsvExportResult::Failure::Register;
        result.reason = read.reason;
        return result;
    }
    // Written beside the target and renamed over it only once complete and read back.
    VerifiedFileWriter file(path);
    const QLatin1String lineEnd("\r\n");
    QString chunk = QString::fromUtf16(kHeader) + lineEnd;
    bool written = file.open() && file.write(QByteArrayLiteral("\xEF\xBB\xBF"));
    const int count = int(rows.size());
    for (qsizetype r = 0; written && r < count; ++r) {
        const ElevatorRecord& e = rows.at(r);
        appendCsvElevator(chunk, QString::number(e.sequence), e.building, e.unit, e.name, e.code,
                          e.floors);
        chunk += lineEnd;
        if (chunk.size() >= kFlushChars) {
            written = file.write(chunk.toUtf8());
            chunk.clear();
        }
    }
    const FileStatus status = written && file.write(chunk.toUtf8()) ? file.commit() : file.status();
    if (!status.ok()) {
        result.failure = CsvExportResult::Failure::File;
        result.reason = status.reason;
        return result;
    }
    result.count = count;
    return result;
}
