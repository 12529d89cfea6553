#include "registry/csv_import.h"

#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QStringDecoder>
#include <algorithm>
#include <vector>

#include "common/csv_field.h"
#include "registry/elevator_store.h"
#include "registry/floor_ports.h"

QString decodeCsvBytes(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        return decoder(bytes.mid(2));
    }
    const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    return QString::fromUtf8(body);
}

namespace {

bool isBlank(QChar c) { return c.unicode() <= 32 || c.unicode() == 0x3000; }
bool isLineBreak(QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); }

// closes[k]: text read as the inside of a quoted field from position k has a
// closing quote. A quote opens a field only when it will be closed; a lone one
// is an ordinary character, as it was before quotes had a meaning.
std::vector<bool> closingQuotes(const QString& text)
{
    const qsizetype n = text.size();
    std::vector<bool> closes(size_t(n) + 2, false);
    for (qsizetype k = n - 1; k >= 0; --k) {
        if (text[k] != QLatin1Char('"'))
            closes[size_t(k)] = closes[size_t(k) + 1];
        else if (k + 1 < n && text[k + 1] == QLatin1Char('"'))
            closes[size_t(k)] = closes[size_t(k) + 2];
        else
            closes[size_t(k)] = true;
    }
    return closes;
}

}  // namespace

CsvText cutCsvText(const QString& text)
{
    CsvText csv;
    csv.text_ = text;
    const qsizetype n = text.size();
    // Quoted fields never hold more than the text: once reserved, the views
    // into this buffer stay valid while it fills.
    const bool hasQuotes = text.contains(QLatin1Char('"'));
    const std::vector<bool> closes = hasQuotes ? closingQuotes(text) : std::vector<bool>();
    if (hasQuotes)
        csv.unquoted_.reserve(n);
    QString& unquoted = csv.unquoted_;
    const QStringView all(csv.text_);
    QList<CsvLine>& lines = csv.lines_;
    lines.reserve(text.count(QLatin1Char('\n')) + 1);
    int lineNumber = 1;
    qsizetype i = 0;
    // Steps over one line break at i (CR LF counts once) and counts it.
    auto breakLine = [&](qsizetype& at) {
        if (text[at] == QLatin1Char('\r') && at + 1 < n && text[at + 1] == QLatin1Char('\n'))
            ++at;
        ++at;
        ++lineNumber;
    };
    while (i < n) {
        CsvLine line;
        line.lineNumber = lineNumber;
        {
            // As many fields as the physical line has commas, plus one.
            qsizetype commas = 0;
            for (qsizetype k = i; k < n && !isLineBreak(text[k]); ++k)
                commas += text[k] == QLatin1Char(',');
            line.fields.reserve(commas + 1);
        }
        bool blank = true;
        while (true) {
            qsizetype j = i;
            while (j < n && isBlank(text[j]) && !isLineBreak(text[j]))
                ++j;
            bool quoted = false;
            const qsizetype start = unquoted.size();
            if (j < n && text[j] == QLatin1Char('"') && closes[size_t(j) + 1]) {
                // Kept exactly as written between the quotes: commas, line
                // breaks and blanks included; "" is one quote.
                quoted = true;
                ++j;
                while (true) {
                    const QChar c = text[j];
                    if (c == QLatin1Char('"')) {
                        if (j + 1 < n && text[j + 1] == QLatin1Char('"')) {
                            unquoted += c;
                            j += 2;
                            continue;
                        }
                        ++j;
                        break;
                    }
                    if (isLineBreak(c)) {
                        const qsizetype from = j;
                        breakLine(j);
                        unquoted += all.mid(from, j - from);
                        continue;
                    }
                    unquoted += c;
                    ++j;
                }
            }
            qsizetype k = j;
            while (k < n && text[k] != QLatin1Char(',') && !isLineBreak(text[k]))
                ++k;
            // Unquoted text, or whatever follows a closing quote, is trimmed.
            while (j < k && isBlank(text[j]))
                ++j;
            qsizetype end = k;
            while (end > j && isBlank(text[end - 1]))
                --end;
            QStringView field;
            if (quoted) {
                unquoted += all.mid(j, end - j);
                field = QStringView(unquoted).mid(start);
            } else {
                field = all.mid(j, end - j);
            }
            if (quoted || !field.isEmpty()) {
                line.fields.append(field);
                blank = false;
            }
            if (k < n && text[k] == QLatin1Char(',')) {
                blank = false;
                i = k + 1;
                continue;
            }
            i = k;
            if (i < n)
                breakLine(i);
            break;
        }
        // Blank lines, and lines of blanks only, are no lines of the table.
        if (!blank)
            lines.append(std::move(line));
    }
    return csv;
}

CsvTable csvTableOf(const CsvText& csv)
{
    CsvTable table;
    table.reserve(csv.lines().size());
    for (const CsvLine& line : csv.lines()) {
        QStringList fields;
        fields.reserve(line.fields.size());
        for (QStringView field : line.fields)
            fields.append(field.toString());
        table.append(fields);
    }
    return table;
}

QString elevatorKey(QStringView lh, QStringView dy, QStringView dtmc, QStringView dtm,
                    QStringView byText, QStringView yxlc)
{
    // Each value behind its length: values holding any character cannot run
    // into each other.
    const QStringView parts[] = {lh, dy, dtmc, dtm, byText, yxlc};
    qsizetype size = 0;
    for (QStringView part : parts)
        size += 2 + part.size();
    QString key(size, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(key.data());
    for (QStringView part : parts) {
        *out++ = char16_t(part.size() >> 16);
        *out++ = char16_t(part.size() & 0xFFFF);
        out = std::copy(part.utf16(), part.utf16() + part.size(), out);
    }
    return key;
}

namespace {

// The header row the export writes: 序号,楼号,单元,电梯名称,电梯码 and more.
bool isCsvHeader(const QList<QStringView>& fields)
{
    static const char16_t* const names[] = {u"序号", u"楼号", u"单元", u"电梯名称", u"电梯码"};
    if (fields.size() < 5)
        return false;
    for (int i = 0; i < 5; ++i) {
        if (fields[i] != QStringView(names[i]))
            return false;
    }
    return true;
}

}  // namespace

CsvPlan planCsvImport(const CsvText& csv, const QSet<QString>& existingKeys)
{
    const QList<CsvLine>& lines = csv.lines();
    CsvPlan plan;
    // Earlier lines by a hash of their six values; a match is compared in full.
    QMultiHash<size_t, qsizetype> earlier;
    earlier.reserve(lines.size());
    plan.accepted.reserve(lines.size());
    QList<QStringView> f;
    for (const CsvLine& line : lines) {
        // Texts the export guarded against spreadsheet formulas come back as they were.
        f.resize(line.fields.size());
        std::transform(line.fields.begin(), line.fields.end(), f.begin(), withoutCsvFormulaGuard);
        auto skip = [&](CsvSkipReason reason) { plan.skipped.append(CsvSkip{line.lineNumber, reason}); };
        if (isCsvHeader(f))
            continue;
        if (f.size() < 5) {
            skip(CsvSkipReason::TooFewFields);
            continue;
        }
        if (checkElevatorCode(f[4]) != CodeCheck::Valid) {
            skip(CsvSkipReason::BadCode);
            continue;
        }
        const std::optional<qint64> by = sequenceValue(f[0]);
        if (!by) {
            skip(CsvSkipReason::BadSequence);
            continue;
        }
        // Stored texts come back exactly as given, so the duplicate check
        // below compares like with like; a text that could not is refused.
        if (!std::all_of(f.begin() + 1, f.end(), isStorableText)) {
            skip(CsvSkipReason::BadText);
            continue;
        }
        CsvElevator e;
        e.by = *by;
        e.lh = f[1].toString();
        e.dy = f[2].toString();
        e.dtmc = f[3].toString();
        e.dtm = f[4].toString();
        qsizetype floorsSize = 0;
        for (qsizetype i = 5; i < f.size(); ++i)
            floorsSize += f[i].size() + 1;
        e.yxlc.reserve(floorsSize);
        for (qsizetype i = 5; i < f.size(); ++i) {
            if (i > 5)
                e.yxlc += QLatin1Char(',');
            e.yxlc += f[i];
        }
        // The sequence number as the register gives it back: its decimal form.
        char16_t digits[24];
        char16_t* first = digits + 24;
        quint64 magnitude = e.by < 0 ? 0 - quint64(e.by) : quint64(e.by);
        do {
            *--first = char16_t(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (e.by < 0)
            *--first = u'-';
        if (!existingKeys.isEmpty()
            && existingKeys.contains(
                elevatorKey(e.lh, e.dy, e.dtmc, e.dtm, QStringView(first, digits + 24), e.yxlc))) {
            skip(CsvSkipReason::InRegister);
            continue;
        }
        const size_t hash = qHashMulti(0, e.lh, e.dy, e.dtmc, e.dtm, e.by, e.yxlc);
        bool repeated = false;
        for (auto it = earlier.constFind(hash); !repeated && it != earlier.cend() && it.key() == hash; ++it) {
            const CsvElevator& o = plan.accepted.at(it.value());
            repeated = o.by == e.by && o.lh == e.lh && o.dy == e.dy && o.dtmc == e.dtmc
                       && o.dtm == e.dtm && o.yxlc == e.yxlc;
        }
        if (repeated) {
            skip(CsvSkipReason::EarlierLine);
            continue;
        }
        earlier.insert(hash, plan.accepted.size());
        plan.accepted.append(std::move(e));
    }
    return plan;
}

namespace {

constexpr int kSkipsNamed = 5;

QString reasonText(CsvSkipReason reason)
{
    switch (reason) {
    case CsvSkipReason::TooFewFields: return QStringLiteral("字段不足5个");
    case CsvSkipReason::BadCode: return QStringLiteral("电梯码错误");
    case CsvSkipReason::BadSequence: return QStringLiteral("序号错误");
    case CsvSkipReason::InRegister: return QStringLiteral("与已有电梯重复");
    case CsvSkipReason::EarlierLine: return QStringLiteral("与文件中前面的行重复");
    case CsvSkipReason::BadText: return QStringLiteral("含有无法保存的字符");
    }
    return QString();
}

}  // namespace

QString csvReportText(const CsvPlan& plan, bool stored, const QString& reason)
{
    QString text;
    if (stored) {
        text = QStringLiteral("已添加电梯%1部，跳过%2行。")
                   .arg(plan.accepted.size())
                   .arg(plan.skipped.size());
    } else {
        text = QStringLiteral("写入电梯数据库失败，未添加任何电梯（%1行待添加，跳过%2行）。")
                   .arg(plan.accepted.size())
                   .arg(plan.skipped.size());
        if (!reason.isEmpty())
            text += QStringLiteral("\n原因：") + reason;
    }
    if (!plan.skipped.isEmpty()) {
        text += QStringLiteral("\n跳过的行（文件中的行号）：");
        const int named = std::min<int>(kSkipsNamed, int(plan.skipped.size()));
        for (int i = 0; i < named; ++i) {
            const CsvSkip& s = plan.skipped.at(i);
            text += QStringLiteral("\n第%1行：%2").arg(s.lineNumber).arg(reasonText(s.reason));
        }
        if (plan.skipped.size() > named)
            text += QStringLiteral("\n……");
    }
    return text;
}

QString csvNoDatabaseText()
{
    return QStringLiteral("无法打开电梯数据库kavrolin.db，未导入任何电梯。");
}
