#pragma once
// Reading and writing the register file behind the program's back, so tests
// can compare the whole table before and after an action.
#include <QString>
#include <QStringList>

// Every row, ordered by id, each as "id|lh|dy|dtmc|dtm|by|yxlc" with SQL quoting,
// so NULL, text and integer values stay apart.
QStringList dumpRegister(const QString& dbPath);
// Runs SQL text on the file; false on any error.
bool execOnFile(const QString& dbPath, const QString& sql);
