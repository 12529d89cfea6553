/*
 * Builds records stamped with the time and this station, and keeps the station name behind a
 * read-write lock so any thread may read it while one sets it. An unset name reads as the host
 * name.
 */
#include "journal/journal_record.h"

#include <QReadWriteLock>
#include <QSysInfo>

JournalRecord JournalRecord::stamped(const QString& operation, const QString& cardNumber,
                                     const QDateTime& at)
{
    // Only the time, station, operation and card number are filled; the optional fields stay
    // nullopt and the outcome empty.
    JournalRecord r;
    r.at = journalTime(at);
    r.station = journalStation();
    r.operation = operation;
    r.cardNumber = cardNumber;
    return r;
}

namespace {
QReadWriteLock stationLock;
QString& stationName()
{
    static QString name;
    return name;
}
} // namespace

QString journalStation()
{
    const QReadLocker lock(&stationLock);
    const QString& name = stationName();
    // A name that setJournalStation trimmed to empty also falls back to the host name, read again
    // at each call.
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

void setJournalStation(const QString& name)
{
    const QWriteLocker lock(&stationLock);
    stationName() = name.trimmed();
}

QString journalTime(const QDateTime& at)
{
    // Converted to local time first, so a UTC time is recorded as the local clock reads.
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

const QStringList& journalFieldTitles()
{
    static const QStringList titles = {
        QStringLiteral("编号"),     QStringLiteral("时间"),   QStringLiteral("工作站"),
        QStringLiteral("操作"),     QStringLiteral("卡号"),   QStringLiteral("扇区"),
        QStringLiteral("乘梯信息"), QStringLiteral("电梯码"), QStringLiteral("电梯"),
        QStringLiteral("端口"),     QStringLiteral("楼层"),   QStringLiteral("乘梯次数"),
        QStringLiteral("乘梯期限"), QStringLiteral("结果"),   QStringLiteral("头数据块"),
        QStringLiteral("乘梯数据块"),
        // The holder's name only: the record is history, not a holder register.
        QStringLiteral("持卡人")};
    return titles;
}
