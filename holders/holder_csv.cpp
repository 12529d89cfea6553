/*
 * Converts holders between CSV bytes and the store, in both directions. Import decodes the bytes
 * and lets readCsvRecord cut them into records one at a time. It skips empty rows and a leading
 * header row, checks each holder, and passes the whole list to the store only if every line
 * passed; the first bad line stops the plan with its number and no holders. Export runs every
 * holder through appendHolderCsvField into a text chunk, writes that chunk in pieces, and commits
 * the file only if the store's walk succeeded. A CsvCursor carries the position and the line
 * number between calls, so each text needs a fresh cursor.
 */
#include "holders/holder_csv.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

#include "common/csv_field.h"
#include "common/verified_file.h"
#include "holders/holder_store.h"
#include "registry/csv_import.h"

namespace {

// FF FE: UTF-16LE; otherwise UTF-8, a leading EF BB BF skipped, as the register's import reads.
QString decodeCsvBytes(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        return decoder(bytes.mid(2));
    }
    return QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
}

// Every code unit up to the space counts as blank, so tab, CR and LF do too, and 0x3000 is the
// ideographic space; callers that must stop at a line break test isLineBreak as well.
bool isBlank(QChar c) { return c.unicode() <= 32 || c.unicode() == 0x3000; }
bool isLineBreak(QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); }

constexpr int kColumns = 6;
const char16_t* const kHeaderNames[kColumns] = {u"姓名", u"楼号", u"单元", u"房号", u"电话", u"备注"};
// Export writes its gathered text once it reaches 65536 UTF-16 units, which bounds memory for a
// long list.
constexpr qsizetype kFlushChars = 1 << 16;

}  // namespace

// Loops until it has a record that is not blank, so a line of spaces alone is passed over. Commas
// make a record non-blank: ",," gives three empty fields and Record. Only breakLine advances
// nextLine, so every break consumed, inside quotes or at a record's end, counts.
CsvRecordRead readCsvRecord(QStringView text, CsvCursor& at, QStringList& fields, int& recordLine)
{
    const qsizetype n = text.size();
    // Steps over the line break at i, CR LF as one.
    auto breakLine = [&](qsizetype& i) {
        // CR then LF is one break and one line; a lone CR or a lone LF also counts as one.
        if (text[i] == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        ++i;
        ++at.nextLine;
    };
    while (true) {
        fields.clear();
        if (at.pos >= n)
            return CsvRecordRead::End;
        // This is set before any field is read, so a record that spans lines inside quotes reports
        // the line it starts on.
        recordLine = at.nextLine;
        bool blank = true;
        while (true) {
            qsizetype i = at.pos;
            // Blanks before a possible opening quote are skipped, but a line break stops the skip,
            // so an empty last field still ends at that break.
            while (i < n && isBlank(text[i]) && !isLineBreak(text[i]))
                ++i;
            QString field;
            const bool quoted = i < n && text[i] == QLatin1Char('"');
            if (quoted) {
                // Kept so that an unclosed quote reports the line where the field opened, not the
                // end of the text.
                const int fieldLine = at.nextLine;
                ++i;
                while (true) {
                    if (i >= n) {
                        recordLine = fieldLine;
                        return CsvRecordRead::UnclosedQuote;
                    }
                    const QChar c = text[i];
                    if (c == QLatin1Char('"')) {
                        // A doubled quote inside a quoted field is one literal quote: "a""b" gives
                        // a"b.
                        if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                            field += c;
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (isLineBreak(c)) {
                        const qsizetype from = i;
                        breakLine(i);
                        // The break is kept exactly as written, CR LF included, while nextLine
                        // still advances.
                        field += text.mid(from, i - from);
                        continue;
                    }
                    field += c;
                    ++i;
                }
            }
            qsizetype end = i;
            // Text after the closing quote, up to the next comma or break, is trimmed and
            // appended: "ab" x, gives abx.
            while (end < n && text[end] != QLatin1Char(',') && !isLineBreak(text[end]))
                ++end;
            // Unquoted text, or whatever follows a closing quote, is trimmed.
            qsizetype from = i;
            qsizetype to = end;
            while (from < to && isBlank(text[from]))
                ++from;
            while (to > from && isBlank(text[to - 1]))
                --to;
            field += text.mid(from, to - from);
            // A quoted field, even "" with nothing in it, makes the record count as not blank.
            if (quoted || !field.isEmpty())
                blank = false;
            // When withoutCsvFormulaGuard reports a different length, the field's first character
            // is dropped.
            if (withoutCsvFormulaGuard(field).size() != field.size())
                field.remove(0, 1);
            fields.append(std::move(field));
            if (end < n && text[end] == QLatin1Char(',')) {
                // A comma means another field follows in this record, even at the very end of the
                // text.
                blank = false;
                at.pos = end + 1;
                continue;
            }
            // At the end of the text no break is consumed; the next call finds pos at n and
            // returns End.
            at.pos = end;
            if (at.pos < n)
                breakLine(at.pos);
            break;
        }
        if (!blank)
            return CsvRecordRead::Record;
    }
}

void appendHolderCsvField(QString& out, QStringView text)
{
    // Nothing between the commas: the import keeps the column empty.
    if (!text.isEmpty())
        appendCsvField(out, text, CsvFieldStyle::Exact);
}

QString holderCsvHeader()
{
    QStringList names;
    for (const char16_t* name : kHeaderNames)
        names.append(QString::fromUtf16(name));
    // Joined with commas and no quoting, the same form planHolderCsv compares against to recognise
    // a header.
    return names.join(QLatin1Char(','));
}

HolderCsvPlan planHolderCsv(const QByteArray& bytes)
{
    HolderCsvPlan plan;
    // Every failure clears the holders, so a plan with a problem never carries part of a list;
    // refuse returns a copy of plan.
    auto refuse = [&plan](HolderCsvProblem problem, int line) {
        plan.problem = problem;
        plan.line = line;
        plan.holders.clear();
        return plan;
    };
    const QString text = decodeCsvBytes(bytes);
    CsvCursor at;
    QStringList fields;
    int line = 0;
    bool first = true;
    while (true) {
        const CsvRecordRead read = readCsvRecord(text, at, fields, line);
        if (read == CsvRecordRead::End)
            break;
        if (read == CsvRecordRead::UnclosedQuote)
            return refuse(HolderCsvProblem::UnclosedQuote, line);
        // A spreadsheet's row of empty cells holds nobody.
        if (std::all_of(fields.cbegin(), fields.cend(), [](const QString& f) { return f.isEmpty(); }))
            continue;
        // Only the first non-empty record can be a header: it needs exactly six fields equal to
        // the names, in order, or else it is read as a holder.
        if (first) {
            first = false;
            if (fields.size() == kColumns &&
                std::equal(fields.cbegin(), fields.cend(), std::cbegin(kHeaderNames),
                           [](const QString& f, const char16_t* name) { return f == QStringView(name); }))
                continue;
        }
        // Fewer than six fields are allowed, because value() gives an empty string for each
        // missing column.
        if (fields.size() > kColumns)
            return refuse(HolderCsvProblem::TooManyFields, line);
        Holder h;
        h.name = fields.value(0);
        h.building = fields.value(1);
        h.unit = fields.value(2);
        h.room = fields.value(3);
        h.phone = fields.value(4);
        h.note = fields.value(5);
        // Any code from checkHolder other than Ok or NoName becomes BadText.
        switch (checkHolder(h)) {
        case HolderCode::Ok:
            break;
        case HolderCode::NoName:
            return refuse(HolderCsvProblem::NoName, line);
        default:
            return refuse(HolderCsvProblem::BadText, line);
        }
        plan.holders.append(std::move(h));
    }
    if (plan.holders.isEmpty())
        return refuse(HolderCsvProblem::NoHolders, 0);
    return plan;
}

HolderCsvImport importHolderCsv(HolderStore& store, const QString& path)
{
    HolderCsvImport result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = HolderCsvProblem::FileUnreadable;
        result.reason = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got, so this check catches a read that failed partway.
    if (file.error() != QFileDevice::NoError) {
        result.problem = HolderCsvProblem::FileUnreadable;
        result.reason = file.errorString();
        return result;
    }
    file.close();
    HolderCsvPlan plan = planHolderCsv(bytes);
    if (plan.problem != HolderCsvProblem::None) {
        result.problem = plan.problem;
        result.line = plan.line;
        return result;
    }
    // On failure the store's reason is returned and no counts; on success both counts are copied
    // from the store.
    const HolderImport stored = store.importHolders(plan.holders);
    if (!stored.status.ok()) {
        result.problem = HolderCsvProblem::StoreFailed;
        result.reason = stored.status.reason;
        return result;
    }
    result.added = stored.added;
    result.alreadyThere = stored.alreadyThere;
    return result;
}

HolderCsvExport exportHolderCsv(HolderStore& store, const QString& path)
{
    HolderCsvExport result;
    VerifiedFileWriter out(path);
    if (!out.open()) {
        result.failure = HolderCsvExport::Failure::File;
        result.reason = out.error();
        return result;
    }
    const QLatin1String lineEnd("\r\n");
    // The header goes into the chunk rather than straight to the file, so it comes after the
    // byte-order mark.
    QString chunk = holderCsvHeader() + lineEnd;
    out.write(QByteArrayLiteral("\xEF\xBB\xBF"));
    int count = 0;
    const HolderStatus read = store.forEachHolder([&](const Holder& h) {
        appendHolderCsvField(chunk, h.name);
        for (const QString* value : {&h.building, &h.unit, &h.room, &h.phone, &h.note}) {
            chunk += QLatin1Char(',');
            appendHolderCsvField(chunk, *value);
        }
        chunk += lineEnd;
        ++count;
        // Below the threshold the row stays buffered; at or above it the chunk is written and
        // cleared, and the write's result is returned to forEachHolder.
        if (chunk.size() < kFlushChars)
            return true;
        const bool written = out.write(chunk.toUtf8());
        chunk.clear();
        return written;
    });
    // Returning here skips commit, so the target file is not replaced.
    if (!read.ok()) {
        result.failure = HolderCsvExport::Failure::Store;
        result.reason = read.reason;
        return result;
    }
    // The rest below the threshold is written last; for an empty store this is the header alone.
    out.write(chunk.toUtf8());
    const FileStatus committed = out.commit();
    if (!committed.ok()) {
        result.failure = HolderCsvExport::Failure::File;
        result.reason = committed.error;
        return result;
    }
    // count includes the rows still buffered in the last chunk, since each is counted as it is
    // appended.
    result.count = count;
    return result;
}
