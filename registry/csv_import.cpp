#include "registry/csv_import.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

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

QList<CsvLine> cutCsvText(const QString& text)
{
    QList<CsvLine> lines;
    int lineNumber = 1;
    int start = 0;
    const int n = text.size();
    for (int i = 0; i <= n; ++i) {
        const bool atEnd = i == n;
        const QChar c = atEnd ? QChar() : text[i];
        if (!atEnd && c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        const QString line = trimFloorText(text.mid(start, i - start));
        if (!line.isEmpty()) {
            CsvLine cut;
            cut.lineNumber = lineNumber;
            for (const QString& piece : line.split(QLatin1Char(','))) {
                const QString field = trimFloorText(piece);
                if (!field.isEmpty())
                    cut.fields.append(field);
            }
            lines.append(cut);
        }
        // A CR LF pair ends a single line of the file.
        if (!atEnd && c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        ++lineNumber;
        start = i + 1;
    }
    return lines;
}

CsvTable csvTableOf(const QList<CsvLine>& lines)
{
    CsvTable table;
    table.reserve(lines.size());
    for (const CsvLine& line : lines)
        table.append(line.fields);
    return table;
}

QString elevatorKey(const QString& lh, const QString& dy, const QString& dtmc,
                    const QString& dtm, const QString& byText, const QString& yxlc)
{
    // The unit separator cannot come from a trimmed field, so keys cannot collide.
    const QChar sep(0x1F);
    return lh + sep + dy + sep + dtmc + sep + dtm + sep + byText + sep + yxlc;
}

QString CsvElevator::key() const
{
    return elevatorKey(lh, dy, dtmc, dtm, QString::number(by), yxlc);
}

CsvPlan planCsvImport(const QList<CsvLine>& lines, const QSet<QString>& existingKeys)
{
    CsvPlan plan;
    QSet<QString> seen;
    for (const CsvLine& line : lines) {
        const QStringList& f = line.fields;
        auto skip = [&](CsvSkipReason reason) { plan.skipped.append(CsvSkip{line.lineNumber, reason}); };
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
        CsvElevator e;
        e.by = *by;
        e.lh = f[1];
        e.dy = f[2];
        e.dtmc = f[3];
        e.dtm = f[4];
        e.yxlc = f.mid(5).join(QLatin1Char(','));
        const QString key = e.key();
        if (existingKeys.contains(key)) {
            skip(CsvSkipReason::InRegister);
            continue;
        }
        if (seen.contains(key)) {
            skip(CsvSkipReason::EarlierLine);
            continue;
        }
        seen.insert(key);
        plan.accepted.append(e);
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
    }
    return QString();
}

}  // namespace

QString csvReportText(const CsvPlan& plan, bool stored)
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
