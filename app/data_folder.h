#pragma once
// The folder that holds the settings, the register, the import file and the journal.
#include <QString>

// The data folder for a program whose executable lies in programDir; the
// result ends with "/".
QString dataFolder(const QString& programDir);
