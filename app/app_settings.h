#pragma once
// tk_config.ini beside the program, section 系统设置. The file is opened for
// every single read or write; a write changes the one key and no other line.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// Settings keys.
inline const QString kSettingsSection = QStringLiteral("系统设置");
inline const QString kKeyAccessSector = QStringLiteral("存取扇区");
inline const QString kKeyCampusCode = QStringLiteral("卡片密码");
inline const QString kKeyWindowWidth = QStringLiteral("窗口宽度");
inline const QString kKeyWindowHeight = QStringLiteral("窗口高度");
// A libpq connection string or URI of the shared database server; absent or
// empty: the SQLite files in the data folder. Never a password (libpq reads
// those from ~/.pgpass, PGPASSFILE, a service file or the environment).
inline const QString kKeyDatabase = QStringLiteral("数据库");
// The name this station gives its journal records; absent or empty: the host name.
inline const QString kKeyStation = QStringLiteral("工作站");

// A value longer than this is cut when read.
constexpr int kMaxSettingLength = 10239;

// What a look at the settings file found.
struct SettingsFileCheck {
    bool exists = false;
    bool opened = false;       // its bytes could be read
    QList<int> damagedLines;   // 1-based numbers of the lines kept byte for byte
    bool clean() const { return opened && damagedLines.isEmpty(); }
};

class AppSettings {
public:
    // The encodings a settings file is read in and written back in.
    enum class Encoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Gb18030 };

    explicit AppSettings(QString programDir);

    QString filePath() const;

    // The key's value, or defaultValue when the file, the section or the key is missing.
    QString read(const QString& key, const QString& defaultValue) const;
    // Adds the key or replaces its value; creates the file and section when missing.
    // Only the key's own line changes, or one whole line is added; a line that
    // cannot be decoded is never rewritten. Does nothing while read-only.
    void write(const QString& key, const QString& value);

    // A read-only AppSettings leaves the file as it is: for a file whose keys
    // cannot be read, which a person has to repair.
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool isReadOnly() const { return readOnly_; }

    SettingsFileCheck check() const;

    // Removes what an interrupted write of ours leaves beside the file (see
    // isOwnTemporaryFileName); returns how many were removed.
    int removeStaleTemporaryFiles() const;
    static bool isOwnTemporaryFileName(const QString& fileName);

    // The key's value (cut like read), or nothing when the file, section or key is missing.
    std::optional<QString> value(const QString& key) const;

    // The encoding new and changed lines are written in. A byte-order mark
    // decides it (FF FE UTF-16LE, FE FF UTF-16BE, EF BB BF UTF-8 with its mark).
    // Without one the lines are the evidence: lines valid as UTF-8 (the last
    // one may end inside a character) speak for UTF-8, lines valid as GB18030
    // and not as UTF-8 for GB18030; GB18030 when it has more lines, else UTF-8.
    static Encoding detectEncoding(const QByteArray& bytes);

private:
    QString programDir_;
    bool readOnly_ = false;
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
