#pragma once
// The holders in list order with the values a search looks at, held in memory
// so that a search as one types reads no file. List order: building, unit and
// room, numbers within them by value ("2" before "10"), then the name.
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <vector>

#include "holders/holder.h"

class HolderIndex {
public:
    // Starts again with no holders; add them in any order, then finish.
    void begin(size_t expected);
    // One holder's values as UTF-8.
    void add(qint64 id, QByteArrayView name, QByteArrayView building, QByteArrayView unit,
             QByteArrayView room, QByteArrayView phone);
    // Puts the holders added in list order.
    void finish();
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

    // The ids of the holders the query finds, in list order: the text anywhere
    // in the name or the phone (letters in any case), or the room it names.
    std::vector<qint64> match(const HolderQuery& query) const;

private:
    // One holder's values in one string, each ended by a separator no typed
    // text holds: building, unit, room, then the folded name and phone, which
    // a search reads as one.
    struct Entry {
        qint64 id = 0;
        QString packed;
        int unitAt = 0, roomAt = 0, nameAt = 0, phoneAt = 0;
        QStringView field(int from, int next) const { return QStringView(packed).mid(from, next - from - 1); }
        QStringView building() const { return field(0, unitAt); }
        QStringView unit() const { return field(unitAt, roomAt); }
        QStringView room() const { return field(roomAt, nameAt); }
        QStringView name() const { return field(nameAt, phoneAt); }
        QStringView searched() const { return QStringView(packed).mid(nameAt); }
    };
    std::vector<Entry> entries_;
};
