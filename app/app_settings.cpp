#include "app/app_settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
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

QString decodeText(AppSettings::Encoding enc, const QByteArray& bytes)
{
    switch (enc) {
    case AppSettings::Encoding::Utf16Le:
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes);
    case AppSettings::Encoding::Utf16Be:
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes);
    case AppSettings::Encoding::Gb18030:
        return decodeGb18030(bytes);
    case AppSettings::Encoding::Utf8:
    case AppSettings::Encoding::Utf8Bom:
        break;
    }
    return QString::fromUtf8(bytes);
}

QByteArray encodeText(AppSettings::Encoding enc, const QString& text)
{
    switch (enc) {
    case AppSettings::Encoding::Utf16Le:
        return QStringEncoder(QStringConverter::Utf16LE).encode(text);
    case AppSettings::Encoding::Utf16Be:
        return QStringEncoder(QStringConverter::Utf16BE).encode(text);
    case AppSettings::Encoding::Gb18030:
        return encodeGb18030(text);
    case AppSettings::Encoding::Utf8:
    case AppSettings::Encoding::Utf8Bom:
        break;
    }
    return text.toUtf8();
}

enum class Utf8Fit { Valid, Cut, Invalid };

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
// Cut: valid up to a sequence that the end of the bytes breaks off.
Utf8Fit checkUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int more;
        uchar lo = 0x80, hi = 0xBF;   // range of the first continuation byte
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            return Utf8Fit::Invalid;
        }
        for (int k = 1; k <= more; ++k) {
            if (i + k >= n)
                return Utf8Fit::Cut;
            const uchar c = p[i + k];
            if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF))
                return Utf8Fit::Invalid;
        }
        i += more + 1;
    }
    return Utf8Fit::Valid;
}

// GB18030 by its structure: ASCII, two bytes (81-FE, 40-7E or 80-FE), or four
// bytes (81-FE, 30-39, 81-FE, 30-39) within the mapped ranges.
bool validGb18030(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b == 0x80 || b == 0xFF || i + 1 >= n)
            return false;
        const uchar b2 = p[i + 1];
        if ((b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x80 && b2 <= 0xFE)) {
            i += 2;
            continue;
        }
        if (b2 < 0x30 || b2 > 0x39 || i + 3 >= n)
            return false;
        const uchar b3 = p[i + 2], b4 = p[i + 3];
        if (b3 < 0x81 || b3 > 0xFE || b4 < 0x30 || b4 > 0x39)
            return false;
        const int linear = (((b - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
        const bool bmp = linear <= 39419;                                // up to 84 31 A4 39
        const bool supplementary = linear >= 189000 && linear < 189000 + 0x100000;   // from 90 30 81 30
        if (!bmp && !supplementary)
            return false;
        i += 4;
    }
    return true;
}

bool isAscii(const QByteArray& bytes)
{
    for (char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

// Whole code units with every surrogate paired.
bool validUtf16(const QByteArray& bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0)
        return false;
    bool expectLow = false;
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        const uchar a = uchar(bytes.at(i)), b = uchar(bytes.at(i + 1));
        const char16_t unit = bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (expectLow != low)
            return false;
        expectLow = high;
    }
    return !expectLow;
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

// The form of a name that sameName compares.
QString nameKey(const QString& name)
{
    QString key = name;
    for (QChar& c : key)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(char16_t(c.unicode() - u'A' + u'a'));
    return key;
}

// One line of the file: its bytes exactly as stored, line break included. A
// line that cannot be decoded is not readable: it is kept byte for byte, never
// read as a section or key, never rewritten, and nothing is added after it
// unless it ends with a line break.
struct RawLine {
    QByteArray raw;
    bool hasBreak = false;   // raw ends with a line break
    bool readable = false;
    QString text;      // without the line break
    QString lineEnd;   // "\r\n", "\n", or empty for a last line without one
    // The encoding the line was read in, for a non-ASCII line of an 8-bit
    // file; a changed line is written back in it.
    std::optional<AppSettings::Encoding> encoding;
};

struct IniFile {
    AppSettings::Encoding encoding = AppSettings::Encoding::Utf8;
    QByteArray mark;   // the byte-order mark, before the first line
    QList<RawLine> lines;
    QString eol;       // for added lines
};

void setText(RawLine& line, const QString& decoded)
{
    QString text = decoded;
    line.lineEnd.clear();
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
        line.lineEnd = QStringLiteral("\n");
        if (text.endsWith(QLatin1Char('\r'))) {
            text.chop(1);
            line.lineEnd = QStringLiteral("\r\n");
        }
    }
    line.readable = true;
    line.text = text;
}

void setUnreadable(RawLine& line)
{
    line.readable = false;
    line.text.clear();
    line.lineEnd.clear();
    line.encoding.reset();
}

// UTF-16 lines end at the code unit 000A. A stray odd byte shows as a line
// break at an odd distance from the line's start: that line is not readable,
// and the next one is decoded from its own start, so the keys after it stay
// readable.
void splitUtf16(IniFile& file, const QByteArray& bytes, qsizetype from, bool bigEndian)
{
    const char first = bigEndian ? '\0' : '\n';
    const char second = bigEndian ? '\n' : '\0';
    qsizetype start = from;
    while (start < bytes.size()) {
        RawLine line;
        qsizetype end = bytes.size();
        for (qsizetype i = start; i + 1 < bytes.size(); ++i) {
            if (bytes.at(i) == first && bytes.at(i + 1) == second) {
                end = i + 2;
                line.hasBreak = true;
                break;
            }
        }
        line.raw = bytes.mid(start, end - start);
        if (validUtf16(line.raw, bigEndian))
            setText(line, decodeText(file.encoding, line.raw));
        file.lines.append(line);
        start = end;
    }
}

void splitBytes(IniFile& file, const QByteArray& bytes, qsizetype from)
{
    qsizetype start = from;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        const qsizetype end = nl < 0 ? bytes.size() : nl + 1;
        RawLine line;
        line.raw = bytes.mid(start, end - start);
        line.hasBreak = nl >= 0;
        file.lines.append(line);
        start = end;
    }
}

// A text file holds no NUL byte; a file of UTF-16 text has one in the high
// half of every ASCII character. The parity that holds more of them gives the
// byte order to try; none, or as many in both (a file of zeros), is no UTF-16.
std::optional<AppSettings::Encoding> utf16ByNulBytes(const QByteArray& bytes)
{
    qsizetype even = 0, odd = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes.at(i) == '\0')
            ++((i % 2) ? odd : even);
    if (odd > even)
        return AppSettings::Encoding::Utf16Le;
    if (even > odd)
        return AppSettings::Encoding::Utf16Be;
    return std::nullopt;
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

// Line index of the section header, of the key within it, and of the
// section's last readable non-blank line; -1 when missing. Lines that are not
// readable are passed over.
void locate(const IniFile& file, const QString& key, int* sectionLine, int* keyLineIndex,
            int* lastContentLine)
{
    *sectionLine = -1;
    *keyLineIndex = -1;
    *lastContentLine = -1;
    for (int i = 0; i < file.lines.size(); ++i) {
        const RawLine& line = file.lines[i];
        if (!line.readable)
            continue;
        QString name, k, v;
        if (sectionHeader(line.text, &name)) {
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
        if (!line.text.trimmed().isEmpty())
            *lastContentLine = i;
        if (keyLine(line.text, &k, &v) && sameName(k, key)) {
            *keyLineIndex = i;
            return;
        }
    }
}

// The line is the settings section's header or one of the program's keys:
// the evidence that a decoding is the right one.
bool namesSettings(const QString& text)
{
    static const QList<QString> keys = {kKeyAccessSector, kKeyCampusCode, kKeyWindowWidth, kKeyWindowHeight,
                                        kKeyReaderPort, kKeyDefaultCampusCode, kKeyEncoding};
    QString name, k, v;
    if (sectionHeader(text, &name))
        return sameName(name, kSettingsSection);
    if (!keyLine(text, &k, &v))
        return false;
    return std::any_of(keys.begin(), keys.end(), [&k](const QString& key) { return sameName(k, key); });
}

bool anyLineNamesSettings(const IniFile& file)
{
    return std::any_of(file.lines.begin(), file.lines.end(),
                       [](const RawLine& line) { return line.readable && namesSettings(line.text); });
}

std::optional<QString> keyValue(const IniFile& file, const QString& key)
{
    int section, keyIndex, last;
    locate(file, key, &section, &keyIndex, &last);
    if (keyIndex < 0)
        return std::nullopt;
    QString k, v;
    keyLine(file.lines[keyIndex].text, &k, &v);
    return v;
}

// The encoding a 编码 value names, if it names one we read.
std::optional<AppSettings::Encoding> namedEncoding(const QString& value)
{
    QString name = value.trimmed().toUpper();
    name.remove(QLatin1Char('-'));
    name.remove(QLatin1Char('_'));
    static const QStringList gb = {QStringLiteral("GB18030"), QStringLiteral("GBK"), QStringLiteral("GB2312"),
                                   QStringLiteral("CP936"), QStringLiteral("936")};
    static const QStringList utf8 = {QStringLiteral("UTF8"), QStringLiteral("65001")};
    if (gb.contains(name))
        return AppSettings::Encoding::Gb18030;
    if (utf8.contains(name))
        return AppSettings::Encoding::Utf8;
    return std::nullopt;
}

// Decodes the lines of an 8-bit file without a byte-order mark, each by its
// own evidence; see AppSettings::detectEncoding.
void decodeByEvidence(IniFile& file)
{
    using Enc = AppSettings::Encoding;
    struct Fit {
        bool ascii;
        bool nul;
        Utf8Fit utf8;
        bool gb;
    };
    QList<Fit> fits;
    fits.reserve(file.lines.size());
    int utf8Lines = 0, gbLines = 0;
    for (const RawLine& line : std::as_const(file.lines)) {
        Fit fit{isAscii(line.raw), line.raw.contains('\0'), Utf8Fit::Valid, true};
        if (!fit.ascii) {
            fit.utf8 = checkUtf8(line.raw);
            // Only the end of the file may cut a character off.
            if (fit.utf8 == Utf8Fit::Cut && line.hasBreak)
                fit.utf8 = Utf8Fit::Invalid;
            fit.gb = validGb18030(line.raw);
            if (fit.utf8 != Utf8Fit::Invalid)
                ++utf8Lines;
            else if (fit.gb)
                ++gbLines;
        }
        fits.append(fit);
    }

    auto decode = [&](bool preferGb) {
        for (qsizetype i = 0; i < file.lines.size(); ++i) {
            RawLine& line = file.lines[i];
            const Fit& fit = fits[i];
            setUnreadable(line);
            if (fit.nul)
                continue;   // a NUL byte is no text: a file zeroed by a crash, or stray binary
            if (fit.ascii) {
                setText(line, QString::fromLatin1(line.raw));
                continue;
            }
            // A last line whose final character the end of the file cut off
            // is a cut UTF-8 line unless the file speaks for GB18030.
            const bool cut = fit.utf8 == Utf8Fit::Cut;
            bool asGb = fit.gb && (preferGb || fit.utf8 == Utf8Fit::Invalid || cut)
                        && (!cut || preferGb || gbLines > utf8Lines);
            // Keys first: a line valid in both that names the section or a
            // key of ours in only one of them is read in that one.
            if (fit.gb && fit.utf8 == Utf8Fit::Valid) {
                const bool utf8Names = namesSettings(QString::fromUtf8(line.raw));
                if (utf8Names != namesSettings(decodeGb18030(line.raw)))
                    asGb = !utf8Names;
            }
            if (asGb) {
                setText(line, decodeGb18030(line.raw));
                line.encoding = Enc::Gb18030;
            } else if (fit.utf8 == Utf8Fit::Valid) {
                setText(line, QString::fromUtf8(line.raw));
                line.encoding = Enc::Utf8;
            }
        }
    };

    decode(false);
    const std::optional<QString> named = keyValue(file, kKeyEncoding);
    const std::optional<Enc> chosen = named ? namedEncoding(*named) : std::nullopt;
    if (chosen == Enc::Gb18030)
        decode(true);
    if (chosen) {
        file.encoding = *chosen;
        return;
    }

    // New lines: what the section and key lines are written in, else what the
    // other non-ASCII lines are.
    int keyUtf8 = 0, keyGb = 0, allUtf8 = 0, allGb = 0;
    for (const RawLine& line : std::as_const(file.lines)) {
        if (!line.readable || !line.encoding)
            continue;
        const bool gb = *line.encoding == Enc::Gb18030;
        ++(gb ? allGb : allUtf8);
        QString name, k, v;
        if (sectionHeader(line.text, &name) || keyLine(line.text, &k, &v))
            ++(gb ? keyGb : keyUtf8);
    }
    const bool gb = keyGb != keyUtf8 ? keyGb > keyUtf8 : allGb > allUtf8;
    file.encoding = gb ? Enc::Gb18030 : Enc::Utf8;
}

IniFile parseFile(const QByteArray& bytes)
{
    using Enc = AppSettings::Encoding;
    IniFile file;
    const QByteArray gbMark("\x84\x31\x95\x33", 4);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool bigEndian = bytes.startsWith("\xFE\xFF");
        file.encoding = bigEndian ? Enc::Utf16Be : Enc::Utf16Le;
        file.mark = bytes.left(2);
        splitUtf16(file, bytes, 2, bigEndian);
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        file.encoding = Enc::Utf8Bom;
        file.mark = bytes.left(3);
        splitBytes(file, bytes, 3);
        for (RawLine& line : file.lines)
            if (!line.raw.contains('\0') && checkUtf8(line.raw) == Utf8Fit::Valid)
                setText(line, QString::fromUtf8(line.raw));
    } else if (bytes.startsWith(gbMark)) {
        file.encoding = Enc::Gb18030;
        file.mark = gbMark;
        splitBytes(file, bytes, gbMark.size());
        for (RawLine& line : file.lines) {
            if (line.raw.contains('\0'))
                continue;
            if (validGb18030(line.raw))
                setText(line, decodeGb18030(line.raw));
            else if (checkUtf8(line.raw) == Utf8Fit::Valid)
                setText(line, QString::fromUtf8(line.raw));
        }
    } else {
        // UTF-16 without a mark only where it reads as settings: stray NUL
        // bytes in an 8-bit file leave their lines damaged instead.
        if (const std::optional<Enc> utf16 = utf16ByNulBytes(bytes)) {
            file.encoding = *utf16;
            splitUtf16(file, bytes, 0, *utf16 == Enc::Utf16Be);
            if (!anyLineNamesSettings(file))
                file = IniFile();
        }
        if (file.lines.isEmpty()) {
            splitBytes(file, bytes, 0);
            decodeByEvidence(file);
        }
    }

    bool sawCrLf = false;
    for (const RawLine& line : file.lines)
        sawCrLf = sawCrLf || line.lineEnd == QLatin1String("\r\n");
#ifdef Q_OS_WIN
    const bool crlfDefault = true;
#else
    const bool crlfDefault = false;
#endif
    file.eol = (file.lines.isEmpty() ? crlfDefault : sawCrLf) ? QStringLiteral("\r\n")
                                                               : QStringLiteral("\n");
    return file;
}

// Adds the key or replaces its value; see AppSettings::write.
void setKey(IniFile& file, const QString& key, const QString& value)
{
    int section, keyIndex, last;
    locate(file, key, &section, &keyIndex, &last);
    const QString entry = key + QLatin1Char('=') + value;
    if (keyIndex >= 0) {
        RawLine& line = file.lines[keyIndex];
        line.raw = encodeText(line.encoding.value_or(file.encoding), entry + line.lineEnd);
        line.text = entry;
        return;
    }
    int after = section >= 0 ? last : int(file.lines.size()) - 1;
    if (after >= 0 && !file.lines[after].hasBreak) {
        // Only the file's last line can lack a line break. A readable one
        // gets one; nothing is added after a line that cannot be decoded
        // (a character cut off, a stray byte): the new text goes before it.
        if (file.lines[after].readable) {
            RawLine& line = file.lines[after];
            line.raw += encodeText(line.encoding.value_or(file.encoding), file.eol);
            line.hasBreak = true;
            line.lineEnd = file.eol;
        } else {
            --after;
        }
    }
    auto added = [&file](const QString& text) {
        RawLine line{encodeText(file.encoding, text + file.eol), true, true, text, file.eol, std::nullopt};
        if (file.encoding == AppSettings::Encoding::Gb18030 || file.encoding == AppSettings::Encoding::Utf8)
            line.encoding = file.encoding;
        return line;
    };
    if (section < 0)
        file.lines.insert(++after, added(QLatin1Char('[') + kSettingsSection + QLatin1Char(']')));
    file.lines.insert(after + 1, added(entry));
}

QByteArray fileBytes(const IniFile& file)
{
    QByteArray out = file.mark;
    for (const RawLine& line : file.lines)
        out += line.raw;
    return out;
}

QString describeFile(const QString& path, const QString& reason)
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason);
}

} // namespace

// What the last reading of the file found.
struct AppSettings::Snapshot {
    SettingsFileCheck check;
    QHash<QString, QString> values;   // the section's keys by nameKey, first of each, cut to length
};

namespace {

std::unique_ptr<AppSettings::Snapshot> snapshotOf(const IniFile& file)
{
    auto s = std::make_unique<AppSettings::Snapshot>();
    s->check.exists = true;
    s->check.opened = true;
    bool inSection = false, sectionSeen = false;
    for (int i = 0; i < file.lines.size(); ++i) {
        const RawLine& line = file.lines[i];
        if (!line.readable) {
            s->check.damagedLines.append(i + 1);
            continue;
        }
        QString name, k, v;
        if (sectionHeader(line.text, &name)) {
            // Only the first section of that name counts.
            inSection = !sectionSeen && sameName(name, kSettingsSection);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (inSection && keyLine(line.text, &k, &v) && !k.isEmpty()) {
            const QString key = nameKey(k);
            if (!s->values.contains(key))
                s->values.insert(key, v.left(kMaxSettingLength));
        }
    }
    return s;
}

} // namespace

AppSettings::AppSettings(QString programDir) : programDir_(std::move(programDir)) {}

AppSettings::~AppSettings() = default;

QString AppSettings::filePath() const { return programDir_ + QStringLiteral("tk_config.ini"); }

AppSettings::Encoding AppSettings::detectEncoding(const QByteArray& bytes)
{
    return parseFile(bytes).encoding;
}

std::unique_ptr<AppSettings::Snapshot> AppSettings::load(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        return std::make_unique<Snapshot>();
    if (!f.open(QIODevice::ReadOnly)) {
        auto s = std::make_unique<Snapshot>();
        s->check.exists = true;   // and not opened: its keys cannot be read
        return s;
    }
    return snapshotOf(parseFile(f.readAll()));
}

void AppSettings::reload()
{
    snapshot_ = load(filePath());
}

const AppSettings::Snapshot& AppSettings::snapshot() const
{
    if (!snapshot_)
        snapshot_ = load(filePath());
    return *snapshot_;
}

SettingsFileCheck AppSettings::check() const
{
    return snapshot().check;
}

std::optional<QString> AppSettings::value(const QString& key) const
{
    if (key.isEmpty())
        return std::nullopt;
    const Snapshot& s = snapshot();
    const auto it = s.values.constFind(nameKey(key));
    if (it == s.values.constEnd())
        return std::nullopt;
    return *it;
}

QString AppSettings::read(const QString& key, const QString& defaultValue) const
{
    if (key.isEmpty())
        return QString();
    return value(key).value_or(defaultValue.left(kMaxSettingLength));
}

FileStatus AppSettings::write(const QString& key, const QString& value)
{
    return write(QList<Entry>{{key, value}});
}

FileStatus AppSettings::write(const QList<Entry>& entries)
{
    const QString path = filePath();
    if (readOnly_) {
        const QString reason = QStringLiteral("left as it is until the program starts again");
        return {describeFile(path, reason), reason};
    }
    // The file as it is now, not as it was read: a line someone added since
    // stays.
    QFile f(path);
    const bool existed = f.exists();
    QByteArray before;
    if (existed) {
        if (!f.open(QIODevice::ReadOnly)) {
            const QString reason = fileErrorReason(f);
            return {describeFile(path, reason), reason};
        }
        before = f.readAll();
        f.close();
    }
    IniFile file = parseFile(before);
    for (const Entry& entry : entries)
        if (!entry.first.isEmpty())
            setKey(file, entry.first, entry.second);
    const QByteArray after = fileBytes(file);
    if (existed && after == before) {
        snapshot_ = snapshotOf(file);
        return {};
    }
    const FileStatus status = writeFileVerified(path, after);
    if (status.ok()) {
        snapshot_ = snapshotOf(file);
    } else if (existed) {
        snapshot_ = snapshotOf(parseFile(before));
    } else {
        snapshot_ = std::make_unique<Snapshot>();
    }
    return status;
}

// A write goes to a file beside this one, named "tk_config.ini." plus six
// random ASCII letters, which is renamed over it; a kill in between leaves it
// behind. Names that read as a word (all lower case, all upper case,
// or one capital then lower case, such as "backup" or "Backup") are left
// alone: they may be a person's copy, and a leftover of ours that happens to
// look like that is only clutter.
bool AppSettings::isOwnTemporaryFileName(const QString& fileName)
{
    const QString prefix = QStringLiteral("tk_config.ini.");
    if (fileName.size() != prefix.size() + 6 || !fileName.startsWith(prefix))
        return false;
    const QStringView tail = QStringView(fileName).mid(prefix.size());
    bool upperAfterFirst = false, lower = false;
    for (qsizetype i = 0; i < tail.size(); ++i) {
        const char16_t c = tail.at(i).unicode();
        const bool isUpper = c >= u'A' && c <= u'Z';
        const bool isLower = c >= u'a' && c <= u'z';
        if (!isUpper && !isLower)
            return false;
        upperAfterFirst = upperAfterFirst || (isUpper && i > 0);
        lower = lower || isLower;
    }
    return upperAfterFirst && lower;
}

int AppSettings::removeStaleTemporaryFiles() const
{
    const QDir dir(programDir_);
    int removed = 0;
    const QFileInfoList entries = dir.entryInfoList(
        {QStringLiteral("tk_config.ini.*")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : entries) {
        if (info.isSymLink() || !info.isFile() || !isOwnTemporaryFileName(info.fileName()))
            continue;
        if (QFile::remove(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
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

bool isValidNewCampusCode(const QString& code)
{
    if (code.isEmpty() || code.size() > 8)
        return false;
    for (QChar c : code)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString configuredDatabase(const AppSettings& settings)
{
    return settings.read(kKeyDatabase, QString()).trimmed();
}

QString configuredStation(const AppSettings& settings)
{
    return settings.read(kKeyStation, QString()).trimmed();
}
