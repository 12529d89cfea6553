#include "holders/holder_index.h"

#include <algorithm>

namespace {

constexpr QChar kSeparator(0x1F);

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

int naturalCompare(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            while (i < a.size() && a[i] == QLatin1Char('0'))
                ++i;
            while (j < b.size() && b[j] == QLatin1Char('0'))
                ++j;
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            // Without leading zeros, the longer run is the larger number.
            if (ei - i != ej - j)
                return ei - i < ej - j ? -1 : 1;
            for (; i < ei; ++i, ++j) {
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            }
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Equal by value ("01" and "1"): the text decides, so the order is total.
    return a.compare(b);
}

void HolderIndex::reset(std::vector<Row> rows)
{
    entries_.clear();
    entries_.reserve(rows.size());
    for (Row& row : rows) {
        Entry e;
        e.id = row.id;
        const QString name = row.name.toCaseFolded();
        e.packed.reserve(row.building.size() + row.unit.size() + row.room.size() + name.size() +
                         row.phone.size() + 4);
        e.packed += row.building;
        e.packed += kSeparator;
        e.unitAt = int(e.packed.size());
        e.packed += row.unit;
        e.packed += kSeparator;
        e.roomAt = int(e.packed.size());
        e.packed += row.room;
        e.packed += kSeparator;
        e.nameAt = int(e.packed.size());
        e.packed += name;
        e.packed += kSeparator;
        e.packed += row.phone.toCaseFolded();
        entries_.push_back(std::move(e));
        row = Row();   // the rows read go as the index fills
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& x, const Entry& y) {
        int c = naturalCompare(x.building(), y.building());
        if (c == 0)
            c = naturalCompare(x.unit(), y.unit());
        if (c == 0)
            c = naturalCompare(x.room(), y.room());
        if (c == 0)
            c = naturalCompare(x.searched(), y.searched());
        return c != 0 ? c < 0 : x.id < y.id;
    });
}

std::vector<qint64> HolderIndex::match(const HolderQuery& query) const
{
    std::vector<qint64> ids;
    if (query.text.isEmpty()) {
        ids.reserve(entries_.size());
        for (const Entry& e : entries_)
            ids.push_back(e.id);
        return ids;
    }
    const QString needle = query.text.toCaseFolded();
    // A separator typed into the search would let it match across two values.
    const bool searchable = !needle.contains(kSeparator);
    const QStringList& room = query.roomParts;
    for (const Entry& e : entries_) {
        bool found = searchable && e.searched().contains(needle);
        if (!found) {
            switch (room.size()) {
            case 1:
                found = e.room() == room[0];
                break;
            case 2:
                found = e.building() == room[0] && e.unit() == room[1];
                break;
            case 3:
                found = e.building() == room[0] && e.unit() == room[1] && e.room() == room[2];
                break;
            default:
                break;
            }
        }
        if (found)
            ids.push_back(e.id);
    }
    return ids;
}
