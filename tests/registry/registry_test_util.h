#pragma once
// Reading and writing the register file behind the program's back, so tests
// can compare the whole table before and after an action, and hold it locked
// as another program would.
#include <QString>
#include <QStringList>
#include <future>
#include <thread>

// Every row, ordered by id, each as "id|lh|dy|dtmc|dtm|by|yxlc" with SQL quoting,
// so NULL, text and integer values stay apart.
QStringList dumpRegister(const QString& dbPath);
// The file's tables and indexes as created, one "type name: sql" line each.
QStringList schemaOf(const QString& dbPath);
// Runs SQL text on the file; false on any error.
bool execOnFile(const QString& dbPath, const QString& sql);

// Another program's write lock on the register (a backup, a sqlite3 shell in
// a transaction), held for a while on a thread of its own.
class RegisterLock {
public:
    RegisterLock(const QString& dbPath, int holdMs);
    ~RegisterLock();
    bool held() const { return held_; }

private:
    std::promise<bool> locked_;
    std::thread thread_;
    bool held_ = false;
};
