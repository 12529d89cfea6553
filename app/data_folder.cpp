#include "app/data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "registry/sqlite_register_store.h"

namespace {

const QString kRegisterFile = QStringLiteral("kavrolin.db");

QString withSlash(const QString& folder)
{
    QString cleaned = QDir::cleanPath(folder);
    if (!cleaned.endsWith(QLatin1Char('/')))
        cleaned += QLatin1Char('/');
    return cleaned;
}

} // namespace

QString dataFolder(const QString& programDir)
{
    return dataFolder(programDir, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString dataFolder(const QString& programDir, const QString& userFolder)
{
    const QString program = withSlash(programDir);
    if (QFileInfo::exists(program + kRegisterFile) || userFolder.isEmpty())
        return program;
    return withSlash(userFolder);
}

QString shareFolder(const QString& programDir)
{
    return withSlash(programDir + QLatin1Char('/') + QStringLiteral(MORVANTA_SHARE_FROM_BIN));
}

bool prepareDataFolder(const QString& programDir, const QString& folder)
{
    const QString data = withSlash(folder);
    if (data == withSlash(programDir))
        return true;
    if (!QDir().mkpath(data))
        return false;
    if (QFileInfo::exists(data + kRegisterFile))
        return true;
    QFile schema(shareFolder(programDir) + QStringLiteral("schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        return false;
    return createEmptyRegister(data + kRegisterFile, schema.readAll());
}

QString usageGuidePath(const QString& programDir)
{
    const QString beside = withSlash(programDir) + QStringLiteral("usage.html");
    const QString installed = shareFolder(programDir) + QStringLiteral("usage.html");
    return QFileInfo::exists(beside) || !QFileInfo::exists(installed) ? beside : installed;
}
