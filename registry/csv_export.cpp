#include "registry/csv_export.h"

#include <QSaveFile>

#include "registry/register_store.h"

namespace {

bool isBlank(QChar c) { return c.unicode() <= 32 || c.unicode() == 0x3000; }

const char16_t kHeader[] = u"序号,楼号,单元,电梯名称,电梯码,有效楼层";
constexpr qsizetype kFlushChars = 1 << 16;

}  // namespace

void appendCsvField(QString& out, QStringView text)
{
    bool quote = text.isEmpty() || isBlank(text.front()) || isBlank(text.back());
    for (qsizetype i = 0; !quote && i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        quote = c == u',' || c == u'"' || c == u'\r' || c == u'\n';
    }
    if (!quote) {
        out.append(text);
        return;
    }
    out.append(QLatin1Char('"'));
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('"')) {
            out.append(text.mid(from, i + 1 - from));
            out.append(QLatin1Char('"'));
            from = i + 1;
        }
    }
    out.append(text.mid(from));
    out.append(QLatin1Char('"'));
}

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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.failure = CsvExportResult::Failure::File;
        result.reason = file.errorString();
        return result;
    }
    const QLatin1String lineEnd("\r\n");
    QString chunk = QString::fromUtf16(kHeader) + lineEnd;
    file.write("\xEF\xBB\xBF");
    const int count = int(rows.size());
    for (const ElevatorRecord& e : std::as_const(rows)) {
        appendCsvElevator(chunk, QString::number(e.sequence), e.building, e.unit, e.name, e.code,
                          e.floors);
        chunk += lineEnd;
        if (chunk.size() >= kFlushChars) {
            file.write(chunk.toUtf8());
            chunk.clear();
        }
    }
    file.write(chunk.toUtf8());
    if (!file.commit()) {
        result.failure = CsvExportResult::Failure::File;
        result.reason = file.errorString();
        return result;
    }
    result.count = count;
    return result;
}
