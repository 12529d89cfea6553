#include "app/data_folder.h"

#include <QDir>

QString dataFolder(const QString& programDir)
{
    QString folder = QDir::cleanPath(programDir);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}
