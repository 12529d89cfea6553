#pragma once
// One record of the issuance journal as the program knows it: what was done
// to which card, where and when, and how it ended. Plain values, whatever
// keeps them.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// A nullopt field is one the operation had nothing for.
struct JournalRecord {
    qint64 id = 0;                        // given by the store; append ignores it
    QString at;                           // local time "yyyy-MM-dd HH:mm:ss"
    QString station;                      // the station that made it (journalStation())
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
    std::optional<QString> headerBlock;   // 32 hex digits written, or nothing when not written
    std::optional<QString> slotBlock;
    // The card holder the card was issued to, when one was chosen. The name
    // is kept as it was then: the record is history, whatever becomes of the holder.
    std::optional<qint64> holderId;
    std::optional<QString> holderName;

    // A record of the operation on the card, stamped with the time and this station.
    static JournalRecord stamped(const QString& operation, const QString& cardNumber,
                                 const QDateTime& at = QDateTime::currentDateTime());
};

// The titles of the record's fields, in the order above, as the window shows
// them; the holder's id is not shown, only the name ("持卡人", last, so that
// the columns of older exports keep their places).
const QStringList& journalFieldTitles();

// The outcome of a successful operation.
inline QString journalSuccess() { return QStringLiteral("成功"); }
// The outcome of an operation that has begun on a card and not ended: stored
// before its first frame, so a crash, a kill or a close mid-card leaves it.
inline QString journalUnfinished() { return QStringLiteral("未完成"); }
// The station name recorded: the one set at start, else the host name.
QString journalStation();
// Names this station in every record from now on; empty: the host name again.
// Set once at start, before the first record; any thread may read it.
void setJournalStation(const QString& name);
// A time as recorded: local time "yyyy-MM-dd HH:mm:ss".
QString journalTime(const QDateTime& at);
