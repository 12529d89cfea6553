// Where the data lives: a folder given on the command line, the program folder
// when it holds a register, the installation's shared folder for its group's
// members (and a refusal for anyone else), the user's own folder otherwise;
// the modes of the files the program makes there; and where the usage guide
// is found.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/data_folder.h"
#include "common/verified_file.h"
#include "journal/journal.h"
#include "registry/sqlite_register_store.h"
#include "tests/support/test_support.h"

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(DataFolderKind)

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
// its share folder, the place of the shared folder, and a home.
struct InstallTree {
    QTemporaryDir root;
    QString bin() const { return root.path() + QStringLiteral("/usr/bin/"); }
    QString share() const { return shareFolder(bin()); }
    QString shared() const { return sharedFolder(bin()); }
    QString userFolder() const { return root.path() + QStringLiteral("/home/.local/share/Morvanta/"); }
    DataFolderPlaces places(const QString& chosen = QString()) const
    {
        return {bin(), chosen, shared(), userFolder()};
    }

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

#ifdef Q_OS_UNIX
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

gid_t groupOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_gid : gid_t(-1);
}

bool setMode(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// For the span of a check, a user whom a folder of mode 0 shuts out: the tests
// themselves, or nobody when they run as root, whom no mode stops.
class Outsider {
public:
    Outsider()
    {
        if (::geteuid() != 0)
            return;
        groups_.resize(::getgroups(0, nullptr));
        groups_.resize(::getgroups(int(groups_.size()), groups_.data()));
        if (::setgroups(0, nullptr) == 0 && ::setegid(65534) == 0)
            ::seteuid(65534);
    }
    ~Outsider()
    {
        if (::geteuid() != 0 && ::seteuid(0) == 0) {
            ::setegid(0);
            ::setgroups(groups_.size(), groups_.data());
        }
    }
    bool ok() const { return ::geteuid() != 0; }

private:
    std::vector<gid_t> groups_;
};
#endif

} // namespace

class DataFolderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void choice_data();
    void choice();
    void userFolderIsAppData();
    void installedLayout();
    void firstStartMakesEmptyRegister();
    void laterStartKeepsRegister();
    void noRegisterWithoutUsableSchema_data();
    void noRegisterWithoutUsableSchema();
    void programFolderNeverGetsRegister();
    void newFilesFollowTheFolder_data();
    void newFilesFollowTheFolder();
    void usageGuide_data();
    void usageGuide();

private:
#ifdef Q_OS_UNIX
    mode_t umask_ = 0;
#endif
};

void DataFolderTest::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
    QVERIFY(!schemaText().isEmpty());
}

// Readying a folder sets the process's mask for new files: every case starts
// from the one the tests were started with.
void DataFolderTest::init()
{
#ifdef Q_OS_UNIX
    umask_ = ::umask(022);
    ::umask(umask_);
#endif
}

void DataFolderTest::cleanup()
{
#ifdef Q_OS_UNIX
    ::umask(umask_);
#endif
}

void DataFolderTest::choice_data()
{
    QTest::addColumn<bool>("registerBeside");
    QTest::addColumn<QString>("shared");     // "none", "open" or "closed" to this user
    QTest::addColumn<QString>("chosen");     // --data-dir: "", "absolute" or "relative"
    QTest::addColumn<bool>("home");
    QTest::addColumn<DataFolderKind>("kind");
    QTest::addColumn<QString>("folder");     // "program", "shared", "user" or "chosen"

    using K = DataFolderKind;
    QTest::newRow("portable: register beside") << true << "none" << "" << true << K::Program << "program";
    QTest::newRow("portable beats the shared folder") << true << "open" << "" << true << K::Program << "program";
    QTest::newRow("installed: the shared folder") << false << "open" << "" << true << K::Shared << "shared";
    QTest::newRow("no shared folder: the user's own") << false << "none" << "" << true << K::User << "user";
    QTest::newRow("no shared folder, no home: program folder") << false << "none" << "" << false << K::Program << "program";
    QTest::newRow("--data-dir beats the portable folder") << true << "open" << "absolute" << true << K::Chosen << "chosen";
    QTest::newRow("--data-dir relative to the working folder") << false << "open" << "relative" << true << K::Chosen << "chosen";
#ifdef Q_OS_UNIX
    QTest::newRow("outsider: refused") << false << "closed" << "" << true << K::Refused << "shared";
    QTest::newRow("outsider with --data-dir") << false << "closed" << "absolute" << true << K::Chosen << "chosen";
#endif
}

void DataFolderTest::choice()
{
    QFETCH(bool, registerBeside);
    QFETCH(QString, shared);
    QFETCH(QString, chosen);
    QFETCH(bool, home);
    QFETCH(DataFolderKind, kind);
    QFETCH(QString, folder);

    InstallTree tree;
    if (registerBeside)
        QVERIFY(createRegisterFile(tree.bin() + "kavrolin.db"));
    if (shared != QLatin1String("none"))
        QVERIFY(QDir().mkpath(tree.shared()));
    QString chosenPath;
    QString chosenExpected;
    if (chosen == QLatin1String("absolute")) {
        chosenPath = tree.root.path() + QStringLiteral("/own data");
        chosenExpected = chosenPath + QLatin1Char('/');
    } else if (chosen == QLatin1String("relative")) {
        chosenPath = QStringLiteral("some/data");
        chosenExpected = QDir::current().absoluteFilePath(chosenPath) + QLatin1Char('/');
    }
    DataFolderPlaces places = tree.places(chosenPath);
    if (!home)
        places.user.clear();

    DataFolderChoice result;
#ifdef Q_OS_UNIX
    if (shared == QLatin1String("closed")) {
        // The outsider must reach the folder to be told about it.
        QVERIFY(setMode(tree.root.path(), 0755));
        QVERIFY(setMode(tree.shared(), 0));
        Outsider outsider;
        QVERIFY(outsider.ok());
        result = chooseDataFolder(places);
    } else
#endif
    {
        result = chooseDataFolder(places);
    }

    const QHash<QString, QString> folders = {{"program", tree.bin()},
                                             {"shared", tree.shared()},
                                             {"user", tree.userFolder()},
                                             {"chosen", chosenExpected}};
    QCOMPARE(result.kind, kind);
    QCOMPARE(result.folder, folders.value(folder));
    if (kind == DataFolderKind::Refused) {
        // The box names the folder, the group and the way to one's own data.
        QVERIFY2(result.refusal.contains(QDir::cleanPath(tree.shared())), qPrintable(result.refusal));
        QVERIFY(result.refusal.contains(QStringLiteral("sudo adduser 用户名 morvanta")));
        QVERIFY(result.refusal.contains(QStringLiteral("重新登录")));
        QVERIFY(result.refusal.contains(QStringLiteral("--data-dir ") + QDir::cleanPath(tree.userFolder())));
        QVERIFY(!prepareDataFolder(tree.bin(), result));
        QVERIFY(!QFileInfo::exists(tree.userFolder()));
    } else {
        QVERIFY(result.refusal.isEmpty());
    }
}

void DataFolderTest::userFolderIsAppData()
{
    QTemporaryDir xdg;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
    ProgramDir program;
    const DataFolderChoice choice = chooseDataFolder(program.path());
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
    // The test program's folder has no shared folder beside it.
    QCOMPARE(choice.kind, DataFolderKind::User);
    QCOMPARE(choice.folder, appData + QLatin1Char('/'));
#ifdef Q_OS_LINUX
    QCOMPARE(appData, xdg.path() + QStringLiteral("/Morvanta"));   // ~/.local/share/Morvanta
#endif
}

void DataFolderTest::installedLayout()
{
    // The package puts the executables in /usr/bin, the shipped files in
    // /usr/share/morvanta and the operators' folder at /var/lib/morvanta.
    QCOMPARE(shareFolder(QStringLiteral("/scratch/usr/bin")), QStringLiteral("/scratch/usr/share/morvanta/"));
    QCOMPARE(shareFolder(QStringLiteral("/scratch/usr/bin/")), QStringLiteral("/scratch/usr/share/morvanta/"));
#ifdef Q_OS_UNIX
    QCOMPARE(sharedFolder(QStringLiteral("/usr/bin")), QStringLiteral("/var/lib/morvanta/"));
    QCOMPARE(sharedFolder(QStringLiteral("/scratch/usr/bin/")), QStringLiteral("/scratch/var/lib/morvanta/"));
#else
    QVERIFY(sharedFolder(QStringLiteral("C:/Morvanta")).isEmpty());
#endif
}

void DataFolderTest::firstStartMakesEmptyRegister()
{
    InstallTree tree;
    QVERIFY(tree.installSchema(schemaText()));
    const DataFolderChoice choice = chooseDataFolder(tree.places());
    QCOMPARE(choice.folder, tree.userFolder());
    QVERIFY(!QFileInfo::exists(choice.folder));

    QVERIFY(prepareDataFolder(tree.bin(), choice));
    QCOMPARE(registerRows(choice.folder), 0);
    QCOMPARE(QDir(choice.folder).entryList(QDir::Files), QStringList{QStringLiteral("kavrolin.db")});
    QVERIFY(tree.programFiles().isEmpty());
    // The register is in the user's folder, so the program folder stays the installed one.
    QCOMPARE(chooseDataFolder(tree.places()).folder, tree.userFolder());
}

void DataFolderTest::laterStartKeepsRegister()
{
    InstallTree tree;
    QVERIFY(tree.installSchema(schemaText()));
    QVERIFY(QDir().mkpath(tree.shared()));
    const DataFolderChoice choice = chooseDataFolder(tree.places());
    QCOMPARE(choice.kind, DataFolderKind::Shared);
    QVERIFY(prepareDataFolder(tree.bin(), choice));
    {
        SqliteRegisterStore store(tree.shared() + QStringLiteral("kavrolin.db"));
        QVERIFY(store.add({0, "1号楼", "1单元", "东梯", "00000001", 1, QString(32, '1')}).ok());
    }
    QVERIFY(prepareDataFolder(tree.bin(), chooseDataFolder(tree.places())));
    QCOMPARE(registerRows(tree.shared()), 1);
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

    const DataFolderChoice choice = chooseDataFolder(tree.places());
    QVERIFY(!prepareDataFolder(tree.bin(), choice));
    // Nothing half-made stays behind, so the next start tries again.
    QVERIFY(QFileInfo(tree.userFolder()).isDir());
    QVERIFY(QDir(tree.userFolder()).isEmpty());

    QVERIFY(tree.installSchema(schemaText()));
    QVERIFY(prepareDataFolder(tree.bin(), choice));
    QCOMPARE(registerRows(tree.userFolder()), 0);
}

void DataFolderTest::programFolderNeverGetsRegister()
{
    // With no home to hold a user folder the data stays beside the program,
    // where the register is made by whoever set the folder up, never here.
    InstallTree tree;
    QVERIFY(tree.installSchema(schemaText()));
    DataFolderPlaces places = tree.places();
    places.user.clear();
    const DataFolderChoice choice = chooseDataFolder(places);
    QCOMPARE(choice.folder, tree.bin());
    QVERIFY(prepareDataFolder(tree.bin(), choice));
    QVERIFY(tree.programFiles().isEmpty());
}

void DataFolderTest::newFilesFollowTheFolder_data()
{
    QTest::addColumn<QString>("where");      // "user", "shared" or "chosen"
    QTest::addColumn<int>("folderBefore");   // -1: not there yet
    QTest::addColumn<int>("folderAfter");
    QTest::addColumn<int>("fileMode");

    QTest::newRow("user's own, new") << "user" << -1 << 0700 << 0600;
    // An earlier version left the folder and its files open to everyone.
    QTest::newRow("user's own, left open") << "user" << 0755 << 0700 << 0600;
    QTest::newRow("shared") << "shared" << 02770 << 02770 << 0660;
    QTest::newRow("chosen, open to its group") << "chosen" << 02770 << 02770 << 0660;
    QTest::newRow("chosen, private") << "chosen" << 0700 << 0700 << 0600;
    QTest::newRow("chosen, new") << "chosen" << -1 << 0700 << 0600;
}

// The settings, the register and the journal are made by three different
// writers; each file gets the folder's sharing, whatever the umask the
// program was started with.
void DataFolderTest::newFilesFollowTheFolder()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes are a Unix matter");
#else
    QFETCH(QString, where);
    QFETCH(int, folderBefore);
    QFETCH(int, folderAfter);
    QFETCH(int, fileMode);

    InstallTree tree;
    QVERIFY(tree.installSchema(schemaText()));
    const QString chosen = tree.root.path() + QStringLiteral("/chosen/");
    const QString folder = where == QLatin1String("user") ? tree.userFolder()
                           : where == QLatin1String("shared") ? tree.shared() : chosen;
    const QString oldFile = folder + QStringLiteral("导入.csv");
    if (folderBefore >= 0) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(setMode(folder, folderBefore));
        QVERIFY(writeFile(oldFile, "1,3栋,1单元,东梯,10000000,1\r\n"));
        QVERIFY(setMode(oldFile, 0644));
    }
    // A folder's group passes to the files made in it (setgid).
    const gid_t group = ::getuid() == 0 ? gid_t(65534) : ::getgid();
    if (folderBefore >= 0 && ::getuid() == 0)
        QVERIFY(::chown(QFile::encodeName(folder).constData(), uid_t(-1), group) == 0);
    ::umask(0022);   // what a login usually has

    const DataFolderChoice choice =
        chooseDataFolder(tree.places(where == QLatin1String("chosen") ? chosen : QString()));
    QCOMPARE(choice.folder, folder);
    QVERIFY(prepareDataFolder(tree.bin(), choice));
    QVERIFY(writeFileVerified(folder + "tk_config.ini", "[系统设置]\n存取扇区=0\n卡片密码=12345678\n").ok());
    {
        Journal journal(folder);
        JournalRecord record = JournalRecord::stamped(QStringLiteral("清除卡片"), QStringLiteral("01020304"));
        record.outcome = journalSuccess();
        QVERIFY(journal.append(record).ok());
    }

    QCOMPARE(modeOf(folder), folderAfter);
    for (const char* name : {"kavrolin.db", "tk_config.ini", "journal.db"}) {
        const QString file = folder + QLatin1String(name);
        QVERIFY2(modeOf(file) == fileMode,
                 qPrintable(QStringLiteral("%1: %2").arg(file).arg(modeOf(file), 0, 8)));
        if (folderAfter & S_ISGID)
            QCOMPARE(groupOf(file), group);
    }
    if (folderBefore >= 0) {
        // The user's own folder is closed to others whatever an earlier
        // version left; other folders keep their files as they are.
        QCOMPARE(modeOf(oldFile), where == QLatin1String("user") ? 0600 : 0644);
    }
    QCOMPARE(registerRows(folder), 0);
    QVERIFY(Journal(folder).lastSuccess(QStringLiteral("01020304")).record.has_value());
#endif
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
