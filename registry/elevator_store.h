#pragma once
// The elevator register: one SQLite file beside the program, opened afresh for
// every statement; values are always bound, never written into the SQL text.
#include <QString>
#include <QVariant>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

struct ElevatorRecord {
    int id = 0;
    QString lh;    // building
    QString dy;    // unit
    QString dtmc;  // elevator name
    QString dtm;   // elevator code, eight "0"/"1"
    int by = 0;    // sequence number
    QString yxlc;  // valid floors
};

QString listAllSql();
QString findByCodeSql();   // one parameter: the elevator code
QString insertSql();       // parameters lh, dy, dtmc, dtm, by, yxlc
QString updateSql();       // parameters lh, dy, dtmc, dtm, by, yxlc, id
QString deleteSql();       // parameter id

class ElevatorStore {
public:
    explicit ElevatorStore(QString programDir);
    ~ElevatorStore();
    ElevatorStore(const ElevatorStore&) = delete;
    ElevatorStore& operator=(const ElevatorStore&) = delete;

    QString databasePath() const;

    bool runStatement(const QString& sql, const QVariantList& params = {});
    int executeDirect(const QString& sql, const QVariantList& params = {});
    bool nextRow();
    int columnInt(int column) const;
    QString columnText(int column) const;
    void finishQuery();
};
