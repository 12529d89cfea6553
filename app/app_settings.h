#pragma once
// tk_config.ini beside the program, section 系统设置. The file is opened for
// every single read or write; a write changes the one key and no other line.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// Settings keys.
inline const QString kSettingsSection = QStringLiteral("系统设置");
inline const QString kKeyAccessSector = QStringLiteral("存取扇区");
inline const QString kKeyCampusCode = QStringLiteral("卡片密码");
inline const QString kKeyWindowWidth = QStringLiteral("窗口宽度");
inline const QString kKeyWindowHeight = QStringLiteral("窗口高度");

// A value longer than this is cut when read.
constexpr int kMaxSettingLength = 10239;

class AppSettings {
public:
    // The encodings a settings file is read in and written back in.
    enum class Encoding { Utf8, Utf8Bom, Utf16Le, Gb18030 };

    explicit AppSettings(QString programDir);

    QString filePath() const;

    // The key's value, or defaultValue when the file, the section or the key is missing.
    QString read(const QString& key, const QString& defaultValue) const;
    // Adds the key or replaces its value; creates the file and section when missing.
    void write(const QString& key, const QString& value);

    // The key's value (cut like read), or nothing when the file, section or key is missing.
    std::optional<QString> value(const QString& key) const;

    // How a file's bytes are encoded: FF FE starts UTF-16LE, EF BB BF UTF-8 with
    // its mark, valid UTF-8 is UTF-8, anything else the Chinese GB18030 family.
    static Encoding detectEncoding(const QByteArray& bytes);

private:
    QString programDir_;
};

// The default campus code: two draws r1, r2 (0..32767) of the process's
// generator, (r1 << 16 | low 16 bits of r2) % 90000000 + 10000000.
QString campusCodeFromDraws(int r1, int r2);
// Draws from the process's generator (seeded once from the millisecond clock).
QString generateCampusCode();
// The process's pseudo-random generator: values 0..32767.
int drawRandom();

// Base-10 conversion as strtol does it: leading blanks and a sign are taken,
// conversion stops at the first non-digit, no leading digits gives 0; out of
// range values are clamped.
int profileTextToInt(const QString& text);
