/*
 * Turns journal records into a CSV or xlsx file. The writer picks its format from the file suffix
 * when it is made. open() writes the header, add() appends one record per call, and commit() or
 * cancel() ends the file. After a failure every call returns false and the first error is kept.
 * For CSV each row is built in a reused QString, encoded to UTF-8 into a byte buffer, and written
 * out once that buffer reaches 1 MiB. exportJournal drives a writer from a store's exportRecords
 * stream on the calling thread.
 */
#include "journal/journal_export.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

#include "common/csv_field.h"
#include "common/xlsx_writer.h"

namespace {

// 1 MiB: add() writes the CSV buffer out once it reaches this size. open() reserves a little more,
// so the row that crosses the limit fits without growing the buffer.
constexpr size_t kFlushBytes = 1 << 20;
// Rows between two progress reports (and looks at a cancel) of a whole export.
constexpr qint64 kProgressRows = 4096;

// UTF-8 straight into the buffer: an export converts a million rows.
void appendUtf8(std::string& out, QStringView text)
{
    // One stateless encoder per thread, reused by every call; thread_local keeps exports on
    // different threads from sharing it.
    static thread_local QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const size_t start = out.size();
    // requiredSpace gives the most bytes text can need. The buffer is grown by that much, filled,
    // then cut back to the bytes actually written.
    out.resize(start + size_t(encoder.requiredSpace(text.size())));
    char* end = encoder.appendToBuffer(out.data() + start, text);
    // end points just past the last byte written, so its offset from the start is the new size.
    out.resize(size_t(end - out.data()));
}

// Quoting and escaping come from the program's one CSV field writer.
void appendText(QString& row, QStringView text) { appendCsvField(row, text, CsvFieldStyle::Plain); }

void appendText(QString& row, const QString& text) { appendText(row, QStringView(text)); }

// An absent value writes nothing, leaving the field empty between its commas.
void appendText(QString& row, const std::optional<QString>& text)
{
    if (text)
        appendText(row, QStringView(*text));
}

// The same for sector, slot and ride count: an absent number leaves an empty field.
template <class N>
void appendNumber(QString& row, const std::optional<N>& value)
{
    if (value)
        row += QString::number(*value);
}

} // namespace

JournalFileType journalFileTypeOf(const QString& path)
{
    // Only the part after the last dot counts: "log.XLSX" is a spreadsheet, while "log.xlsx.bak"
    // and a name with no dot are CSV.
    return QFileInfo(path).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0
               ? JournalFileType::Xlsx
               : JournalFileType::Csv;
}

// Exactly one of csv_ and xlsx_ is made here. cancel() later resets xlsx_; with both null, add()
// refuses and commit() reports the export cancelled.
JournalExportWriter::JournalExportWriter(const QString& path) : path_(path), type_(journalFileTypeOf(path))
{
    if (type_ == JournalFileType::Xlsx)
        xlsx_ = std::make_unique<XlsxWriter>(path);
    else
        csv_ = std::make_unique<VerifiedFileWriter>(path);
}

JournalExportWriter::~JournalExportWriter() = default;

// Keeps only the first reason and always returns false, so a caller can write "return fail(...)".
bool JournalExportWriter::fail(const QString& reason)
{
    if (error_.isEmpty())
        error_ = reason;
    return false;
}

bool JournalExportWriter::open()
{
    const QStringList& titles = journalFieldTitles();
    // The titles take sheet row 0, which is why addXlsx puts record n on row n + 1.
    if (xlsx_) {
        if (!xlsx_->open(QStringLiteral("发卡记录")))
            return fail(xlsx_->error());
        for (int c = 0; c < titles.size(); ++c)
            xlsx_->writeText(0, quint16(c), titles.at(c));
        // Wide enough for the time, the elevator and the blocks.
        xlsx_->setColumnWidth(1, 1, 20);
        xlsx_->setColumnWidth(8, 8, 28);
        xlsx_->setColumnWidth(13, 13, 24);
        // Columns 14 and 15 share one width.
        xlsx_->setColumnWidth(14, 15, 36);
        xlsx_->setColumnWidth(16, 16, 12);
        // The header writes return nothing, so the writer's error is checked once after all of
        // them.
        return xlsx_->error().isEmpty() || fail(xlsx_->error());
    }
    if (!csv_->open())
        return fail(csv_->error());
    buffer_.reserve(kFlushBytes + 4096);
    // The buffer starts with the byte-order mark and then the header row; both reach the file with
    // the first flush.
    buffer_ = "\xEF\xBB\xBF";
    row_.clear();
    for (const QString& title : titles) {
        if (!row_.isEmpty())
            row_ += QLatin1Char(',');
        appendText(row_, title);
    }
    row_ += QStringLiteral("\r\n");
    appendUtf8(buffer_, row_);
    return true;
}

bool JournalExportWriter::add(const JournalRecord& r)
{
    // After a failure, or after a spreadsheet export is cancelled, every add returns false without
    // writing.
    if (!error_.isEmpty() || (!csv_ && !xlsx_))
        return false;
    if (xlsx_)
        return addXlsx(r);
    // row_ is reused, so each row keeps the capacity of the longest one so far instead of
    // allocating anew.
    QString& row = row_;
    row.clear();
    // Fields follow journalFieldTitles, the same order as the model's columns: holderId is left
    // out and the holder name comes last.
    row += QString::number(r.id);
    row += QLatin1Char(',');
    appendText(row, r.at);
    row += QLatin1Char(',');
    appendText(row, r.station);
    row += QLatin1Char(',');
    appendText(row, r.operation);
    row += QLatin1Char(',');
    appendText(row, r.cardNumber);
    row += QLatin1Char(',');
    appendNumber(row, r.sector);
    row += QLatin1Char(',');
    appendNumber(row, r.slot);
    row += QLatin1Char(',');
    appendText(row, r.elevatorCode);
    row += QLatin1Char(',');
    appendText(row, r.elevator);
    row += QLatin1Char(',');
    appendText(row, r.ports);
    row += QLatin1Char(',');
    appendText(row, r.floors);
    row += QLatin1Char(',');
    appendNumber(row, r.rideCount);
    row += QLatin1Char(',');
    appendText(row, r.expiry);
    row += QLatin1Char(',');
    appendText(row, r.outcome);
    row += QLatin1Char(',');
    appendText(row, r.headerBlock);
    row += QLatin1Char(',');
    appendText(row, r.slotBlock);
    row += QLatin1Char(',');
    appendText(row, r.holderName);
    row += QStringLiteral("\r\n");
    appendUtf8(buffer_, row);
    ++rows_;
    // Rows collect in memory until the buffer reaches kFlushBytes; then flush() writes them, and
    // its result becomes add's result.
    return buffer_.size() < kFlushBytes || flush();
}

bool JournalExportWriter::addXlsx(const JournalRecord& r)
{
    const quint32 line = quint32(rows_ + 1);
    // A line number equal to kMaxRows is refused, so at most kMaxRows - 1 records fit, the number
    // the message gives.
    if (line >= XlsxWriter::kMaxRows)
        return fail(QStringLiteral("%1: more records than one sheet holds (%2); export to a .csv file instead")
                        .arg(QDir::toNativeSeparators(path_))
                        .arg(XlsxWriter::kMaxRows - 1));
    quint16 c = 0;
    // c moves on after every cell, absent values included, so each field keeps its column even
    // when empty.
    auto text = [&](const QString& v) { xlsx_->writeText(line, c++, v); };
    auto optionalText = [&](const std::optional<QString>& v) {
        if (v)
            xlsx_->writeText(line, c, *v);
        ++c;
    };
    auto number = [&](std::optional<qint64> v) {
        if (v)
            xlsx_->writeNumber(line, c, double(*v));
        ++c;
    };
    // sector and slot are int optionals; they are widened to qint64 so number() takes them.
    auto small = [](const std::optional<int>& v) { return v ? std::optional<qint64>(*v) : std::nullopt; };
    number(r.id);
    text(r.at);
    text(r.station);
    text(r.operation);
    text(r.cardNumber);
    number(small(r.sector));
    number(small(r.slot));
    optionalText(r.elevatorCode);
    optionalText(r.elevator);
    optionalText(r.ports);
    optionalText(r.floors);
    number(r.rideCount);
    optionalText(r.expiry);
    text(r.outcome);
    optionalText(r.headerBlock);
    optionalText(r.slotBlock);
    optionalText(r.holderName);
    ++rows_;
    return xlsx_->error().isEmpty() || fail(xlsx_->error());
}

bool JournalExportWriter::flush()
{
    // The buffer is cleared even when the write fails; the failure then stays in error_.
    const bool ok = csv_->write(buffer_.data(), qint64(buffer_.size()));
    buffer_.clear();
    return ok || fail(csv_->error());
}

const QString& JournalExportWriter::error() const { return error_; }

FileStatus JournalExportWriter::commit()
{
    // An earlier failure drops the unfinished file and returns that first error.
    if (!error_.isEmpty()) {
        cancel();
        return {error_};
    }
    FileStatus status;
    if (!csv_ && !xlsx_) {
        status.error = QStringLiteral("%1: the export was cancelled").arg(QDir::toNativeSeparators(path_));
    } else if (xlsx_) {
        status = xlsx_->commit();
    } else {
        // A failed flush lands in error_, and error_ is checked before csv_->commit(), so a short
        // write is reported and the file is not put in place.
        flush();
        status = error_.isEmpty() ? csv_->commit() : FileStatus{error_};
    }
    if (!status.ok())
        fail(status.error);
    return status;
}

void JournalExportWriter::cancel()
{
    // csv_->cancel() drops the unfinished file, but csv_ itself is kept.
    buffer_.clear();
    if (csv_)
        csv_->cancel();
    // The spreadsheet's unfinished file goes with its writer.
    xlsx_.reset();
}

// Opens the file, streams records through add(), and commits only when both the store and the
// writer succeeded; any failure cancels, so no file appears.
JournalExport exportJournal(JournalStore& store, const QString& path, const QString& filter,
                            const JournalCancel& cancel, const std::function<void(qint64)>& progress)
{
    JournalExport result;
    JournalExportWriter writer(path);
    if (!writer.open()) {
        result.status.error = writer.error();
        return result;
    }
    bool written = true;
    // The sink hands add's result back to exportRecords.
    auto sink = [&](JournalRecord&& record) {
        written = writer.add(record);
        // Reports whenever the row count is a multiple of kProgressRows, for example at 4096 and
        // 8192.
        if (progress && writer.rows() % kProgressRows == 0)
            progress(writer.rows());
        return written;
    };
    result.status = store.exportRecords(JournalQuery{filter, std::nullopt}, sink, cancel);
    // When add failed, the writer's error replaces whatever status the store returned.
    if (!written)
        result.status.error = writer.error();
    if (!result.status.ok()) {
        writer.cancel();
        return result;
    }
    const FileStatus committed = writer.commit();
    if (!committed.ok()) {
        result.status.error = committed.error;
        return result;
    }
    result.rows = writer.rows();
    // The last report gives the exact total: 10000 rows are reported at 4096 and 8192, then 10000
    // here.
    if (progress)
        progress(result.rows);
    return result;
}
