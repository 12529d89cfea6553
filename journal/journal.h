#pragma once
// The issuance journal: journal.db in the data folder, beside the register but
// never the register itself. One record for every card operation that sent a
// clear or a write frame. Failures come back as text, never as exceptions.
#include <QDateTime>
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
// The station name recorded: the host name.
QString journalStation();
// A time as recorded: local time "yyyy-MM-dd HH:mm:ss".
QString journalTime(const QDateTime& at);

struct JournalStatus {
    QString error;   // empty on success
    bool ok() const { return error.isEmpty(); }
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
// open their own connection for the call.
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

    // The last record with the outcome "成功" for the card number. No journal
    // yet is no record, not an error.
    JournalLookup lastSuccess(const QString& cardNumber) const;

    // Writes the records that match the filter (all of them when it is empty),
    // newest first, as CSV: UTF-8 with a byte-order mark, a header row of the
    // column names, CRLF line ends. The file is replaced only once complete.
    JournalExport exportCsv(const QString& filePath, const QString& filter = QString()) const;

private:
    QString path_;
    std::unique_ptr<journal_db::Connection> writer_;
};
