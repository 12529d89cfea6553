#pragma once
// Where the program's files lie. The settings, the register, the import file
// and the journal share one data folder, chosen in this order:
//  1. the folder given by --data-dir, whatever it is;
//  2. the program's own folder when a kavrolin.db lies there (a portable copy);
//  3. the installation's shared folder (/var/lib/morvanta for the package),
//     when it exists: one campus code and one register for every operator of
//     the machine. An operator is a member of its group; anyone else is
//     refused, with a text that names the folder and the group;
//  4. otherwise (an install without that folder) the user's own folder.
// The shipped files (usage guide, register schema) lie in the share folder.
#include <QString>

// The group of the shared folder's operators.
inline QString sharedFolderGroup() { return QStringLiteral("morvanta"); }

enum class DataFolderKind {
    Chosen,    // given by --data-dir
    Program,   // beside the executable
    Shared,    // the installation's shared folder
    User,      // the user's own folder
    Refused,   // the shared folder exists but this user may not use it
};

struct DataFolderChoice {
    DataFolderKind kind = DataFolderKind::Refused;
    QString folder;    // ends with "/"; for Refused the shared folder
    QString refusal;   // Refused: what to tell the user
};

// The places the choice is made from.
struct DataFolderPlaces {
    QString programDir;   // the executable's folder
    QString chosen;       // --data-dir; empty when not given
    QString shared;       // the shared folder; empty where there is none
    QString user;         // the user's own folder; empty when there is no home
};

DataFolderChoice chooseDataFolder(const DataFolderPlaces& places);
// The same rule with this machine's places for the executable in programDir.
DataFolderChoice chooseDataFolder(const QString& programDir, const QString& chosen = QString());

// The installation's shared folder, found from the executable's folder so that
// an install tree under another root has its own: <root>/var/lib/morvanta for
// <root>/usr/bin. Empty on systems without one (Windows). Ends with "/".
QString sharedFolder(const QString& programDir);

// The folder an installed program's shipped files lie in, found from the
// executable's folder so that a copy of the install tree works too; ends with "/".
QString shareFolder(const QString& programDir);

// Readies the chosen data folder before the window opens, and sets the modes
// the program's new files get: in the shared folder (or a chosen folder open
// to its group) readable and writable by the group, in the user's own folder
// (or a chosen private one) by the user alone; the program folder keeps the
// system's. The user's own folder is made 0700 and its files 0600. A missing
// folder is created; one that is not the program folder gets an empty register
// made from the installed schema when it has none. False when that failed.
bool prepareDataFolder(const QString& programDir, const DataFolderChoice& choice);

// The usage guide: beside the executable when it lies there, otherwise the
// installed one.
QString usageGuidePath(const QString& programDir);
