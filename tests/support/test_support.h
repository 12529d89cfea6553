#pragma once
// A temporary program folder for tests, with the empty register made from the
// same schema file that the set-up uses.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QAbstractItemView;
class MainForm;

class ProgramDir {
public:
    ProgramDir();
    bool isValid() const { return dir_.isValid(); }
    QString path() const;                         // ends with "/"
    QString file(const QString& name) const { return path() + name; }

    bool createRegister() const;                  // kavrolin.db with the empty table
    bool writeFile(const QString& name, const QByteArray& bytes) const;
    QByteArray readFile(const QString& name) const;

private:
    QTemporaryDir dir_;
};

// Runs the schema file on a new or existing database file.
bool createRegisterFile(const QString& dbPath);

// What a table view shows: the number of rows, one row's or one column's texts.
int viewRowCount(const QAbstractItemView* view);
QStringList viewRowTexts(const QAbstractItemView* view, int row);
QStringList viewColumnTexts(const QAbstractItemView* view, int column);

// Waits until the window's register work has been answered (the list loaded,
// an edit stored, an import done) and its boxes shown.
bool waitForRegister(MainForm& form, int timeoutMs = 10000);
