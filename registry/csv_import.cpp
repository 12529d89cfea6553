#include "registry/csv_import.h"

#include <QHashFunctions>
#include <algorithm>
#include <cstring>

#include "common/csv_field.h"
#include "registry/elevator_limits.h"

namespace {

bool isBlank(int c) { return (c >= 0 && c <= 32) || c == 0x3000; }
bool isLineBreak(int c) { return c == '\r' || c == '\n'; }

// How far ahead a quote looks for the quote that closes it.
constexpr qint64 kQuoteLookahead = 1 << 16;
// Text read and done with is let go once there is this much of it.
constexpr qsizetype kKeepDone = 1 << 16;

// Bytes at the end of data that begin a UTF-8 character not complete yet.
qsizetype incompleteUtf8Tail(const char* data, qsizetype size)
{
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const uchar b = uchar(data[size - back]);
        if ((b & 0xC0) == 0x80)
            continue;
        const qsizetype need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

}  // namespace

CsvReader::CsvReader(QIODevice& device, qsizetype fieldLimit, qsizetype fieldsLimit)
    : device_(device),
      fieldLimit_(fieldLimit),
      fieldsLimit_(fieldsLimit),
      // Whole characters only, and a U+FEFF inside the text stays.
      utf8_(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom)
{
}

void CsvReader::decode(const char* data, qsizetype size, bool last)
{
    if (encoding_ == Encoding::Utf16Le) {
        const qsizetype whole = size / 2 * 2;
        const qsizetype at = text_.size();
        text_.resize(at + whole / 2);
        char16_t* out = reinterpret_cast<char16_t*>(text_.data()) + at;
        for (qsizetype i = 0; i < whole; i += 2)
            *out++ = char16_t(uchar(data[i]) | uchar(data[i + 1]) << 8);
        pending_ = QByteArray(data + whole, size - whole);
        if (last && !pending_.isEmpty()) {
            text_ += QChar(QChar::ReplacementCharacter);
            pending_.clear();
        }
        return;
    }
    const qsizetype tail = last ? 0 : incompleteUtf8Tail(data, size);
    text_ += utf8_(QByteArrayView(data, size - tail));
    pending_ = QByteArray(data + size - tail, tail);
}

bool CsvReader::fill()
{
    if (end_)
        return false;
    // Text before the reading position is never looked at again.
    const qsizetype done = qsizetype(pos_ - base_);
    if (done >= kKeepDone) {
        text_.remove(0, done);
        base_ = pos_;
    }
    const qsizetype before = text_.size();
    while (!end_ && text_.size() == before) {
        QByteArray bytes = pending_;
        const qsizetype kept = bytes.size();
        bytes.resize(kept + chunk_);
        const qint64 got = device_.read(bytes.data() + kept, chunk_);
        if (got < 0) {
            error_ = device_.errorString();
            end_ = true;
            return false;
        }
        bytes.resize(kept + got);
        const bool last = got == 0;
        end_ = last;
        qsizetype from = 0;
        if (encoding_ == Encoding::Unknown) {
            if (bytes.size() < 3 && !last) {
                pending_ = bytes;
                continue;
            }
            if (bytes.startsWith("\xFF\xFE")) {
                encoding_ = Encoding::Utf16Le;
                from = 2;
            } else {
                encoding_ = Encoding::Utf8;
                from = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
            }
        }
        decode(bytes.constData() + from, bytes.size() - from, last);
    }
    return text_.size() > before;
}

int CsvReader::charAt(qint64 at)
{
    while (at - base_ >= text_.size()) {
        if (!fill())
            return -1;
    }
    return text_.at(qsizetype(at - base_)).unicode();
}

// A quote is closed by a run of an odd number of quotes: the quotes of an
// even run are pairs, each a quote of the text. start is just after the
// opening quote, whose run it may continue.
//
// The look ahead is never repeated over a long stretch: a quote that opens a
// field inside a stretch already looked at is part of an even run there, so
// the run closes it at once.
bool CsvReader::quoteClosesFrom(qint64 start)
{
    const qint64 limit = start + kQuoteLookahead;
    qint64 p = start;
    while (p < limit && charAt(p) == '"')
        ++p;
    if ((p - start) % 2 == 1)
        return true;
    while (p < limit) {
        const int c = charAt(p);
        if (c < 0)
            return false;
        qint64 q = p;
        while (charAt(q) == '"')
            ++q;
        if ((q - p) % 2 == 1)
            return true;
        p = q == p ? p + 1 : q;
    }
    return false;
}

void CsvReader::append(QChar c)
{
    if (fieldLimit_ >= 0 && fieldChars_ >= fieldLimit_) {
        cut_ = true;
        return;
    }
    fields_ += c;
    ++fieldChars_;
}

void CsvReader::endField(bool quoted, qsizetype start)
{
    if (!quoted && fields_.size() == start) {
        // Known to keep its place only once a field with text follows.
        ++emptiesPending_;
        return;
    }
    for (++emptiesPending_; emptiesPending_ > 0; --emptiesPending_) {
        if (fieldsLimit_ >= 0 && qsizetype(starts_.size()) >= fieldsLimit_) {
            cut_ = true;
            fields_.truncate(start);
            emptiesPending_ = 0;
            return;
        }
        starts_.push_back(start);
    }
}

bool CsvReader::next(CsvLine& line)
{
    while (error_.isEmpty() && charAt(pos_) >= 0) {
        line.lineNumber = lineNumber_;
        fields_.clear();
        starts_.clear();
        emptiesPending_ = 0;
        cut_ = false;
        while (true) {
            int c;
            while (isBlank(c = charAt(pos_)) && !isLineBreak(c))
                ++pos_;
            const qsizetype start = fields_.size();
            fieldChars_ = 0;
            const bool quoted = c == '"' && quoteClosesFrom(pos_ + 1);
            if (quoted) {
                // Exactly as written between the quotes: commas, line breaks
                // and blanks included; "" is one quote.
                ++pos_;
                while (true) {
                    c = charAt(pos_++);
                    if (c < 0)
                        break;   // the file could not be read on
                    if (c == '"') {
                        if (charAt(pos_) != '"')
                            break;
                        ++pos_;
                    } else if (isLineBreak(c)) {
                        if (c == '\r' && charAt(pos_) == '\n') {
                            append(QLatin1Char('\r'));
                            c = charAt(pos_++);
                        }
                        ++lineNumber_;
                    }
                    append(QChar(c));
                }
                while (isBlank(c = charAt(pos_)) && !isLineBreak(c))
                    ++pos_;
            }
            // Unquoted text, or whatever follows a closing quote, is trimmed.
            const qsizetype kept = fields_.size();
            while ((c = charAt(pos_)) >= 0 && c != ',' && !isLineBreak(c)) {
                append(QChar(c));
                ++pos_;
            }
            qsizetype end = fields_.size();
            while (end > kept && isBlank(fields_.at(end - 1).unicode()))
                --end;
            fields_.truncate(end);
            endField(quoted, start);
            if (c == ',') {
                ++pos_;
                continue;
            }
            if (c >= 0) {
                ++pos_;
                if (c == '\r' && charAt(pos_) == '\n')
                    ++pos_;
                ++lineNumber_;
            }
            break;
        }
        if (!error_.isEmpty())
            return false;
        // Separators and blanks only: a blank line.
        if (starts_.empty())
            continue;
        line.cut = cut_;
        line.fields.clear();
        line.fields.reserve(qsizetype(starts_.size()));
        const QStringView all(fields_);
        for (size_t i = 0; i < starts_.size(); ++i) {
            const qsizetype end = i + 1 < starts_.size() ? starts_[i + 1] : fields_.size();
            line.fields.append(all.mid(starts_[i], end - starts_[i]));
        }
        return true;
    }
    return false;
}

void ElevatorValueSet::encode(const ElevatorRecord& e)
{
    // Each text behind its length: texts holding any character cannot run
    // into each other.
    key_.clear();
    for (const QString* text : {&e.building, &e.unit, &e.name, &e.code, &e.floors}) {
        const QByteArray utf8 = text->toUtf8();
        const quint32 size = quint32(utf8.size());
        key_.append(reinterpret_cast<const char*>(&size), sizeof size);
        key_.append(utf8);
    }
}

void ElevatorValueSet::grow()
{
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0);
    const size_t mask = slots_.size() - 1;
    for (size_t n = 0; n < entries_.size(); ++n) {
        size_t i = entries_[n].hash & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = quint32(n + 1);
    }
}

std::optional<ElevatorValueSet::Origin> ElevatorValueSet::insert(const ElevatorRecord& e, Origin origin)
{
    encode(e);
    // Seeded per process, so no file can be made to collide on purpose.
    const size_t hash = qHashMulti(QHashSeed::globalSeed(), QByteArrayView(key_), e.sequence);
    if ((entries_.size() + 1) * 2 > slots_.size())
        grow();
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
        const Entry& x = entries_[slots_[i] - 1];
        if (x.hash == hash && x.by == e.sequence && x.size == quint32(key_.size())
            && std::memcmp(pool_.constData() + x.offset, key_.constData(), size_t(key_.size())) == 0)
            return x.origin;
    }
    entries_.push_back(Entry{hash, pool_.size(), e.sequence, quint32(key_.size()), origin});
    pool_.append(key_);
    slots_[i] = quint32(entries_.size());
    return std::nullopt;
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

// One to seven "0"/"1": a code whose leading zeros a spreadsheet dropped.
bool isShortenedCode(QStringView code)
{
    return !code.isEmpty() && code.size() < 8
           && std::all_of(code.begin(), code.end(), [](QChar c) { return c == u'0' || c == u'1'; });
}

}  // namespace

CsvElevatorReader::CsvElevatorReader(QIODevice& device)
    // Nothing longer can be taken: a longer field or line is only passed over.
    : reader_(device, kMaxElevatorTextChars + 1, 5 + kMaxElevatorTextChars + 1)
{
}

void CsvElevatorReader::addRegistered(const ElevatorRecord& e) { seen_.insert(e, ElevatorValueSet::Origin::Register); }

bool CsvElevatorReader::take(const CsvLine& line, ElevatorRecord& e)
{
    // Texts the export guarded against spreadsheet formulas come back as they were.
    fields_.resize(line.fields.size());
    std::transform(line.fields.begin(), line.fields.end(), fields_.begin(), withoutCsvFormulaGuard);
    const QList<QStringView>& f = fields_;
    auto skip = [&](CsvSkipReason reason) {
        report_.skipped.append(CsvSkip{line.lineNumber, reason});
        return false;
    };
    if (isCsvHeader(f))
        return false;
    if (f.size() < 5)
        return skip(CsvSkipReason::TooFewFields);
    const bool padded = isShortenedCode(f[4]);
    QString code = padded ? QString(8 - f[4].size(), QLatin1Char('0')).append(f[4]) : f[4].toString();
    if (checkElevatorCode(code) != CodeCheck::Valid)
        return skip(CsvSkipReason::BadCode);
    if (padded)
        ++report_.paddedCodes;
    const std::optional<qint64> by = sequenceValue(f[0]);
    if (!by)
        return skip(CsvSkipReason::BadSequence);
    // Stored texts come back exactly as given, so the duplicate check below
    // compares like with like; a text that could not is refused.
    if (!std::all_of(f.begin() + 1, f.end(), isStorableText))
        return skip(CsvSkipReason::BadText);
    if (line.cut)
        return skip(CsvSkipReason::TextTooLong);
    QString floors;
    qsizetype floorsSize = 0;
    for (qsizetype i = 5; i < f.size(); ++i)
        floorsSize += f[i].size() + 1;
    floors.reserve(floorsSize);
    for (qsizetype i = 5; i < f.size(); ++i) {
        if (i > 5)
            floors += QLatin1Char(',');
        floors += f[i];
    }
    const ElevatorLimitCheck limits = checkElevatorLimits(f[1], f[2], f[3], code, floors);
    if (limits.kind == ElevatorLimitCheck::Kind::TooManyFloors)
        return skip(CsvSkipReason::TooManyFloors);
    if (!limits.ok())
        return skip(CsvSkipReason::TextTooLong);
    e.sequence = *by;
    e.building = f[1].toString();
    e.unit = f[2].toString();
    e.name = f[3].toString();
    e.code = std::move(code);
    e.floors = std::move(floors);
    if (const auto earlier = seen_.insert(e, ElevatorValueSet::Origin::File)) {
        return skip(*earlier == ElevatorValueSet::Origin::Register ? CsvSkipReason::InRegister
                                                                   : CsvSkipReason::EarlierLine);
    }
    return true;
}

QList<ElevatorRecord> CsvElevatorReader::next(qsizetype max)
{
    QList<ElevatorRecord> batch;
    while (!done_ && batch.size() < max) {
        if (!reader_.next(line_)) {
            done_ = true;
            report_.readError = reader_.error();
            break;
        }
        ElevatorRecord e;
        if (take(line_, e))
            batch.append(std::move(e));
    }
    report_.taken += batch.size();
    return batch;
}

CsvPlan planCsvImport(QIODevice& device, const QList<ElevatorRecord>& registered)
{
    CsvElevatorReader reader(device);
    for (const ElevatorRecord& e : registered)
        reader.addRegistered(e);
    CsvPlan plan;
    for (QList<ElevatorRecord> batch; !(batch = reader.next(4096)).isEmpty();)
        plan.accepted.append(std::move(batch));
    plan.report = reader.report();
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
    case CsvSkipReason::TooManyFloors: return QStringLiteral("有效楼层超过%1个").arg(kMaxFloorPorts);
    case CsvSkipReason::TextTooLong: return QStringLiteral("文字超过%1个字符").arg(kMaxElevatorTextChars);
    }
    return QString();
}

}  // namespace

QString csvReportText(const CsvImportReport& report, bool stored, const QString& reason)
{
    if (!report.readError.isEmpty())
        return QStringLiteral("读取文件失败，未添加任何电梯。\n原因：") + report.readError;
    QString text;
    if (stored) {
        text = QStringLiteral("已添加电梯%1部，跳过%2行。").arg(report.taken).arg(report.skipped.size());
    } else {
        text = QStringLiteral("写入电梯数据库失败，未添加任何电梯（%1行待添加，跳过%2行）。")
                   .arg(report.taken)
                   .arg(report.skipped.size());
        if (!reason.isEmpty())
            text += QStringLiteral("\n原因：") + reason;
    }
    if (report.paddedCodes > 0)
        text += QStringLiteral("\n%1行的电梯码不足8位，已在前面补0。").arg(report.paddedCodes);
    if (!report.skipped.isEmpty()) {
        text += QStringLiteral("\n跳过的行（文件中的行号）：");
        const int named = std::min<int>(kSkipsNamed, int(report.skipped.size()));
        for (int i = 0; i < named; ++i) {
            const CsvSkip& s = report.skipped.at(i);
            text += QStringLiteral("\n第%1行：%2").arg(s.lineNumber).arg(reasonText(s.reason));
        }
        if (report.skipped.size() > named)
            text += QStringLiteral("\n……");
    }
    return text;
}

QString csvNoDatabaseText()
{
    return QStringLiteral("无法打开电梯数据库kavrolin.db，未导入任何电梯。");
}
