#pragma once
// Where the program's files lie. A portable program folder (a kavrolin.db beside
// the executable) keeps everything beside the executable. An installed program
// keeps the settings, the register, the import file and the journal in the
// user's own folder, and finds the files it ships (usage guide, register
// schema) in its share folder.
#include <QString>

// The data folder for a program whose executable lies in programDir: that
// folder when a kavrolin.db lies there, otherwise the user's application data
// folder. The result ends with "/".
QString dataFolder(const QString& programDir);
// The same rule with the user's folder given; an empty userFolder (no home to
// put it in) leaves the data in programDir.
QString dataFolder(const QString& programDir, const QString& userFolder);

// The folder an installed program's shipped files lie in, found from the
// executable's folder so that a copy of the install tree works too; ends with "/".
QString shareFolder(const QString& programDir);

// Readies the data folder before the window opens. The program folder is left
// as it is (its register is made by whoever set the folder up). Any other
// folder is created when missing, and gets an empty register made from the
// installed schema when it has none. False when that could not be done.
bool prepareDataFolder(const QString& programDir, const QString& folder);

// The usage guide: beside the executable when it lies there, otherwise the
// installed one.
QString usageGuidePath(const QString& programDir);
