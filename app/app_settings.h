#pragma once
// tk_config.ini in the data folder, section 系统设置. The file is read once, at
// the first use, and again after each of the program's own writes; a write
// reads the file afresh, changes the keys it is given and no other line, and
// goes through the verified writer, so the old file stays whole on failure.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/verified_file.h"

// Every key of the settings file.
inline const QString kSettingsSection = QStringLiteral("系统设置");
inline const QString kKeyAccessSector = QStringLiteral("存取扇区");
inline const QString kKeyCampusCode = QStringLiteral("卡片密码");
inline const QString kKeyWindowWidth = QStringLiteral("窗口宽度");
inline const QString kKeyWindowHeight = QStringLiteral("窗口高度");
// The serial port the reader is on; empty or missing: every port is tried.
inline const QString kKeyReaderPort = QStringLiteral("读写器串口");
// The boards' factory campus code, shown as a hint when the code is changed.
inline const QString kKeyDefaultCampusCode = QStringLiteral("默认园区码");
// The encoding of a file without a byte-order mark ("GB18030", "GBK", "UTF-8"),
// for a file whose lines alone do not tell.
inline const QString kKeyEncoding = QStringLiteral("编码");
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

    using Entry = std::pair<QString, QString>;   // key, value

    explicit AppSettings(QString programDir);
    ~AppSettings();

    QString filePath() const;

    // Reads the file again; until then every read answers from the last reading.
    void reload();

    // The key's value, or defaultValue when the file, the section or the key is missing.
    QString read(const QString& key, const QString& defaultValue) const;
    // Adds the key or replaces its value; creates the file and section when missing.
    // Only the key's own line changes, or one whole line is added; a line that
    // cannot be decoded is never rewritten. A file that would not change is not
    // written. On failure the file is as it was and the status names the file
    // and the reason; while read-only nothing is written and the status says so.
    FileStatus write(const QString& key, const QString& value);
    // Several keys in one replacement of the file: all of them or none.
    FileStatus write(const QList<Entry>& entries);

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

    // The encoding new lines are written in; a changed line keeps the
    // encoding it was read in.
    //
    // A byte-order mark decides for the whole file (FF FE UTF-16LE, FE FF
    // UTF-16BE, EF BB BF UTF-8, 84 31 95 33 GB18030). Without one, NUL bytes
    // in alternate positions make it UTF-16 in that byte order. Otherwise each
    // line is its own evidence: a line valid as UTF-8 is UTF-8, whatever the
    // other lines are; a line that is not is GB18030 when valid as that;
    // any other line cannot be decoded. A 编码 key naming GB18030 (or GBK,
    // GB2312) reads every line valid as GB18030 as that. New lines follow the
    // 编码 key, else the majority of the non-ASCII section and key lines, then
    // of all non-ASCII lines; UTF-8 on a tie.
    static Encoding detectEncoding(const QByteArray& bytes);

    // What one reading of the file found (defined with the reader).
    struct Snapshot;

private:
    static std::unique_ptr<Snapshot> load(const QString& path);
    const Snapshot& snapshot() const;

    QString programDir_;
    bool readOnly_ = false;
    mutable std::unique_ptr<Snapshot> snapshot_;
};

// A campus code as the operator may give it: 1 to 8 decimal digits.
bool isValidNewCampusCode(const QString& code);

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

// The shared database server's connection string as the settings give it
// (kKeyDatabase, trimmed); empty: the SQLite files in the data folder.
QString configuredDatabase(const AppSettings& settings);
// The station name the settings give (kKeyStation, trimmed); empty: the host name.
QString configuredStation(const AppSettings& settings);
