#include "journal/journal_export.h"

#include <QStringEncoder>
#include <algorithm>

namespace {

constexpr size_t kFlushBytes = 1 << 20;
// Rows between two progress reports (and looks at a cancel) of a whole export.
constexpr qint64 kProgressRows = 4096;

// The header row: the names of the journal's columns.
constexpr const char* kHeader =
    "id,at,station,operation,card_number,sector,slot,elevator_code,elevator,ports,floors,"
    "ride_count,expiry,outcome,header_block,slot_block\r\n";

// UTF-8 straight into the buffer: an export converts some 16 million fields.
void appendUtf8(std::string& out, QStringView text)
{
    static thread_local QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const size_t start = out.size();
    out.resize(start + size_t(encoder.requiredSpace(text.size())));
    char* end = encoder.appendToBuffer(out.data() + start, text);
    out.resize(size_t(end - out.data()));
}

// One CSV field: quoted when it holds a separator, a quote or a line break.
void appendField(std::string& out, const QString& text)
{
    const bool quoted = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') ||
               c == QLatin1Char('\n');
    });
    if (!quoted) {
        appendUtf8(out, text);
        return;
    }
    out += '"';
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('"')) {
            appendUtf8(out, QStringView(text).mid(from, i + 1 - from));
            out += '"';
            from = i + 1;
        }
    }
    appendUtf8(out, QStringView(text).mid(from));
    out += '"';
}

void appendField(std::string& out, const std::optional<QString>& text)
{
    if (text)
        appendField(out, *text);
}

template <class N>
void appendNumber(std::string& out, const std::optional<N>& value)
{
    if (value)
        out += std::to_string(*value);
}

} // namespace

JournalExportWriter::JournalExportWriter(const QString& path) : file_(path) {}

JournalExportWriter::~JournalExportWriter() = default;

bool JournalExportWriter::open()
{
    if (!file_.open())
        return false;
    buffer_.reserve(kFlushBytes + 4096);
    buffer_ = "\xEF\xBB\xBF";
    buffer_ += kHeader;
    return true;
}

bool JournalExportWriter::add(const JournalRecord& r)
{
    std::string& out = buffer_;
    out += std::to_string(r.id);
    out += ',';
    appendField(out, r.at);
    out += ',';
    appendField(out, r.station);
    out += ',';
    appendField(out, r.operation);
    out += ',';
    appendField(out, r.cardNumber);
    out += ',';
    appendNumber(out, r.sector);
    out += ',';
    appendNumber(out, r.slot);
    out += ',';
    appendField(out, r.elevatorCode);
    out += ',';
    appendField(out, r.elevator);
    out += ',';
    appendField(out, r.ports);
    out += ',';
    appendField(out, r.floors);
    out += ',';
    appendNumber(out, r.rideCount);
    out += ',';
    appendField(out, r.expiry);
    out += ',';
    appendField(out, r.outcome);
    out += ',';
    appendField(out, r.headerBlock);
    out += ',';
    appendField(out, r.slotBlock);
    out += "\r\n";
    ++rows_;
    return buffer_.size() < kFlushBytes || flush();
}

bool JournalExportWriter::flush()
{
    const bool ok = file_.write(buffer_.data(), qint64(buffer_.size()));
    buffer_.clear();
    return ok;
}

const QString& JournalExportWriter::error() const { return file_.error(); }

FileStatus JournalExportWriter::commit()
{
    flush();
    return file_.commit();
}

void JournalExportWriter::cancel()
{
    buffer_.clear();
    file_.cancel();
}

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
    auto sink = [&](JournalRecord&& record) {
        written = writer.add(record);
        if (progress && writer.rows() % kProgressRows == 0)
            progress(writer.rows());
        return written;
    };
    result.status = store.exportRecords(JournalQuery{filter, std::nullopt}, sink, cancel);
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
    if (progress)
        progress(result.rows);
    return result;
}
