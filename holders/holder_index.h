#pragma once
// The holders in list order with the values a search looks at, held in memory
// so that a search as one types reads no file. List order: building, unit and
// room, numbers within them by value ("2" before "10"), then the name.
#include <QString>
#include <QStringView>
#include <vector>

#include "holders/holder.h"

// <0, 0 or >0; runs of digits compare by value, then by their text.
int naturalCompare(QStringView a, QStringView b);

class HolderIndex {
public:
    struct Row {
        qint64 id = 0;
        QString name, building, unit, room, phone;
    };

    // Replaces the holders with these, put in list order.
    void reset(std::vector<Row> rows);
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

    // The ids of the holders the query finds, in list order: the text anywhere
    // in the name (letters in any case) or the phone, or the room it names.
    std::vector<qint64> match(const HolderQuery& query) const;

private:
    // One holder's values in one string, each ended by a separator no typed
    // text holds: building, unit, room, then the folded name and the phone,
    // which a search reads as one.
    struct Entry {
        qint64 id = 0;
        QString packed;
        int unitAt = 0, roomAt = 0, nameAt = 0;
        QStringView field(int from, int next) const { return QStringView(packed).mid(from, next - from - 1); }
        QStringView building() const { return field(0, unitAt); }
        QStringView unit() const { return field(unitAt, roomAt); }
        QStringView room() const { return field(roomAt, nameAt); }
        QStringView searched() const { return QStringView(packed).mid(nameAt); }
    };
    std::vector<Entry> entries_;
};
