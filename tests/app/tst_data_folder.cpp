// Where the data lives: the program folder when it holds a register, the
// user's own folder otherwise, made ready at the first start from the schema
// an installed program ships; and where the usage guide is found.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/data_folder.h"
#include "registry/sqlite_register_store.h"
#include "tests/support/test_support.h"

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray schemaText()
{
    QFile f(QStringLiteral(MORVANTA_SCHEMA_SQL));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An install tree under a temporary root: <root>/usr/bin for the executable,
// its share folder, and a home with no data folder yet.
struct InstallTree {
    QTemporaryDir root;
    QString bin() const { return root.path() + QStringLiteral("/usr/bin/"); }
    QString share() const { return shareFolder(bin()); }
    QString userFolder() const { return root.path() + QStringLiteral("/home/.local/share/Morvanta/"); }

    InstallTree() { QDir().mkpath(bin()); }
    bool installSchema(const QByteArray& text) const { return writeFile(share() + "schema.sql", text); }
    QStringList programFiles() const { return QDir(bin()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
};

// The rows of the register, or -1 when it cannot be listed.
int registerRows(const QString& folder)
{
    const auto all = SqliteRegisterStore(folder + QStringLiteral("kavrolin.db")).allElevators();
    return all.ok() ? int(all.value.size()) : -1;
}

} // namespace

class DataFolderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void choice_data();
    void choice();
    void userFolderIsAppData();
    void installedLayout();
    void firstStartMakesEmptyRegister();
    void laterStartKeepsRegister();
    void noRegisterWithoutUsableSchema_data();
    void noRegisterWithoutUsableSchema();
    void programFolderNeverGetsRegister();
    void usageGuide_data();
    void usageGuide();
};

void DataFolderTest::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
    QVERIFY(!schemaText().isEmpty());
}

void DataFolderTest::choice_data()
{
    QTest::addColumn<bool>("registerBeside");
    QTest::addColumn<bool>("userFolderKnown");
    QTest::addColumn<bool>("slashAfterProgramDir");
    QTest::addColumn<bool>("expectProgramDir");

    QTest::newRow("register beside: portable folder") << true << true << false << true;
    QTest::newRow("register beside, trailing slash") << true << true << true << true;
    QTest::newRow("no register beside: user folder") << false << true << false << false;
    QTest::newRow("no register, no home: program folder") << false << false << true << true;
}

void DataFolderTest::choice()
{
    QFETCH(bool, registerBeside);
    QFETCH(bool, userFolderKnown);
    QFETCH(bool, slashAfterProgramDir);
    QFETCH(bool, expectProgramDir);

    ProgramDir program;
    QTemporaryDir user;
    if (registerBeside)
        QVERIFY(program.createRegister());
    QString programDir = program.path();
    if (!slashAfterProgramDir)
        programDir.chop(1);

    const QString folder = dataFolder(programDir, userFolderKnown ? user.path() : QString());
    QCOMPARE(folder, expectProgramDir ? program.path() : user.path() + QLatin1Char('/'));
}

void DataFolderTest::userFolderIsAppData()
{
    QTemporaryDir xdg;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
    ProgramDir program;
    const QString folder = dataFolder(program.path());
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
    QCOMPARE(folder, appData + QLatin1Char('/'));
#ifdef Q_OS_LINUX
    QCOMPARE(appData, xdg.path() + QStringLiteral("/Morvanta"));   // ~/.local/share/Morvanta
#endif
}

void DataFolderTest::installedLayout()
{
    // The package puts the executables in /usr/bin and the shipped files in /usr/share/morvanta.
    QCOMPARE(shareFolder(QStringLiteral("/scratch/usr/bin")), QStringLiteral("/scratch/usr/share/morvanta/"));
    QCOMPARE(shareFolder(QStringLiteral("/scratch/usr/bin/")), QStringLiteral("/scratch/usr/share/morvanta/"));
}

void DataFolderTest::firstStartMakesEmptyRegister()
{
    InstallTree tree;
    QVERIFY(tree.installSchema(schemaText()));
    const QString folder = dataFolder(tree.bin(), tree.userFolder());
    QCOMPARE(folder, tree.userFolder());
    QVERIFY(!QFileInfo::exists(folder));

    QVERIFY(prepareDataFolder(tree.bin(), folder));
    QCOMPARE(registerRows(folder), 0);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("kavrolin.db")});
    QVERIFY(tree.programFiles().isEmpty());
    // The register is in the user's folder, so the program folder stays the installed one.
    QCOMPARE(dataFolder(tree.bin(), tree.userFolder()), tree.userFolder());
}

void DataFolderTest::laterStartKeepsRegister()
{
    InstallTree tree;
    QVERIFY(tree.installSchema(schemaText()));
    QVERIFY(prepareDataFolder(tree.bin(), tree.userFolder()));
    {
        SqliteRegisterStore store(tree.userFolder() + QStringLiteral("kavrolin.db"));
        QVERIFY(store.add({0, "1号楼", "1单元", "东梯", "00000001", 1, QString(32, '1')}).ok());
    }
    QVERIFY(prepareDataFolder(tree.bin(), tree.userFolder()));
    QCOMPARE(registerRows(tree.userFolder()), 1);
}

void DataFolderTest::noRegisterWithoutUsableSchema_data()
{
    QTest::addColumn<QByteArray>("schema");   // null: not installed
    QTest::newRow("not installed") << QByteArray();
    QTest::newRow("empty file") << QByteArray("");
    QTest::newRow("not SQL") << QByteArray("<html>usage</html>");
    QTest::newRow("no register table") << QByteArray("CREATE TABLE other (x INTEGER);");
}

void DataFolderTest::noRegisterWithoutUsableSchema()
{
    QFETCH(QByteArray, schema);
    InstallTree tree;
    if (!schema.isNull())
        QVERIFY(tree.installSchema(schema));

    QVERIFY(!prepareDataFolder(tree.bin(), tree.userFolder()));
    // Nothing half-made stays behind, so the next start tries again.
    QVERIFY(QFileInfo(tree.userFolder()).isDir());
    QVERIFY(QDir(tree.userFolder()).isEmpty());

    QVERIFY(tree.installSchema(schemaText()));
    QVERIFY(prepareDataFolder(tree.bin(), tree.userFolder()));
    QCOMPARE(registerRows(tree.userFolder()), 0);
}

void DataFolderTest::programFolderNeverGetsRegister()
{
    // With no home to hold a user folder the data stays beside the program,
    // where the register is made by whoever set the folder up, never here.
    InstallTree tree;
    QVERIFY(tree.installSchema(schemaText()));
    const QString folder = dataFolder(tree.bin(), QString());
    QCOMPARE(folder, tree.bin());
    QVERIFY(prepareDataFolder(tree.bin(), folder));
    QVERIFY(tree.programFiles().isEmpty());
}

void DataFolderTest::usageGuide_data()
{
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("expected");   // "bin" or "share"

    QTest::newRow("portable folder") << true << false << "bin";
    QTest::newRow("installed") << false << true << "share";
    QTest::newRow("both: the one beside") << true << true << "bin";
    QTest::newRow("neither: named beside") << false << false << "bin";
}

void DataFolderTest::usageGuide()
{
    QFETCH(bool, beside);
    QFETCH(bool, installed);
    QFETCH(QString, expected);
    InstallTree tree;
    if (beside)
        QVERIFY(writeFile(tree.bin() + "usage.html", "<html></html>"));
    if (installed)
        QVERIFY(writeFile(tree.share() + "usage.html", "<html></html>"));

    const QString folder = expected == QLatin1String("bin") ? tree.bin() : tree.share();
    QCOMPARE(usageGuidePath(tree.bin()), folder + QStringLiteral("usage.html"));
}

QTEST_GUILESS_MAIN(DataFolderTest)
#include "tst_data_folder.moc"
