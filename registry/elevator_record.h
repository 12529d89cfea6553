#pragma once
// The elevator register: one SQLite file beside the program, opened afresh for
// every statement; values are always bound, never written into the SQL text.
#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <QString>
#include <QVariant>
#include <QList>
#include <QVariantList>
#include <QtGlobal>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

struct ElevatorRecord {
    qint64 id = 0;
    QString lh;    // building
    QString dy;    // unit
    QString dtmc;  // elevator name
    QString dtm;   // elevator code, eight "0"/"1"
    qint64 by = 0; // sequence number
    QString yxlc;  // valid floors
};

QString listAllSql();
QString findByCodeSql();   // one parameter: the elevator code
QString insertSql();       // parameters lh, dy, dtmc, dtm, by, yxlc
QString updateSql();       // parameters lh, dy, dtmc, dtm, by, yxlc, id
QString deleteSql();       // parameter id
QString findByIdSql();     // parameter id
// Every row in the order of the file, for readers that put the rows in
// sequence order themselves or need no order.
QString scanAllSql();

// The sequence number as typed: a whole number, optionally negative, or whole
// numbers joined by single minus signs ("12-3" is 9, "1-2-3" is -4). Anything
// else, or a value that does not fit in 64 bits, gives nothing.
std::optional<qint64> sequenceValue(QStringView text);

// An elevator code is eight characters "0"/"1"; "00000000" marks the general
// ride card and is never a registered elevator.
enum class CodeCheck { Valid, Malformed, AllZero };
CodeCheck checkElevatorCode(QStringView code);

// Makes the register file dbPath, empty, by running the schema text. It is
// built under another name and renamed into place, so a failure or a crash
// never leaves a half-made register. False when dbPath exists already or the
// schema does not run.
bool createEmptyRegister(const QString& dbPath, const QByteArray& schemaSql);

// A text goes into the register as UTF-8 and must come back exactly as given:
// a lone surrogate has no UTF-8 form, so such a text is refused.
bool isStorableText(QStringView text);
// UTF-8 from the register as text; a leading U+FEFF is kept, not taken for a mark.
QString textFromUtf8(QByteArrayView utf8);

// Result of an execution on a missing connection.
constexpr int kNoConnection = -100;
// How long a statement waits for another program's lock on the file.
constexpr int kBusyTimeoutMs = 3000;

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
    // open succeeded and the execution completed OK or a query was prepared:
    // a statement never runs on the connection to a file that has gone.
    bool runStatement(const QString& sql, const QVariantList& params = {});
    // Opens the file afresh and executes the statement to its end, whatever
    // its kind (DELETE included). True when it completed OK.
    bool runWrite(const QString& sql, const QVariantList& params = {});
    // Executes on the current connection without re-opening the file: the
    // SQLite result code, or kNoConnection.
    int executeDirect(const QString& sql, const QVariantList& params = {});
    // Inserts the elevators (their ids unused) on the current connection, as
    // insertSql does one by one, inside the caller's transaction: many to a
    // statement, each statement text prepared once. Stops at the first
    // failure: the SQLite result code, or kNoConnection.
    int insertElevators(const QList<ElevatorRecord>& elevators);
    bool nextRow();
    // The last nextRow stopped on an error, not at the end of the rows.
    bool queryFailed() const { return queryFailed_; }
    int columnInt(int column) const;
    qint64 columnInt64(int column) const;
    // SQLite's fundamental type of the column (SQLITE_INTEGER, SQLITE_TEXT, ...);
    // SQLITE_NULL when there is no row.
    int columnType(int column) const;
    QString columnText(int column) const;
    // The column's UTF-8 bytes, valid until the next nextRow or finishQuery.
    QByteArrayView columnUtf8(int column) const;
    void finishQuery();
    // The id the last successful insert on the current connection was given.
    qint64 lastInsertId() const;

    // SQLite's reason for the last failure (sqlite3_errmsg), or ours when the
    // statement never reached SQLite.
    QString lastError() const { return lastError_; }

private:
    bool openFresh();
    int execute(const QString& sql, const QVariantList& params);
    bool validColumn(int column) const;
    void noteError(int rc);

    QString programDir_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* query_ = nullptr;
    int queryColumns_ = 0;
    bool onRow_ = false;
    bool queryFailed_ = false;
    QString lastError_;
};
