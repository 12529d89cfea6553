#pragma once
// The elevator register: one SQLite file beside the program, opened afresh for
// every statement; values are always bound, never written into the SQL text.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtGlobal>
#include <optional>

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

// The sequence number as typed: a whole number, optionally negative, or whole
// numbers joined by single minus signs ("12-3" is 9, "1-2-3" is -4). Anything
// else, or a value that does not fit in 64 bits, gives nothing.
std::optional<qint64> sequenceValue(const QString& text);

// An elevator code is eight characters "0"/"1"; "00000000" marks the general
// ride card and is never a registered elevator.
enum class CodeCheck { Valid, Malformed, AllZero };
CodeCheck checkElevatorCode(const QString& code);

// Makes the register file dbPath, empty, by running the schema text. It is
// built under another name and renamed into place, so a failure or a crash
// never leaves a half-made register. False when dbPath exists already or the
// schema does not run.
bool createEmptyRegister(const QString& dbPath, const QByteArray& schemaSql);

// Result of an execution on a missing connection.
constexpr int kNoConnection = -100;

class ElevatorStore {
public:
    explicit ElevatorStore(QString programDir);
    ~ElevatorStore();
    ElevatorStore(const ElevatorStore&) = delete;
    ElevatorStore& operator=(const ElevatorStore&) = delete;

    QString databasePath() const;

    // Opens the file afresh (read-write, never create), then executes
    // statements beginning with "update", "begin;" or "insert" (any case) and
    // prepares everything else as the current query. True exactly when the
    // execution completed OK or a query was prepared.
    bool runStatement(const QString& sql, const QVariantList& params = {});
    // Executes on the current connection without re-opening the file: the
    // SQLite result code, or kNoConnection.
    int executeDirect(const QString& sql, const QVariantList& params = {});
    bool nextRow();
    int columnInt(int column) const;
    QString columnText(int column) const;
    void finishQuery();

private:
    int execute(const QString& sql, const QVariantList& params);
    bool validColumn(int column) const;

    QString programDir_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* query_ = nullptr;
    bool onRow_ = false;
};
