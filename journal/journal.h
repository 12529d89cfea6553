#pragma once
// The issuance journal: journal.db in the data folder, beside the register but
// never the register itself. One record for every card operation that sent a
// clear or a write frame. Failures come back as text, never as exceptions.
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace journal_db {
class Connection;
}

// One row of issued_cards; a nullopt field is NULL in the file.
struct JournalRecord {
    qint64 id = 0;                        // given by the journal; append ignores it
    QString at;                           // local time "yyyy-MM-dd HH:mm:ss"
    QString station;                      // host name of the machine
    QString operation;                    // card kind as the window names it, or 清除卡片
    QString cardNumber;                   // 8 hex digits, upper case
    std::optional<int> sector;
    std::optional<int> slot;              // 1 to 3 for ride cards
    std::optional<QString> elevatorCode;  // the code written
    std::optional<QString> elevator;      // "楼号 - 单元 - 电梯名称"
    std::optional<QString> ports;         // "X1,X3,X9"
    std::optional<QString> floors;        // "-1,2,8"
    std::optional<qint64> rideCount;
    std::optional<QString> expiry;        // "yyyy-MM-dd HH:mm"
    QString outcome;                      // "成功" or the failure text shown
    std::optional<QString> headerBlock;   // 32 hex digits written, or NULL when not written
    std::optional<QString> slotBlock;

    // A record of the operation on the card, stamped with the time and this station.
    static JournalRecord stamped(const QString& operation, const QString& cardNumber,
                                 const QDateTime& at = QDateTime::currentDateTime());
};

// The outcome of a successful operation.
inline QString journalSuccess() { return QStringLiteral("成功"); }
// The outcome of an operation that has begun on a card and not ended: stored
// before its first frame, so a crash, a kill or a close mid-card leaves it.
inline QString journalUnfinished() { return QStringLiteral("未完成"); }
// The station name recorded: the host name.
QString journalStation();
// A time as recorded: local time "yyyy-MM-dd HH:mm:ss".
QString journalTime(const QDateTime& at);

struct JournalStatus {
    QString error;   // empty on success
    bool ok() const { return error.isEmpty(); }
};

struct JournalAppended {
    qint64 id = 0;     // the record's id, for complete()
    QString error;     // empty on success
    bool ok() const { return error.isEmpty(); }
};

struct JournalCount {
    qint64 count = 0;
    QString error;     // empty when the journal could be read
};

struct JournalLookup {
    std::optional<JournalRecord> record;   // nothing: no such record
    QString error;                         // empty when the journal could be read
};

struct JournalExport {
    qint64 rows = 0;   // records written
    QString error;     // empty on success
    bool ok() const { return error.isEmpty(); }
};

// The program keeps one Journal: appends share one connection, opened at the
// first append and again whenever the file was moved or a call failed, so a
// journal that became unusable is reported at every call. Reads and exports
// open their own connection for the call. Appends may come from any thread;
// they take turns on the one connection.
class Journal {
public:
    // folder: the data folder (that of kavrolin.db).
    explicit Journal(const QString& folder);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    static QString fileName() { return QStringLiteral("journal.db"); }
    QString path() const { return path_; }

    // Adds the record, creating journal.db from its schema when there is none.
    // The error is SQLite's reason, with the file.
    JournalStatus append(const JournalRecord& record);

    // An operation about to change a card: the record is stored with the
    // outcome journalUnfinished(), whatever record.outcome says, and its id
    // returned. Only once this succeeded may the first frame go out.
    JournalAppended appendPending(const JournalRecord& record);
    // Replaces every field of the record with this id by those of record (its
    // id is ignored): the operation's end, or what is known of it.
    JournalStatus complete(qint64 id, const JournalRecord& record);
    // How many records still say journalUnfinished(). No journal yet is 0.
    JournalCount countUnfinished() const;

    // The last record with the outcome "成功" for the card number. No journal
    // yet is no record, not an error.
    JournalLookup lastSuccess(const QString& cardNumber) const;

    // Writes the records that match the filter (all of them when it is empty),
    // newest first, as CSV: UTF-8 with a byte-order mark, a header row of the
    // column names, CRLF line ends. The file is replaced only once complete.
    JournalExport exportCsv(const QString& filePath, const QString& filter = QString()) const;

private:
    // The writer's connection, opened (again) when needed; null with the error.
    journal_db::Connection* writer(QString& error);
    JournalAppended insert(const JournalRecord& record, const QString& outcome);
    JournalStatus failWrite();

    QString path_;
    QMutex writerLock_;
    std::unique_ptr<journal_db::Connection> writer_;
};
