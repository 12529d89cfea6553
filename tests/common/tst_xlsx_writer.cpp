// The .xlsx writer: cells as a spreadsheet reads them, and a file that appears
// whole or not at all.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "common/xlsx_writer.h"

namespace {

// One part of the zip, or nothing when unzip is missing.
std::optional<QByteArray> zipPart(const QString& file, const QString& part)
{
    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        return std::nullopt;
    QProcess p;
    // "unzip -p" prints the member's bytes to standard output, which is why the part is read back
    // from stdout.
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, part});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput();
}

bool runs(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // This is true only if the program finished within 20 seconds, exited normally and returned 0;
    // a crash or a timeout counts as false.
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class TestXlsxWriter : public QObject {
    Q_OBJECT
private slots:
    // The file and sheet names are not ASCII, so this checks that such names survive both in the
    // path on disk and in workbook.xml.
    void cellsAsWritten()
    {
        // The temporary folder is removed with everything in it when this object goes out of scope
        // at the end of the test.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("电梯.xlsx"));
        {
            XlsxWriter xlsx(path);
            QVERIFY(xlsx.open(QStringLiteral("电梯")));
            QVERIFY(xlsx.writeText(0, 0, QStringView(u"电梯码")));
            QVERIFY(xlsx.writeText(1, 0, QStringView(u"00100000")));
            // This text starts with '=' and holds &, < and >. The checks below expect it as an
            // inline string with those characters escaped, and never as a formula element.
            QVERIFY(xlsx.writeText(1, 1, std::string_view("=1+1 & <x>")));
            QVERIFY(xlsx.writeNumber(1, 2, -5));
            // An empty text cell must still be accepted; the write of row 2 returning true is all
            // that is checked for it.
            QVERIFY(xlsx.writeText(2, 0, QStringView()));
            QVERIFY(xlsx.commit().ok());
        }
        // After commit, only the target file is in the folder, so no temporary file was left
        // beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("电梯.xlsx")});
        // zipPart returns nullopt only when unzip is missing, which skips the test. A failed or
        // timed-out extraction gives an empty array instead, and that fails the contains checks
        // below rather than skipping.
        const std::optional<QByteArray> sheet = zipPart(path, QStringLiteral("xl/worksheets/sheet1.xml"));
        if (!sheet)
            QSKIP("no unzip to look inside the file");
        // Text cells hold their text, leading zeros and formula signs included.
        QVERIFY2(sheet->contains("<t>00100000</t>"), sheet->constData());
        QVERIFY(sheet->contains("t=\"inlineStr\""));
        QVERIFY(!sheet->contains("<f>"));
        QVERIFY(sheet->contains("<t>=1+1 &amp; &lt;x&gt;</t>"));
        QVERIFY(sheet->contains("<v>-5</v>"));
        QVERIFY(sheet->contains("<t>电梯码</t>"));
        // unzip was found above, so this optional is always set here.
        QVERIFY(zipPart(path, QStringLiteral("xl/workbook.xml"))->contains("name=\"电梯\""));
    }

    // A writer never committed, one whose folder is gone, and one that fills
    // the disk: the old file stays as it was and no temporary file is left.
    void failuresLeaveTheTargetAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.xlsx"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        {
            // This writer goes out of scope without commit, so the existing "old" file must stay
            // untouched.
            XlsxWriter dropped(path);
            QVERIFY(dropped.open());
            QVERIFY(dropped.writeText(0, 0, QStringView(u"x")));
        }
        // The folder "gone" is never created, so commit has nowhere to put the file and must fail.
        const QString gone = dir.filePath(QStringLiteral("gone/new.xlsx"));
        XlsxWriter nowhere(gone);
        QVERIFY(nowhere.open());
        QVERIFY(nowhere.writeNumber(0, 0, 1));
        const FileStatus status = nowhere.commit();
        QVERIFY(!status.ok());
        // The error text is the native path, then ": ", then the system's reason, as the next
        // check expects.
        QVERIFY2(status.error.startsWith(QDir::toNativeSeparators(gone) + QStringLiteral(": ")),
                 qPrintable(status.error));
        QVERIFY2(status.error.contains(QStringLiteral("No such file or directory")), qPrintable(status.error));
        // Neither failed writer left a temporary file or folder beside old.xlsx.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("old.xlsx")});

        // Rows past what a spreadsheet opens are refused, not cut off in silence.
        XlsxWriter tooLong(path);
        QVERIFY(tooLong.open());
        // Rows count from zero, so row kMaxRows is one past the last allowed row. The refusal also
        // sticks to the writer: commit fails afterwards even though nothing else went wrong.
        QVERIFY(!tooLong.writeNumber(XlsxWriter::kMaxRows, 0, 1));
        QVERIFY(!tooLong.commit().ok());

#ifdef Q_OS_LINUX
        const QString small = dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        // Mounting tmpfs needs privileges. When it fails, QSKIP ends the test here, and the last
        // check on old.xlsx below is not reached.
        if (!runs(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", small}))
            QSKIP("no small file system could be mounted");
        const QString full = small + QStringLiteral("/full.xlsx");
        QFile existing(full);
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("kept") == 4);
        existing.close();
        XlsxWriter xlsx(full);
        QVERIFY(xlsx.open());
        // Numbers that hardly compress, far more than the disk holds.
        for (quint32 r = 0; r < 20000; ++r)
            QVERIFY(xlsx.writeNumber(r, 0, double(r) * 7919.123457 + 0.5 / (r + 1)));
        // The result, the folder listing and the kept bytes are all read before umount. That way
        // the file system is released before any QVERIFY can return early.
        const FileStatus filled = xlsx.commit();
        const QStringList left = QDir(small).entryList(QDir::Files);
        QFile kept(full);
        const bool readable = kept.open(QIODevice::ReadOnly);
        const QByteArray keptBytes = kept.readAll();
        kept.close();
        runs(QStringLiteral("umount"), {small});
        QVERIFY(!filled.ok());
        QVERIFY2(filled.error.startsWith(QDir::toNativeSeparators(full)), qPrintable(filled.error));
        QVERIFY2(filled.error.contains(QStringLiteral("No space left on device")), qPrintable(filled.error));
        QVERIFY(readable);
        QCOMPARE(keptBytes, QByteArray("kept"));
        QCOMPARE(left, QStringList{QStringLiteral("full.xlsx")});
#endif
        // This is checked last: the tooLong writer also targeted this path but never wrote it.
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("old"));
    }
};

QTEST_APPLESS_MAIN(TestXlsxWriter)
#include "tst_xlsx_writer.moc"
