/*
 * Picks the folder that holds the program's data from the places it is given, then readies that
 * folder. chooseDataFolder tries --data-dir first, then a program folder that already holds the
 * register, then the shared folder, and finally the user's folder. It falls back to the program
 * folder when there is no home. prepareDataFolder then changes the process umask according to the
 * folder kind, so it must run before the program creates any file. Every folder passes through
 * withSlash, so equality checks and appended file names agree.
 */
#include "app/data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "registry/sqlite_register_store.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kRegisterFile = QStringLiteral("kavrolin.db");

// QDir::cleanPath drops a trailing slash, so one is added back; "/a/b/../c/" becomes "/a/c" and
// then "/a/c/". The root "/" is left as it is.
QString withSlash(const QString& folder)
{
    QString cleaned = QDir::cleanPath(folder);
    if (!cleaned.endsWith(QLatin1Char('/')))
        cleaned += QLatin1Char('/');
    return cleaned;
}

// What the process may do in a folder, as the system decides it: the groups of
// this login, root's rights and any access list all count.
bool mayUseFolder(const QString& folder)
{
#ifdef Q_OS_UNIX
    // AT_EACCESS checks the effective ids rather than the real ones. The folder needs read, write
    // and search rights all at once.
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
#else
    return QFileInfo(folder).isWritable();
#endif
}

QString refusalText(const QString& shared, const QString& user)
{
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(shared));
    return QStringLiteral("数据文件夹 %1 只供 %2 组的操作员使用,当前用户无权使用。\n"
                          "请管理员执行 sudo adduser 用户名 %2 把您加入该组,然后重新登录。\n"
                          "若只想使用自己的数据,请用 morvanta --data-dir %3 启动。")
        .arg(folder, sharedFolderGroup(),
             user.isEmpty() ? QStringLiteral("文件夹") : QDir::toNativeSeparators(QDir::cleanPath(user)));
}

enum class NewFiles { System, Group, Private };

// The mode of every file and folder the process creates from now on: SQLite's
// journals copy their database's mode, everything else follows this mask.
void setNewFileMode(NewFiles mode)
{
#ifdef Q_OS_UNIX
    if (mode == NewFiles::System)
        return;
    // umask can only be read by setting it, so it is set to 0 first and then replaced. For Group
    // an old mask of 0022 becomes 0007, so new files get 0660 and folders 0770. For Private it
    // becomes 0077.
    const mode_t old = ::umask(0);
    ::umask(mode == NewFiles::Group ? mode_t((old & ~mode_t(0070)) | 0007) : mode_t(old | 0077));
#else
    Q_UNUSED(mode);
#endif
}

// The user's own folder holds the campus code: nobody else reads it, whatever
// an earlier version or a copy left there.
void makePrivate(const QString& folder)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(folder);
    ::chmod(path.constData(), 0700);
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QByteArray file = QFile::encodeName(entry.absoluteFilePath());
        struct stat st {};
        // lstat keeps symbolic links from being followed. Only files owned by this effective user
        // that have group or other bits set are changed; 0644 becomes 0600.
        if (::lstat(file.constData(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0077))
            ::chmod(file.constData(), st.st_mode & 0700);
    }
#else
    Q_UNUSED(folder);
#endif
}

bool openToGroup(const QString& folder)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    // A chosen folder counts as shared only when it is writable by its group; being readable by
    // the group is not enough.
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && (st.st_mode & S_IWGRP);
#else
    Q_UNUSED(folder);
    return false;
#endif
}

} // namespace

DataFolderChoice chooseDataFolder(const DataFolderPlaces& places)
{
    if (!places.chosen.isEmpty())
        return {DataFolderKind::Chosen, withSlash(QFileInfo(places.chosen).absoluteFilePath()), {}};
    const QString program = withSlash(places.programDir);
    // A register lying beside the executable marks a portable copy, which wins over the shared and
    // user folders.
    if (QFileInfo::exists(program + kRegisterFile))
        return {DataFolderKind::Program, program, {}};
    if (!places.shared.isEmpty() && QFileInfo(places.shared).isDir()) {
        const QString shared = withSlash(places.shared);
        if (mayUseFolder(shared))
            return {DataFolderKind::Shared, shared, {}};
        // The folder stays set even when access is refused, so the caller can still name it next
        // to the refusal text.
        return {DataFolderKind::Refused, shared, refusalText(shared, places.user)};
    }
    // An install without the shared folder is one person's.
    if (places.user.isEmpty())
        return {DataFolderKind::Program, program, {}};
    return {DataFolderKind::User, withSlash(places.user), {}};
}

DataFolderChoice chooseDataFolder(const QString& programDir, const QString& chosen)
{
    return chooseDataFolder({programDir, chosen, sharedFolder(programDir),
                             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)});
}

QString sharedFolder(const QString& programDir)
{
#ifdef Q_OS_UNIX
    return withSlash(programDir + QLatin1Char('/') + QStringLiteral(MORVANTA_SHARED_FROM_BIN));
#else
    Q_UNUSED(programDir);
    return QString();
#endif
}

QString shareFolder(const QString& programDir)
{
    return withSlash(programDir + QLatin1Char('/') + QStringLiteral(MORVANTA_SHARE_FROM_BIN));
}

bool prepareDataFolder(const QString& programDir, const DataFolderChoice& choice)
{
    const QString data = withSlash(choice.folder);
    switch (choice.kind) {
    case DataFolderKind::Refused:
        return false;
    case DataFolderKind::Program:
        // Its register is made by whoever set the folder up.
        return true;
    case DataFolderKind::Shared:
        setNewFileMode(NewFiles::Group);
        break;
    case DataFolderKind::User:
        setNewFileMode(NewFiles::Private);
        if (!QDir().mkpath(data))
            return false;
        makePrivate(data);
        break;
    case DataFolderKind::Chosen:
        // A chosen folder is shared the way its own mode says.
        setNewFileMode(openToGroup(data) ? NewFiles::Group : NewFiles::Private);
        break;
    }
    // When the data folder is the executable's own folder, nothing is created there, for example
    // when --data-dir points at it.
    if (data == withSlash(programDir))
        return true;
    if (!QDir().mkpath(data))
        return false;
    // An existing register is kept as it is; the schema is read only when a new register has to be
    // made.
    if (QFileInfo::exists(data + kRegisterFile))
        return true;
    QFile schema(shareFolder(programDir) + QStringLiteral("schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        return false;
    // The register is created under the umask set above, so its mode and its journals' modes
    // follow the folder kind.
    return createEmptyRegister(data + kRegisterFile, schema.readAll());
}

QString usageGuidePath(const QString& programDir)
{
    const QString beside = withSlash(programDir) + QStringLiteral("usage.html");
    const QString installed = shareFolder(programDir) + QStringLiteral("usage.html");
    // The copy beside the executable wins when present. When neither copy exists, the path beside
    // the executable is returned.
    return QFileInfo::exists(beside) || !QFileInfo::exists(installed) ? beside : installed;
}
