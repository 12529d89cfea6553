// The settings file on disk: reads, byte-exact writes in the file's own
// encoding, and the helpers behind the settings load.
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTest>

#include "app/app_settings.h"
#include "tests/support/test_support.h"

namespace {

// Encodes text as GB18030 bytes, the way a Chinese Windows editor saves the file, so rows can
// build settings files that are not UTF-8.
QByteArray gb(const char* utf8)
{
    QStringEncoder enc("GB18030");
    return enc.encode(QString::fromUtf8(utf8));
}

// Gives UTF-16 little-endian bytes with no byte-order mark. utf16le adds the mark in front. Rows
// also use le on its own for the pieces spliced in after a stray byte, and for the mark-less file
// in mixedEncodings.
QByteArray le(const char* utf8)
{
    QStringEncoder enc(QStringConverter::Utf16LE);
    return enc.encode(QString::fromUtf8(utf8));
}

QByteArray utf16le(const char* utf8)
{
    // FF FE is the UTF-16LE byte-order mark. It adds no line of its own, so damaged-line numbers
    // count from the first text line.
    return QByteArray("\xFF\xFE", 2) + le(utf8);
}

// Builds UTF-16BE bytes behind the FE FF mark. Rows that need only the body take .mid(2) to drop
// those two bytes.
QByteArray utf16be(const char* utf8)
{
    QStringEncoder enc(QStringConverter::Utf16BE);
    return QByteArray("\xFE\xFF", 2) + enc.encode(QString::fromUtf8(utf8));
}

// The damaged files of the field: a file cut inside its last character, one
// byte of another code page in a UTF-8 file, and a UTF-16LE file with one
// stray byte in a line before the keys.
const QByteArray kCutFile("[系统设置]\n存取扇区=0\n卡片密码=31415926\n窗口\xe9\xab");
const QByteArray kForeignByteFile("; caf\xe9\n[系统设置]\n存取扇区=0\n卡片密码=31415926\n名称=一号梯\n");
const QByteArray kStrayByteFile = utf16le("[系统设置]\r\n; 备注") + QByteArray(1, '\x7f') +
                                  le("\r\n存取扇区=0\r\n卡片密码=31415926\r\n");

// A null array tells read, write and damagedLines to create no file at all. The empty
// QByteArray("") of the empty-file row is different: it writes a file of zero bytes.
const QByteArray kNoFile = QByteArray();   // null: the file does not exist

// A UTF-8 settings file that a Chinese Windows editor added six comment lines
// to, in GBK. Every UTF-8 key line is valid GB18030 too.
const QByteArray kGbkComments = gb("; 本文件由电梯发卡程序使用\n; 请勿随意修改\n; 扇区与园区码\n") +
                                QByteArray("[系统设置]\n存取扇区=0\n卡片密码=31415926\n名称=一号梯\n") +
                                gb("; 窗口大小\n; 由程序写入\n; 结束\n");

// GBK text whose bytes happen to be valid UTF-8 as well ("一专业" is D2BB D7A8 D2B5).
const QByteArray kGbValidUtf8 = gb("name=一专业\n");

} // namespace

// Each x_data slot fills a table whose rows run through the slot of the same name without _data.
// Every run builds its own ProgramDir and a new AppSettings, so no row sees another row's file or
// cached values.
class AppSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void gb18030Available();
    void read_data();
    void read();
    void write_data();
    void write();
    void writeLeavesNoTempFile();
    void damagedLines_data();
    void damagedLines();
    void staleTemporaryFiles();
    void readOnlyWritesNothing();
    void mixedEncodings_data();
    void mixedEncodings();
    void changedLineKeepsItsEncoding();
    void failedWriteKeepsTheFile();
    void readOnceUntilOwnWrite();
    void campusCodeFromDraws_data();
    void campusCodeFromDraws();
    void generatedCampusCodesVary();
    void textToInt_data();
    void textToInt();
};

void AppSettingsTest::gb18030Available()
{
    // The files of Chinese Windows machines can only be kept if the codec exists.
    QVERIFY(QStringEncoder("GB18030").isValid());
}

// Columns are the file bytes, the key, the default and the expected result. Only keys under [系统设置]
// count: the missing-section row and the later-section row both get the default back.
void AppSettingsTest::read_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("def");
    QTest::addColumn<QString>("expected");

    const QByteArray base("[系统设置]\n存取扇区=5\n卡片密码=12345678\n");
    QTest::newRow("missing file") << kNoFile << "存取扇区" << "-1" << "-1";
    QTest::newRow("missing section") << QByteArray("[其他]\n存取扇区=5\n") << "存取扇区" << "-1" << "-1";
    QTest::newRow("missing key") << base << "窗口宽度" << "900" << "900";
    QTest::newRow("found") << base << "卡片密码" << "x" << "12345678";
    // A key that is present with an empty value returns "", not the default. Only a missing key
    // falls back to the default.
    QTest::newRow("empty value is not the default") << QByteArray("[系统设置]\n存取扇区=\n")
                                                    << "存取扇区" << "-1" << "";
    // Blanks and tabs around the section name, the key and the value are trimmed. So "  [ 系统设置 ]
    // " still matches the section, and " =  7 \t" reads as "7".
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ 系统设置 ]  \n\t存取扇区 =  7 \t\n") << "存取扇区" << "-1" << "7";
    // Only ASCII letters are matched without regard to case. "READERport" in the file answers a
    // read of "readerPort".
    QTest::newRow("ascii case of the key ignored")
        << QByteArray("[系统设置]\nREADERport=COM3\n") << "readerPort" << "" << "COM3";
    QTest::newRow("key in a later section does not count")
        << QByteArray("[系统设置]\n存取扇区=1\n[其他]\n卡片密码=2\n") << "卡片密码" << "d" << "d";
    // With two keys equal up to case, the first one in the section wins, so "k" reads 1, not the 2
    // of "K".
    QTest::newRow("first of two equal keys") << QByteArray("[系统设置]\nk=1\nK=2\n") << "k" << "" << "1";
    QTest::newRow("comment line") << QByteArray("[系统设置]\n;存取扇区=9\n") << "存取扇区" << "-1" << "-1";
    QTest::newRow("crlf lines") << QByteArray("[系统设置]\r\n存取扇区=12\r\n") << "存取扇区" << "" << "12";
    // Only the first '=' splits the key from the value, so "a=b=c" gives the key a and the value
    // "b=c".
    QTest::newRow("value with equals sign") << QByteArray("[系统设置]\na=b=c\n") << "a" << "" << "b=c";
    // An empty key returns "" rather than the default "def", even though the file has no such
    // line.
    QTest::newRow("empty key") << base << "" << "def" << "";
    // Values are cut to kMaxSettingLength characters. 20000 x's come back as exactly
    // kMaxSettingLength x's, with no error and no default.
    QTest::newRow("over-long value is cut")
        << QByteArray("[系统设置]\nv=" + QByteArray(20000, 'x') + "\n") << "v" << ""
        << QString(kMaxSettingLength, QLatin1Char('x'));
    // The UTF-8 byte-order mark EF BB BF is skipped, so the section header right after it still
    // matches.
    QTest::newRow("utf-8 with byte-order mark")
        << QByteArray("\xEF\xBB\xBF[系统设置]\n卡片密码=24681357\n") << "卡片密码" << "" << "24681357";
    QTest::newRow("gb18030 file") << gb("[系统设置]\n卡片密码=87654321\n名称=一号梯\n")
                                  << "名称" << "" << "一号梯";
    QTest::newRow("gb18030 campus code") << gb("[系统设置]\r\n存取扇区=2\r\n卡片密码=87654321\r\n")
                                         << "卡片密码" << "" << "87654321";
    QTest::newRow("utf-16le file") << utf16le("[系统设置]\r\n卡片密码=11223344\r\n名称=二号梯\r\n")
                                   << "名称" << "" << "二号梯";
    QTest::newRow("utf-16be file") << utf16be("[系统设置]\r\n名称=三号梯\r\n") << "名称" << "" << "三号梯";

    // Encoding by evidence, line by line.
    QTest::newRow("cut inside the last character") << kCutFile << "卡片密码" << "" << "31415926";
    // The single foreign byte is on a comment line. It does not stop the key lines from decoding.
    QTest::newRow("one foreign byte in utf-8: code") << kForeignByteFile << "卡片密码" << "" << "31415926";
    // The name is not misread as GB18030 because of the foreign byte: the text lines keep UTF-8.
    QTest::newRow("one foreign byte in utf-8: text stays utf-8") << kForeignByteFile << "名称" << ""
                                                                  << "一号梯";
    // The encoding is decided line by line. One GB18030 line among UTF-8 lines decodes as GB18030,
    // and the UTF-8 line after it still reads.
    QTest::newRow("gb18030 line in a utf-8 file")
        << QByteArray("[系统设置]\n存取扇区=0\n") + gb("名称=一号梯\n") + "卡片密码=7\n" << "名称" << ""
        << "一号梯";
    // This is the mirror case: a UTF-8 line appended to a GB18030 file with CRLF endings reads as
    // UTF-8.
    QTest::newRow("utf-8 line in a gb18030 file")
        << gb("[系统设置]\r\n存取扇区=0\r\n名称=一号梯\r\n") + "备注=二号梯\r\n" << "备注" << "" << "二号梯";
    // The trailing FF byte makes the line decode as neither UTF-8 nor GB18030. The key on it then
    // counts as missing, and the default "-" comes back rather than a partly decoded value.
    QTest::newRow("key on a line that fits neither")
        << QByteArray("[系统设置]\n卡片密码=31415926 \xff\n") << "卡片密码" << "-" << "-";
    // An incomplete character in the middle of a line that has more lines after it makes that line
    // damaged, so 名称 falls back to "-". kCutFile differs: there the cut is at the very end of the
    // file.
    QTest::newRow("cut character inside a line is not a cut")
        << QByteArray("[系统设置]\n名称=窗\xe5\n卡片密码=5\n") << "名称" << "-" << "-";
    // The keys after the stray-byte comment line are still found, with their UTF-16LE text intact.
    QTest::newRow("utf-16le stray byte: keys after it") << kStrayByteFile << "卡片密码" << "" << "31415926";
    // When the stray byte falls inside the key's own line, that line is damaged and the key reads
    // as missing.
    QTest::newRow("utf-16le stray byte in the key line")
        << utf16le("[系统设置]\r\n卡片密码=3141") + QByteArray(1, '\x7f') + le("5926\r\n名称=四号梯\r\n")
        << "卡片密码" << "-" << "-";
    // This is the same case for UTF-16BE. The .mid(2) drops the second mark, so only body bytes
    // follow the stray byte.
    QTest::newRow("utf-16be stray byte: keys after it")
        << utf16be("[系统设置]\r\n;") + QByteArray(1, '\x7f') + utf16be("\r\n名称=五号梯\r\n").mid(2)
        << "名称" << "" << "五号梯";
}

// The file is written only when the row's bytes are not null. The read then goes through a new
// AppSettings on that directory.
void AppSettingsTest::read()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, def);
    QFETCH(QString, expected);
    ProgramDir dir;
    if (!file.isNull())
        QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), file));
    QCOMPARE(AppSettings(dir.path()).read(key, def), expected);
}

// Columns are the file before, the key, the value, and the exact bytes expected after. Writes must
// keep other lines, line endings, marks and encodings byte for byte.
void AppSettingsTest::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // A missing file is created with the section header, LF endings and UTF-8.
    QTest::newRow("new file") << kNoFile << "存取扇区" << "0"
                              << QByteArray("[系统设置]\n存取扇区=0\n");
    // Only the matched line is rewritten, in the compact "key=value" form without its old blanks.
    // The comment, the CRLF endings, the blank line and the other section stay as they were.
    QTest::newRow("replace, other lines untouched")
        << QByteArray("; 注释\r\n[系统设置]\r\n  存取扇区 = 3 \r\n卡片密码=12345678\r\n\r\n[其他]\r\nx = 1\r\n")
        << "存取扇区" << "15"
        << QByteArray("; 注释\r\n[系统设置]\r\n存取扇区=15\r\n卡片密码=12345678\r\n\r\n[其他]\r\nx = 1\r\n");
    // A new key goes after the last non-blank line of [系统设置]. The blank line before [其他] stays
    // between the sections.
    QTest::newRow("add to the section, before the next one")
        << QByteArray("[系统设置]\n存取扇区=0\n\n[其他]\na=1\n") << "窗口宽度" << "887"
        << QByteArray("[系统设置]\n存取扇区=0\n窗口宽度=887\n\n[其他]\na=1\n");
    // A missing section is appended at the end of the file, using the file's CRLF endings.
    QTest::newRow("add the section") << QByteArray("[其他]\r\na=1\r\n") << "卡片密码" << "1"
                                     << QByteArray("[其他]\r\na=1\r\n[系统设置]\r\n卡片密码=1\r\n");
    // A missing final line break is supplied before the added line, and the added line ends with
    // one.
    QTest::newRow("last line without line break")
        << QByteArray("[系统设置]\n存取扇区=0") << "卡片密码" << "2"
        << QByteArray("[系统设置]\n存取扇区=0\n卡片密码=2\n");
    // Replacing that last line keeps the file ending without a line break.
    QTest::newRow("replace last line without line break")
        << QByteArray("[系统设置]\n存取扇区=0") << "存取扇区" << "9" << QByteArray("[系统设置]\n存取扇区=9");
    // The rewritten key takes the caller's spelling: "Port" in the file becomes "PORT".
    QTest::newRow("key matched without regard to ascii case")
        << QByteArray("[系统设置]\nPort=a\n") << "PORT" << "b" << QByteArray("[系统设置]\nPORT=b\n");
    QTest::newRow("utf-8 mark kept") << QByteArray("\xEF\xBB\xBF[系统设置]\n存取扇区=0\n") << "存取扇区" << "1"
                                     << QByteArray("\xEF\xBB\xBF[系统设置]\n存取扇区=1\n");
    // The whole file stays GB18030 with CRLF. Only the value bytes change.
    QTest::newRow("gb18030 stays gb18030")
        << gb("[系统设置]\r\n存取扇区=2\r\n卡片密码=87654321\r\n名称=一号梯\r\n") << "存取扇区" << "3"
        << gb("[系统设置]\r\n存取扇区=3\r\n卡片密码=87654321\r\n名称=一号梯\r\n");
    QTest::newRow("gb18030 key added") << gb("[系统设置]\r\n卡片密码=87654321\r\n") << "窗口高度" << "600"
                                       << gb("[系统设置]\r\n卡片密码=87654321\r\n窗口高度=600\r\n");
    // UTF-16LE keeps its mark and its two-byte units. The new value is encoded the same way.
    QTest::newRow("utf-16le stays utf-16le")
        << utf16le("[系统设置]\r\n存取扇区=2\r\n卡片密码=11223344\r\n") << "卡片密码" << "99887766"
        << utf16le("[系统设置]\r\n存取扇区=2\r\n卡片密码=99887766\r\n");
    QTest::newRow("utf-16le key added") << utf16le("[系统设置]\r\n存取扇区=2\r\n") << "窗口宽度" << "1"
                                        << utf16le("[系统设置]\r\n存取扇区=2\r\n窗口宽度=1\r\n");
    QTest::newRow("utf-16be stays utf-16be") << utf16be("[系统设置]\r\n存取扇区=2\r\n") << "窗口宽度" << "1"
                                             << utf16be("[系统设置]\r\n存取扇区=2\r\n窗口宽度=1\r\n");

    // Nothing is added inside or after a cut character: the new line goes before it.
    QTest::newRow("cut file: line added before the cut one") << kCutFile << "窗口宽度" << "887"
        << QByteArray("[系统设置]\n存取扇区=0\n卡片密码=31415926\n窗口宽度=887\n窗口\xe9\xab");
    // The key line is replaced in place. The cut bytes at the end stay exactly as they were.
    QTest::newRow("cut file: key replaced") << kCutFile << "存取扇区" << "4"
        << QByteArray("[系统设置]\n存取扇区=4\n卡片密码=31415926\n窗口\xe9\xab");
    // A section added to a cut file also goes before the cut last line, never after it.
    QTest::newRow("cut file without the section") << QByteArray("a=1\n窗口\xe9\xab") << "存取扇区" << "0"
        << QByteArray("a=1\n[系统设置]\n存取扇区=0\n窗口\xe9\xab");
    // The foreign byte is left as it is, and the new line is appended in UTF-8 at the end of the
    // section.
    QTest::newRow("foreign byte kept, file stays utf-8") << kForeignByteFile << "窗口高度" << "600"
        << QByteArray("; caf\xe9\n[系统设置]\n存取扇区=0\n卡片密码=31415926\n名称=一号梯\n窗口高度=600\n");
    // A key on an undecodable line counts as missing, so its line is left alone. A second 窗口宽度
    // line is added after 存取扇区=0, and reading afterwards gives 887.
    QTest::newRow("a key on an undecodable line is not rewritten")
        << QByteArray("[系统设置]\n窗口宽度=9\xff\n存取扇区=0\n") << "窗口宽度" << "887"
        << QByteArray("[系统设置]\n窗口宽度=9\xff\n存取扇区=0\n窗口宽度=887\n");
    // The GB18030 key lines outweigh the one foreign comment. The new GB18030 line goes before
    // that damaged line, as it does before a cut one.
    QTest::newRow("gb18030 by evidence despite a foreign line")
        << gb("[系统设置]\r\n名称=一号梯\r\n") + "; caf\xe9\r\n" << "窗口高度" << "600"
        << gb("[系统设置]\r\n名称=一号梯\r\n窗口高度=600\r\n") + "; caf\xe9\r\n";
    QTest::newRow("utf-16le stray byte kept, key after it replaced") << kStrayByteFile << "卡片密码" << "27182818"
        << utf16le("[系统设置]\r\n; 备注") + QByteArray(1, '\x7f') +
               le("\r\n存取扇区=0\r\n卡片密码=27182818\r\n");
    // The new line is encoded as UTF-16LE and lands after the last key line, which is also the end
    // of the file.
    QTest::newRow("utf-16le stray byte kept, line added") << kStrayByteFile << "窗口宽度" << "887"
        << kStrayByteFile + le("窗口宽度=887\r\n");
    // The single 0x53 byte after 窗口 is half of a UTF-16 unit, so the last line is cut. The new
    // line is inserted in front of it, and the lone byte stays at the very end.
    QTest::newRow("utf-16le cut last line: line added before it")
        << utf16le("[系统设置]\r\n存取扇区=2\r\n窗口") + QByteArray(1, '\x53') << "窗口宽度" << "1"
        << utf16le("[系统设置]\r\n存取扇区=2\r\n窗口宽度=1\r\n窗口") + QByteArray(1, '\x53');
}

// After write, the file must equal the expected bytes, and the same object must read the new value
// back. This shows the in-memory copy is updated along with the file.
void AppSettingsTest::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    ProgramDir dir;
    if (!before.isNull())
        QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), before));
    AppSettings settings(dir.path());
    settings.write(key, value);
    QCOMPARE(dir.readFile(QStringLiteral("tk_config.ini")), after);
    QCOMPARE(settings.read(key, QStringLiteral("<none>")), value);
}

// Hidden files are listed too, so any leftover temporary from either write would make the list
// longer than the one name.
void AppSettingsTest::writeLeavesNoTempFile()
{
    ProgramDir dir;
    AppSettings settings(dir.path());
    settings.write(QStringLiteral("a"), QStringLiteral("1"));
    settings.write(QStringLiteral("a"), QStringLiteral("2"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("tk_config.ini")});
}

// Which lines a look at the file finds damaged.
void AppSettingsTest::damagedLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QList<int>>("damaged");
    // A missing file is neither existing nor opened. clean() is false for it even though no line
    // is damaged.
    QTest::newRow("missing file") << kNoFile << false << QList<int>();
    QTest::newRow("empty file") << QByteArray("") << true << QList<int>();
    QTest::newRow("clean utf-8") << QByteArray("[系统设置]\n卡片密码=1\n") << true << QList<int>();
    QTest::newRow("clean mixed utf-8 and gb18030") << QByteArray("[系统设置]\n") + gb("名称=一号梯\n")
                                                   << true << QList<int>();
    // Line numbers count from 1. The cut 窗口 line is the fourth line of kCutFile.
    QTest::newRow("cut last character") << kCutFile << true << QList<int>{4};
    QTest::newRow("foreign byte") << kForeignByteFile << true << QList<int>{1};
    QTest::newRow("utf-16le stray byte") << kStrayByteFile << true << QList<int>{2};
    QTest::newRow("utf-16le lone surrogate") << utf16le("[系统设置]\r\n") + QByteArray("\x00\xd8", 2)
                                             << true << QList<int>{2};
    // After a UTF-8 mark, a GB18030 line counts as damaged. Without a mark, the clean mixed row
    // shows the same line as clean.
    QTest::newRow("bad byte after a utf-8 mark")
        << QByteArray("\xEF\xBB\xBF[系统设置]\n") + gb("名称=一号梯\n") << true << QList<int>{2};
}

void AppSettingsTest::damagedLines()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, exists);
    QFETCH(QList<int>, damaged);
    ProgramDir dir;
    if (!file.isNull())
        QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), file));
    // opened is expected to equal exists, because every file these rows write is readable.
    const SettingsFileCheck check = AppSettings(dir.path()).check();
    QCOMPARE(check.exists, exists);
    QCOMPARE(check.opened, exists);
    QCOMPARE(check.damagedLines, damaged);
    QCOMPARE(check.clean(), exists && damaged.isEmpty());
}

// Only what an interrupted write of ours leaves is removed: the file name plus
// six random letters. Words, other lengths, digits and folders stay.
void AppSettingsTest::staleTemporaryFiles()
{
    ProgramDir dir;
    // Six letters alone are not enough to be removed. "backup", "Backup" and "BROKEN" are six
    // letters in lower, capitalised or upper case and stay, while mixed-case names such as
    // "qzXkpa" go.
    const QStringList ours = {"tk_config.ini.LegalI", "tk_config.ini.HRvwMV", "tk_config.ini.qzXkpa"};
    const QStringList others = {"tk_config.ini",        "tk_config.ini.backup", "tk_config.ini.Backup",
                                "tk_config.ini.BROKEN", "tk_config.ini.bak",    "tk_config.ini.aB3dEf",
                                "tk_config.ini.abCdEfg", "tk_config.ini.Ab.Cde", "tk_config.ini.HRvwMV.old",
                                "other.ini.HRvwMV",     "tk_config.ini.QwErTy.txt", "xtk_config.ini.HRvwMV"};
    for (const QString& name : ours + others)
        QVERIFY(dir.writeFile(name, "[系统设置]\n卡片密码=1\n"));
    // A folder whose name fits the pattern must survive: only files are removed.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("tk_config.ini.ZxCvBn")));   // a folder

    // The return value is the number of files removed, three here.
    QCOMPARE(AppSettings(dir.path()).removeStaleTemporaryFiles(), ours.size());
    QStringList expected = others + QStringList{QStringLiteral("tk_config.ini.ZxCvBn")};
    // AllEntries with NoDotAndDotDot lists the folder as well. Both lists are sorted because
    // entryList order is not part of the check.
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    expected.sort();
    left.sort();
    QCOMPARE(left, expected);
}

void AppSettingsTest::readOnlyWritesNothing()
{
    ProgramDir dir;
    const QByteArray before("[系统设置]\n存取扇区=3\n");
    QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), before));
    AppSettings settings(dir.path());
    settings.setReadOnly(true);
    // Neither replacing an existing key nor adding a new one may change a byte of the file once
    // setReadOnly(true) is set.
    settings.write(kKeyAccessSector, QStringLiteral("5"));
    settings.write(kKeyWindowWidth, QStringLiteral("900"));
    QCOMPARE(dir.readFile(QStringLiteral("tk_config.ini")), before);
}

// Files whose lines are in more than one encoding, or in UTF-16 without a
// byte-order mark: what is read, which lines are damaged, and the encoding new
// lines are written in.
void AppSettingsTest::mixedEncodings_data()
{
    using Enc = AppSettings::Encoding;
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");    // "-": missing
    QTest::addColumn<QList<int>>("damaged");
    // newLines is what detectEncoding returns for the whole file: the encoding that new lines
    // would be written in.
    QTest::addColumn<Enc>("newLines");

    const QList<int> none;
    // Six GBK comment lines against three UTF-8 key lines: the key lines decide, so new lines are
    // UTF-8. The GBK lines decode as GB18030 and are not damaged.
    QTest::newRow("utf-8 keys among gbk comments: code") << kGbkComments << "卡片密码" << "31415926" << none
                                                          << Enc::Utf8;
    QTest::newRow("utf-8 keys among gbk comments: text") << kGbkComments << "名称" << "一号梯" << none << Enc::Utf8;
    // This is the reverse mix. Three UTF-8 comments and GBK key lines give GB18030 for new lines.
    QTest::newRow("gbk keys among utf-8 comments")
        << QByteArray("; 说明\n; 第二行\n; 第三行\n") + gb("[系统设置]\r\n存取扇区=2\r\n卡片密码=87654321\r\n")
        << "卡片密码" << "87654321" << none << Enc::Gb18030;
    // UTF-16 without a byte-order mark is recognised in either byte order, and read and detected
    // accordingly.
    QTest::newRow("no mark, utf-16le") << le("[系统设置]\r\n存取扇区=0\r\n卡片密码=31415926\r\n")
                                       << "卡片密码" << "31415926" << none << Enc::Utf16Le;
    QTest::newRow("no mark, utf-16be") << utf16be("[系统设置]\r\n卡片密码=31415926\r\n").mid(2)
                                       << "卡片密码" << "31415926" << none << Enc::Utf16Be;
    QTest::newRow("gb18030 mark") << QByteArray("\x84\x31\x95\x33") + gb("[系统设置]\r\n名称=一号梯\r\n")
                                  << "名称" << "一号梯" << none << Enc::Gb18030;
    // With no other evidence, bytes that are valid UTF-8 decode as UTF-8. The value is those six
    // bytes read as UTF-8, not 一专业.
    QTest::newRow("gbk that is valid utf-8 reads as utf-8 by itself")
        << QByteArray("[系统设置]\n") + kGbValidUtf8 << "name" << QString::fromUtf8(QByteArray("\xd2\xbb\xd7\xa8\xd2\xb5"))
        << none << Enc::Utf8;
    // A 编码 key naming GBK or GB18030, in any letter case, overrides the evidence. The ambiguous
    // line then decodes as GB18030, and new lines are GB18030.
    QTest::newRow("编码 key makes it gbk") << QByteArray("[系统设置]\n编码=GBK\n") + kGbValidUtf8 << "name"
                                          << "一专业" << none << Enc::Gb18030;
    QTest::newRow("编码 key in gbk itself") << gb("[系统设置]\n编码=gb18030\n") + kGbValidUtf8 << "name"
                                           << "一专业" << none << Enc::Gb18030;
    // 编码=UTF-8 makes new lines UTF-8 but leaves the GB18030 line readable and undamaged.
    QTest::newRow("编码 utf-8 keeps gbk lines readable")
        << QByteArray("[系统设置]\n编码=UTF-8\n") + gb("名称=二号梯\n") << "名称" << "二号梯" << none << Enc::Utf8;
    // An unrecognised 编码 value such as big5 is ignored, and the lines alone decide as usual.
    QTest::newRow("unknown 编码 is evidence as usual") << QByteArray("[系统设置]\n编码=big5\n") + kGbValidUtf8
                                                      << "编码" << "big5" << none << Enc::Utf8;
    // NUL bytes that are not UTF-16: a file zeroed by a crash is damaged, not empty.
    QTest::newRow("zeroed file") << QByteArray(64, '\0') << "存取扇区" << "-" << QList<int>{1} << Enc::Utf8;
    QTest::newRow("nul byte in a key line")
        << QByteArray("[系统设置]\n存取扇区=0\n卡片密码=3141") + QByteArray(1, '\0') + QByteArray("5926\n")
        << "卡片密码" << "-" << QList<int>{3} << Enc::Utf8;
}

void AppSettingsTest::mixedEncodings()
{
    using Enc = AppSettings::Encoding;
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(QList<int>, damaged);
    QFETCH(Enc, newLines);
    ProgramDir dir;
    QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), file));
    const AppSettings settings(dir.path());
    QCOMPARE(settings.read(key, QStringLiteral("-")), expected);
    QCOMPARE(settings.check().damagedLines, damaged);
    // detectEncoding is static and works on raw bytes, so it is checked against the row's bytes
    // directly.
    QCOMPARE(AppSettings::detectEncoding(file), newLines);
}

// A replaced line is written in the encoding it was read in; a new line in
// the encoding of the key lines, however many comment lines differ.
void AppSettingsTest::changedLineKeepsItsEncoding()
{
    ProgramDir dir;
    const QByteArray gbLine = gb("备注=一号梯\n");
    QByteArray file = kGbkComments;
    // The GB18030 line is placed just before 名称=, inside the UTF-8 key block that sits among GBK
    // comments.
    file.insert(file.indexOf("名称="), gbLine);
    QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), file));
    AppSettings settings(dir.path());
    // Three keys are written in one call. The GB18030 line is replaced, the UTF-8 line is
    // replaced, and one key is new.
    QVERIFY(settings.write({{QStringLiteral("备注"), QStringLiteral("二号梯")},
                            {QStringLiteral("卡片密码"), QStringLiteral("27182818")},
                            {kKeyWindowWidth, QStringLiteral("887")}}).ok());
    QByteArray expected = file;
    // The replaced line keeps GB18030 even though the file's key lines are UTF-8.
    expected.replace(gbLine, gb("备注=二号梯\n"));
    expected.replace("卡片密码=31415926\n", "卡片密码=27182818\n");
    expected += "窗口宽度=887\n";   // after the section's last line, a comment here
    QCOMPARE(dir.readFile(QStringLiteral("tk_config.ini")), expected);
}

// A write that fails leaves the file as it was, says why and where, and the
// values read are still the file's.
void AppSettingsTest::failedWriteKeepsTheFile()
{
    ProgramDir dir;
    const QByteArray before("[系统设置]\n存取扇区=3\n卡片密码=12345678\n");
    QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), before));
    AppSettings settings(dir.path());
    // The hook makes the coming write fail part way. It is switched off with -1 before any check,
    // so a failing check cannot leave it on for later tests.
    verified_file_testing::failWritesAfter(10);
    const FileStatus status = settings.write({{kKeyAccessSector, QStringLiteral("5")},
                                              {kKeyCampusCode, QStringLiteral("87654321")}});
    verified_file_testing::failWritesAfter(-1);
    QVERIFY(!status.ok());
    // The reason carries the system error text, here out of space.
    QVERIFY2(status.reason.contains(QLatin1String("No space left on device")), qPrintable(status.reason));
    // The error names the file, with native separators.
    QVERIFY(status.error.contains(QDir::toNativeSeparators(settings.filePath())));
    QCOMPARE(dir.readFile(QStringLiteral("tk_config.ini")), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tk_config.ini")});
    // The values in memory stay the file's: 12345678, not the 87654321 that failed to be written.
    QCOMPARE(settings.read(kKeyCampusCode, QString()), QStringLiteral("12345678"));

    // A file that would not change is not written at all.
    verified_file_testing::failWritesAfter(0);
    const FileStatus same = settings.write(kKeyAccessSector, QStringLiteral("3"));
    verified_file_testing::failWritesAfter(-1);
    QVERIFY(same.ok());
}

// The file is read once; a change by someone else shows after reload() or
// after the program's own next write, which keeps that change.
void AppSettingsTest::readOnceUntilOwnWrite()
{
    ProgramDir dir;
    QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), "[系统设置]\n存取扇区=0\n"));
    AppSettings settings(dir.path());
    QCOMPARE(settings.read(kKeyReaderPort, QString()), QString());
    QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), "[系统设置]\n存取扇区=0\n读写器串口=/dev/ttyUSB0\n"));
    // Another program's change is not seen: the file was read once, when the object first read it.
    QCOMPARE(settings.read(kKeyReaderPort, QString()), QString());
    // The program's own write takes in the other program's line and keeps it, so the file gains
    // 窗口宽度 and loses nothing.
    QVERIFY(settings.write(kKeyWindowWidth, QStringLiteral("900")).ok());
    QCOMPARE(settings.read(kKeyReaderPort, QString()), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(dir.readFile(QStringLiteral("tk_config.ini")),
             QByteArray("[系统设置]\n存取扇区=0\n读写器串口=/dev/ttyUSB0\n窗口宽度=900\n"));

    QVERIFY(dir.writeFile(QStringLiteral("tk_config.ini"), "[系统设置]\n读写器串口=COM3\n"));
    // reload() drops what was read before, so the replaced file's COM3 shows.
    settings.reload();
    QCOMPARE(settings.read(kKeyReaderPort, QString()), QStringLiteral("COM3"));
}

// The expected codes fit r1 × 65536 + r2, taken modulo 90000000 and then added to 10000000. For
// 1373 and 15231 that is 89980928 + 15231 = 89996159, which is under the modulus, so the code is
// 99996159.
void AppSettingsTest::campusCodeFromDraws_data()
{
    QTest::addColumn<int>("r1");
    QTest::addColumn<int>("r2");
    QTest::addColumn<QString>("code");
    // Zero draws give 10000000, the smallest code.
    QTest::newRow("zero") << 0 << 0 << "10000000";
    QTest::newRow("low draw only") << 0 << 12345 << "10012345";
    // 32767 × 65536 + 32767 = 2147450879. Modulo 90000000 that leaves 77450879, and adding
    // 10000000 gives 87450879.
    QTest::newRow("both at most") << 32767 << 32767 << "87450879";
    QTest::newRow("just under the modulus") << 1373 << 15231 << "99996159";   // 89996159
    // 90003776 wraps to 3776, giving 10003776.
    QTest::newRow("modulus wraps") << 1373 << 22848 << "10003776";   // 90003776
}

void AppSettingsTest::campusCodeFromDraws()
{
    QFETCH(int, r1);
    QFETCH(int, r2);
    QFETCH(QString, code);
    QCOMPARE(::campusCodeFromDraws(r1, r2), code);
}

void AppSettingsTest::generatedCampusCodesVary()
{
    // Fifty codes must all have eight digits within range, and more than 40 must differ. The draws
    // must stay in 0..32767, the range the row data above uses.
    QSet<QString> codes;
    for (int i = 0; i < 50; ++i) {
        const QString code = generateCampusCode();
        QCOMPARE(code.size(), 8);
        QVERIFY(code.toInt() >= 10000000 && code.toInt() <= 99999999);
        codes.insert(code);
    }
    QVERIFY(codes.size() > 40);
    for (int i = 0; i < 1000; ++i) {
        const int r = drawRandom();
        QVERIFY(r >= 0 && r <= 32767);
    }
}

// The rows follow atoi-like rules: leading blanks and one sign are allowed, digits are read up to
// the first non-digit, and the result is 0 when no digit comes right after the sign. Values beyond
// the int range clamp instead of wrapping.
void AppSettingsTest::textToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "887" << 887;
    QTest::newRow("minus one") << "-1" << -1;
    QTest::newRow("blanks and plus") << " \t+536" << 536;
    QTest::newRow("stops at non-digit") << "12ab3" << 12;
    QTest::newRow("no leading digit") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("sign alone") << "-" << 0;
    QTest::newRow("blank between sign and digit") << "- 5" << 0;
    QTest::newRow("too large") << "99999999999" << INT_MAX;
    QTest::newRow("too small") << "-99999999999" << INT_MIN;
}

void AppSettingsTest::textToInt()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(profileTextToInt(text), value);
}

// Runs without a GUI. The .moc include is needed because the Q_OBJECT class is defined in this
// .cpp.
QTEST_GUILESS_MAIN(AppSettingsTest)
#include "tst_app_settings.moc"
