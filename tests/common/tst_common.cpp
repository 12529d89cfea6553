// The verified file writer on real files, and the hex conversion.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "common/hex_text.h"
#include "common/verified_file.h"

namespace {
// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// contents.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Succeeds only when the file opens and every byte is written, so a short write fails the setup
// check.
bool writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
} // namespace

class CommonTest : public QObject {
    Q_OBJECT
private slots:
    void failedWriteKeepsTheTarget_data();
    void failedWriteKeepsTheTarget();
    void replacedFileKeepsItsPermissions();
    void reasonOfAMissingFolder();
    void hex();
};

// Whichever write fails, the old file is there byte for byte and nothing is
// left beside it.
void CommonTest::failedWriteKeepsTheTarget_data()
{
    QTest::addColumn<qint64>("failAfter");
    // The first write's result is unchecked, so both rows share one body. Only the second write
    // must fail, whichever write the hook breaks first.
    QTest::newRow("first write") << qint64(0);
    QTest::newRow("second write") << qint64(5);
}

void CommonTest::failedWriteKeepsTheTarget()
{
    QFETCH(qint64, failAfter);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    QVERIFY(writeRaw(path, "old contents\n"));

    verified_file_testing::failWritesAfter(failAfter);
    VerifiedFileWriter writer(path);
    QVERIFY(writer.open());
    writer.write(QByteArray("12345"));
    QVERIFY(!writer.write(QByteArray("67890")));
    const FileStatus status = writer.commit();
    // The hook is reset before any check, because a failing QVERIFY returns early and would leave
    // writes broken for the tests that follow.
    verified_file_testing::failWritesAfter(-1);

    QVERIFY(!status.ok());
    QCOMPARE(status.reason, QStringLiteral("No space left on device"));
    // The error text is the path with native separators, then ": ", then the same reason text.
    QCOMPARE(status.error, QDir::toNativeSeparators(path) + QStringLiteral(": No space left on device"));
    QCOMPARE(readAll(path), QByteArray("old contents\n"));
    // Hidden is listed so that a leftover dot-named temporary file beside the target would also
    // fail the comparison.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.csv")});
}

// The settings hold the campus code: a file only its owner may read stays so.
void CommonTest::replacedFileKeepsItsPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tk_config.ini"));
    QVERIFY(writeRaw(path, "a=1\n"));
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(QFile::setPermissions(path, owner));
    QVERIFY(writeFileVerified(path, "a=2\n").ok());
    QCOMPARE(readAll(path), QByteArray("a=2\n"));
    // The User flags describe the current user's access rather than the stored mode, so they are
    // masked out and only owner, group and other bits are compared.
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), owner);
}

void CommonTest::reasonOfAMissingFolder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone/out.csv"));
    const FileStatus status = writeFileVerified(path, "x");
    QVERIFY(!status.ok());
    QCOMPARE(status.reason, QStringLiteral("No such file or directory"));
    // Even an error number with no known meaning must produce some text other than "Unknown
    // error".
    QVERIFY(!systemErrorText(9999).contains(QLatin1String("Unknown error")));
}

void CommonTest::hex()
{
    const QByteArray bytes("\x00\x1C\xAB\xFF", 4);
    QCOMPARE(bytesToHex(bytes), QStringLiteral("001CABFF"));
    QCOMPARE(byteToHex(0x0A), QStringLiteral("0A"));
    QCOMPARE(hexToBytes(u"001cabFF"), bytes);
    // "AB" becomes 0xAB and the trailing "C" has no partner, so the result is one byte.
    QCOMPARE(hexToBytes(u"ABC"), QByteArray("\xAB"));   // an odd last digit is ignored
    QCOMPARE(bytesToHex(QByteArray()), QString());
    QVERIFY(isHexText(u"09afAF"));
    for (const char16_t* text : {u"", u"0g", u"-1", u"+1", u"１２", u"٣"})
        QVERIFY2(!isHexText(text), qPrintable(QString::fromUtf16(text)));
}

QTEST_GUILESS_MAIN(CommonTest)
#include "tst_common.moc"
