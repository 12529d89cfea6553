#include "app/app_settings.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <climits>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

// GB18030 comes from ICU through Qt where Qt has it; on Windows builds without
// ICU the system's code page 54936 (GB18030) does the same job.
QString decodeGb18030(const QByteArray& bytes)
{
    QStringDecoder decoder("GB18030");
    if (decoder.isValid())
        return decoder.decode(bytes);
#ifdef Q_OS_WIN
    if (bytes.isEmpty())
        return QString();
    const int n = MultiByteToWideChar(54936, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    QString out(n, Qt::Uninitialized);
    MultiByteToWideChar(54936, 0, bytes.constData(), int(bytes.size()),
                        reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
#else
    return QString::fromLocal8Bit(bytes);
#endif
}

QByteArray encodeGb18030(const QString& text)
{
    QStringEncoder encoder("GB18030");
    if (encoder.isValid())
        return encoder.encode(text);
#ifdef Q_OS_WIN
    if (text.isEmpty())
        return QByteArray();
    const auto* src = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n = WideCharToMultiByte(54936, 0, src, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray out(n, Qt::Uninitialized);
    WideCharToMultiByte(54936, 0, src, int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
#else
    return text.toLocal8Bit();
#endif
}

QString decodeBytes(AppSettings::Encoding enc, const QByteArray& bytes)
{
    switch (enc) {
    case AppSettings::Encoding::Utf16Le:
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes);
    case AppSettings::Encoding::Gb18030:
        return decodeGb18030(bytes);
    case AppSettings::Encoding::Utf8:
    case AppSettings::Encoding::Utf8Bom:
        break;
    }
    return QStringDecoder(QStringConverter::Utf8).decode(bytes);
}

QByteArray encodeText(AppSettings::Encoding enc, const QString& text)
{
    switch (enc) {
    case AppSettings::Encoding::Utf16Le:
        return QStringEncoder(QStringConverter::Utf16LE).encode(text);
    case AppSettings::Encoding::Gb18030:
        return encodeGb18030(text);
    case AppSettings::Encoding::Utf8:
    case AppSettings::Encoding::Utf8Bom:
        break;
    }
    return text.toUtf8();
}

// Section and key names compare like the profile functions do: ASCII letters
// without regard to case, every other character exactly.
bool sameName(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return true;
}

// One line of the file: its bytes exactly as stored (line break included) and
// the decoded text without the line break.
struct RawLine {
    QByteArray raw;
    QString text;
};

struct IniFile {
    AppSettings::Encoding encoding = AppSettings::Encoding::Utf8;
    QList<RawLine> lines;
    QString eol;
};

IniFile parseFile(const QByteArray& bytes)
{
    IniFile file;
    file.encoding = AppSettings::detectEncoding(bytes);
    const int unit = file.encoding == AppSettings::Encoding::Utf16Le ? 2 : 1;
    bool sawCrLf = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i + unit <= bytes.size(); i += unit) {
        const bool newline = bytes.at(i) == '\n' && (unit == 1 || bytes.at(i + 1) == '\0');
        if (!newline)
            continue;
        RawLine line;
        line.raw = bytes.mid(start, i + unit - start);
        file.lines.append(line);
        start = i + unit;
    }
    if (start < bytes.size())
        file.lines.append(RawLine{bytes.mid(start), QString()});

    for (RawLine& line : file.lines) {
        QString text = decodeBytes(file.encoding, line.raw);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        if (text.endsWith(QLatin1Char('\n'))) {
            text.chop(1);
            if (text.endsWith(QLatin1Char('\r'))) {
                text.chop(1);
                sawCrLf = true;
            }
        }
        line.text = text;
    }
#ifdef Q_OS_WIN
    const bool crlfDefault = true;
#else
    const bool crlfDefault = false;
#endif
    file.eol = (file.lines.isEmpty() ? crlfDefault : sawCrLf) ? QStringLiteral("\r\n")
                                                               : QStringLiteral("\n");
    return file;
}

bool sectionHeader(const QString& text, QString* name)
{
    const QString t = text.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    *name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
    return true;
}

bool keyLine(const QString& text, QString* key, QString* value)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1Char(';')))
        return false;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    *key = t.left(eq).trimmed();
    *value = t.mid(eq + 1).trimmed();
    return true;
}

// Line index of the section header, and of the key within it; -1 when missing.
void locate(const IniFile& file, const QString& key, int* sectionLine, int* keyLineIndex,
            int* lastContentLine)
{
    *sectionLine = -1;
    *keyLineIndex = -1;
    *lastContentLine = -1;
    for (int i = 0; i < file.lines.size(); ++i) {
        QString name, k, v;
        if (sectionHeader(file.lines[i].text, &name)) {
            if (*sectionLine >= 0)
                return;   // the first section of that name is the one used
            if (sameName(name, kSettingsSection)) {
                *sectionLine = i;
                *lastContentLine = i;
            }
            continue;
        }
        if (*sectionLine < 0)
            continue;
        if (!file.lines[i].text.trimmed().isEmpty())
            *lastContentLine = i;
        if (keyLine(file.lines[i].text, &k, &v) && sameName(k, key)) {
            *keyLineIndex = i;
            return;
        }
    }
}

bool endsWithLineBreak(const IniFile& file, const RawLine& line)
{
    const QString decoded = decodeBytes(file.encoding, line.raw);
    return decoded.endsWith(QLatin1Char('\n'));
}

} // namespace

AppSettings::AppSettings(QString programDir) : programDir_(std::move(programDir)) {}

QString AppSettings::filePath() const { return programDir_ + QStringLiteral("tk_config.ini"); }

AppSettings::Encoding AppSettings::detectEncoding(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return Encoding::Utf16Le;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return Encoding::Utf8Bom;
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString decoded = utf8.decode(bytes);
    Q_UNUSED(decoded);
    return utf8.hasError() ? Encoding::Gb18030 : Encoding::Utf8;
}

std::optional<QString> AppSettings::value(const QString& key) const
{
    if (key.isEmpty())
        return std::nullopt;
    QFile f(filePath());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const IniFile file = parseFile(f.readAll());
    f.close();
    int section, keyIndex, last;
    locate(file, key, &section, &keyIndex, &last);
    if (keyIndex < 0)
        return std::nullopt;
    QString k, v;
    keyLine(file.lines[keyIndex].text, &k, &v);
    return v.left(kMaxSettingLength);
}

QString AppSettings::read(const QString& key, const QString& defaultValue) const
{
    if (key.isEmpty())
        return QString();
    return value(key).value_or(defaultValue.left(kMaxSettingLength));
}

void AppSettings::write(const QString& key, const QString& value)
{
    if (key.isEmpty())
        return;
    const QString path = filePath();
    IniFile file;
    if (QFileInfo::exists(path)) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return;   // unreadable: leave it as it is
        file = parseFile(f.readAll());
    } else {
        file = parseFile(QByteArray());
    }

    int section, keyIndex, last;
    locate(file, key, &section, &keyIndex, &last);
    const QString entry = key + QLatin1Char('=') + value;
    if (keyIndex >= 0) {
        RawLine& line = file.lines[keyIndex];
        const bool hadBreak = endsWithLineBreak(file, line);
        const bool crlf = decodeBytes(file.encoding, line.raw).endsWith(QLatin1String("\r\n"));
        const QString lineEnd = !hadBreak ? QString() : crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
        line.raw = encodeText(file.encoding, entry + lineEnd);
        line.text = entry;
    } else {
        // The line the new text follows must end with a line break.
        const int after = section >= 0 ? last : int(file.lines.size()) - 1;
        if (after >= 0 && !endsWithLineBreak(file, file.lines[after]))
            file.lines[after].raw += encodeText(file.encoding, file.eol);
        QString added;
        if (section < 0)
            added = QLatin1Char('[') + kSettingsSection + QLatin1Char(']') + file.eol;
        added += entry + file.eol;
        QByteArray addedRaw = encodeText(file.encoding, added);
        if (file.lines.isEmpty() && file.encoding == Encoding::Utf8Bom)
            addedRaw.prepend("\xEF\xBB\xBF");
        file.lines.insert(after + 1, RawLine{addedRaw, entry});
    }

    QByteArray out;
    for (const RawLine& line : file.lines)
        out += line.raw;
    // A crash during the write keeps the old file whole: the new content goes to
    // a file beside it that is renamed over the old one.
    QSaveFile save(path);
    if (!save.open(QIODevice::WriteOnly))
        return;
    if (save.write(out) != out.size()) {
        save.cancelWriting();
        return;
    }
    save.commit();
}

QString campusCodeFromDraws(int r1, int r2)
{
    const quint32 combined = (quint32(r1) << 16) | (quint32(r2) & 0xFFFFu);
    return QString::number(combined % 90000000u + 10000000u);
}

int drawRandom()
{
    // Seeded once per process from the millisecond clock.
    static quint32 state = quint32(QDateTime::currentMSecsSinceEpoch());
    state = state * 214013u + 2531011u;
    return int((state >> 16) & 0x7FFFu);
}

QString generateCampusCode()
{
    const int r1 = drawRandom();
    const int r2 = drawRandom();
    return campusCodeFromDraws(r1, r2);
}

int profileTextToInt(const QString& text)
{
    qsizetype i = 0;
    auto isBlank = [](QChar c) {
        return c == QLatin1Char(' ') || (c.unicode() >= 9 && c.unicode() <= 13);
    };
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    while (i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9')) {
        value = value * 10 + (text.at(i).unicode() - u'0');
        if (value > qint64(INT_MAX) + 1)
            value = qint64(INT_MAX) + 1;
        ++i;
    }
    if (negative)
        return value > INT_MAX ? INT_MIN : int(-value);
    return value > INT_MAX ? INT_MAX : int(value);
}
