/*
 * Writes the whole register as CSV or as an xlsx spreadsheet. Both paths first read every row from
 * the store into an ElevatorListModel and take each cell's text from it, so a read failure stops
 * before any file is opened. CSV lines are gathered into a text chunk handed to a
 * VerifiedFileWriter in pieces, then committed; xlsx cells go through XlsxWriter. In both, the
 * floors text is split at commas into one column per label.
 */
#include "registry/csv_export.h"

#include "common/csv_field.h"
#include "common/verified_file.h"
#include "common/xlsx_writer.h"
#include "registry/elevator_list_model.h"
#include "registry/register_store.h"

namespace {

const char16_t kHeader[] = u"序号,楼号,单元,电梯名称,电梯码,有效楼层";
// 65536 characters: the chunk is converted and written once it reaches this, so memory stays
// bounded for a large register.
constexpr qsizetype kFlushChars = 1 << 16;

// The register's rows in its order, as the list would show them.
RegisterStatus readRows(RegisterStore& store, ElevatorListModel& model)
{
    ElevatorRows rows;
    const RegisterStatus status = store.exportRows([&rows](const ElevatorRecord& e) {
        rows.append(e);
        return true;
    });
    // On a failed read the model is left empty rather than holding part of the register.
    model.setRows(status.ok() ? std::move(rows) : ElevatorRows());
    return status;
}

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
    // Each label gets its own column, empty ones included: 1,,3 writes ,1,,3 and 1, writes ,1,
    // with a last empty field.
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
    ElevatorListModel rows;
    if (const RegisterStatus read = readRows(store, rows); !read.ok()) {
        result.failure = CsvExportResult::Failure::Register;
        result.reason = read.reason;
        return result;
    }
    // Written beside the target and renamed over it only once complete and read back.
    VerifiedFileWriter file(path);
    const QLatin1String lineEnd("\r\n");
    QString chunk = QString::fromUtf16(kHeader) + lineEnd;
    // The byte-order mark goes first; the header line stays in the chunk until the first flush or
    // the end.
    bool written = file.open() && file.write(QByteArrayLiteral("\xEF\xBB\xBF"));
    const int count = rows.rowCount();
    for (int r = 0; written && r < count; ++r) {
        using C = ElevatorListModel::Column;
        appendCsvElevator(chunk, rows.textAt(r, C::SequenceColumn), rows.textAt(r, C::BuildingColumn),
                          rows.textAt(r, C::UnitColumn), rows.textAt(r, C::NameColumn),
                          rows.textAt(r, C::CodeColumn), rows.textAt(r, C::FloorsColumn));
        chunk += lineEnd;
        if (chunk.size() >= kFlushChars) {
            written = file.write(chunk.toUtf8());
            chunk.clear();
        }
    }
    // The last chunk is written and the file committed only if every write succeeded; otherwise
    // the writer's status carries the failure and the target file is not replaced.
    const FileStatus status = written && file.write(chunk.toUtf8()) ? file.commit() : file.status();
    if (!status.ok()) {
        result.failure = CsvExportResult::Failure::File;
        result.reason = status.reason;
        return result;
    }
    result.count = count;
    return result;
}

CsvExportResult exportRegisterXlsx(RegisterStore& store, const QString& path)
{
    CsvExportResult result;
    ElevatorListModel rows;
    if (const RegisterStatus read = readRows(store, rows); !read.ok()) {
        result.failure = CsvExportResult::Failure::Register;
        result.reason = read.reason;
        return result;
    }
    XlsxWriter xlsx(path);
    xlsx.open(QStringLiteral("电梯列表"));
    const QStringView header[] = {u"序号", u"楼号", u"单元", u"电梯名称", u"电梯码", u"有效楼层"};
    for (quint16 c = 0; c < 6; ++c)
        xlsx.writeText(0, c, header[c]);
    xlsx.setColumnWidth(1, 3, 12);
    xlsx.setColumnWidth(4, 4, 11);
    // Whole numbers beyond 2^53 would come back from a spreadsheet changed.
    constexpr qint64 kExactInDouble = qint64(1) << 53;
    const int count = rows.rowCount();
    for (int r = 0; r < count; ++r) {
        using C = ElevatorListModel::Column;
        // Row 0 holds the header, so data row r goes to sheet row r + 1.
        const quint32 row = quint32(r) + 1;
        const QStringView by = rows.textAt(r, C::SequenceColumn);
        bool number = false;
        const qint64 value = by.toLongLong(&number);
        if (number && value >= -kExactInDouble && value <= kExactInDouble)
            xlsx.writeNumber(row, 0, double(value));
        else
            xlsx.writeText(row, 0, by);
        for (int c : {C::BuildingColumn, C::UnitColumn, C::NameColumn, C::CodeColumn})
            xlsx.writeText(row, quint16(c), rows.textAt(r, c));
        // One label to a cell, as the CSV export writes them.
        const QStringView floors = rows.textAt(r, C::FloorsColumn);
        quint16 column = 5;
        // Letting from reach floors.size() writes a cell for a trailing empty label: 1,2, fills
        // columns 5-7 with 1, 2 and an empty cell; empty floors write nothing.
        for (qsizetype from = 0; !floors.isEmpty() && from <= floors.size(); ++column) {
            qsizetype comma = floors.indexOf(QLatin1Char(','), from);
            if (comma < 0)
                comma = floors.size();
            xlsx.writeText(row, column, floors.mid(from, comma - from));
            from = comma + 1;
        }
    }
    const FileStatus status = xlsx.commit();
    if (!status.ok()) {
        result.failure = CsvExportResult::Failure::File;
        result.reason = status.reason;   // the window and the command line name the file themselves
        return result;
    }
    result.count = count;
    return result;
}

bool isXlsxPath(const QString& path) { return path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive); }

CsvExportResult exportRegister(RegisterStore& store, const QString& path)
{
    // Any path not ending in .xlsx, in any case, is written as CSV.
    return isXlsxPath(path) ? exportRegisterXlsx(store, path) : exportRegisterCsv(store, path);
}
