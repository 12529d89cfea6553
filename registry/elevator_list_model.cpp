/*
 * Holds the elevator list as rows whose six cell texts all sit one after another in a single
 * shared string, each row keeping its id, its sequence number and the offsets of its cells. The
 * table model shows these rows either all in table order or, while a filter text is set, only the
 * table indices listed in shown_, which stay ascending. Rows are kept sorted by sequence then id,
 * so a stored elevator can be inserted by binary search. An edited row may be written with its
 * typed texts first; settleOrder later rewrites the sequence cell and re-sorts, and insertStored
 * and removeStored call it.
 */
#include "registry/elevator_list_model.h"

#include <algorithm>
#include <utility>

// Cell c spans offsets cell[c] to cell[c + 1], so a row holds kColumns + 1 offsets. The new texts
// go at the end of the buffer.
void ElevatorRows::writeCells(Row& row, const QStringView (&cells)[kColumns])
{
    // The cells must not point into the buffer: appending may move it.
    for (int c = 0; c < kColumns; ++c) {
        row.cell[c] = quint32(pool_.size());
        pool_.append(cells[c]);
    }
    row.cell[kColumns] = quint32(pool_.size());
}

void ElevatorRows::appendNumber(qint64 value)
{
    // 24 places hold the 20 digits of the largest 64-bit magnitude plus a sign.
    char16_t digits[24];
    char16_t* p = digits + 24;
    // Negating in unsigned arithmetic gives the magnitude even for the smallest qint64. For -205
    // the digits 5, 0, 2 are written backwards, then the "-".
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--p = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--p = u'-';
    pool_.append(QStringView(p, digits + 24));
}

void ElevatorRows::append(const ElevatorRecord& e)
{
    Row row;
    row.id = e.id;
    row.sequence = e.sequence;
    row.cell[0] = quint32(pool_.size());
    // The sequence column holds the number as decimal text, written straight into the buffer.
    appendNumber(e.sequence);
    const QString* texts[] = {&e.building, &e.unit, &e.name, &e.code, &e.floors};
    for (int c = 0; c < 5; ++c) {
        row.cell[c + 1] = quint32(pool_.size());
        pool_.append(*texts[c]);
    }
    row.cell[kColumns] = quint32(pool_.size());
    rows_.push_back(row);
}

void ElevatorRows::squeeze()
{
    rows_.shrink_to_fit();
    pool_.squeeze();
}

// Starts from an empty table and appends every listed elevator. When listing fails, the rows read
// so far are dropped but the sequence-order flag is still taken from the listing.
ElevatorListing readElevatorRows(RegisterStore& store, ElevatorRows& rows)
{
    rows = ElevatorRows();
    const ElevatorListing listing = store.listElevators([&rows](const ElevatorRecord& e) {
        rows.append(e);
        return true;
    });
    if (!listing.status.ok())
        rows = ElevatorRows();
    rows.setSequenceOrder(listing.sequenceOrder);
    rows.squeeze();
    return listing;
}

// The sort in settleOrder and the binary search in insertStored both rely on this order.
bool ElevatorListModel::inRegisterOrder(const Row& a, const Row& b)
{
    if (a.sequence != b.sequence)
        return a.sequence < b.sequence;
    return a.id < b.id;
}

ElevatorListModel::ElevatorListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ElevatorListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(filtered_ ? shown_.size() : table_.rows_.size());
}

int ElevatorListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant ElevatorListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()
        || index.column() >= kColumns)
        return {};
    return textAt(index.row(), index.column()).toString();
}

QVariant ElevatorListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char16_t* const titles[kColumns] = {u"序号", u"楼号", u"单元",
                                                     u"电梯名称", u"电梯码", u"有效楼层"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= kColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromUtf16(titles[section]);
}

Qt::ItemFlags ElevatorListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QStringView ElevatorListModel::cell(const Row& row, int column) const
{
    // The view points into the buffer and is only valid until the buffer next grows.
    return QStringView(table_.pool_).mid(row.cell[column], row.cell[column + 1] - row.cell[column]);
}

QStringView ElevatorListModel::textAt(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return {};
    return cell(table_.rows_[size_t(listRow(row))], column);
}

qint64 ElevatorListModel::idAt(int row) const
{
    // An out-of-range row gives id 0.
    return row >= 0 && row < rowCount() ? table_.rows_[size_t(listRow(row))].id : 0;
}

ElevatorRecord ElevatorListModel::recordAt(int row) const
{
    ElevatorRecord record;
    if (row < 0 || row >= rowCount())
        return record;
    const Row& r = table_.rows_[size_t(listRow(row))];
    record.id = r.id;
    record.sequence = r.sequence;
    record.building = cell(r, BuildingColumn).toString();
    record.unit = cell(r, UnitColumn).toString();
    record.name = cell(r, NameColumn).toString();
    record.code = cell(r, CodeColumn).toString();
    record.floors = cell(r, FloorsColumn).toString();
    return record;
}

// shown_ is ascending, so a binary search finds the table index. The result is -1 when that row is
// filtered out.
int ElevatorListModel::shownRowOf(int listRow) const
{
    if (listRow < 0 || listRow >= int(table_.rows_.size()))
        return -1;
    if (!filtered_)
        return listRow;
    const auto it = std::lower_bound(shown_.begin(), shown_.end(), listRow);
    return it != shown_.end() && *it == listRow ? int(it - shown_.begin()) : -1;
}

int ElevatorListModel::listRowOf(int row) const
{
    return row >= 0 && row < rowCount() ? listRow(row) : -1;
}

// A linear search over the table; -1 when no row has the id.
int ElevatorListModel::listRowOfId(qint64 id) const
{
    const auto& rows = table_.rows_;
    const auto it = std::find_if(rows.begin(), rows.end(), [id](const Row& r) { return r.id == id; });
    return it == rows.end() ? -1 : int(it - rows.begin());
}

int ElevatorListModel::shownRowOfId(qint64 id) const { return shownRowOf(listRowOfId(id)); }

// New rows drop the typed flag and apply the current filter from scratch.
void ElevatorListModel::setRows(ElevatorRows rows)
{
    beginResetModel();
    table_ = std::move(rows);
    shown_.clear();
    typedRows_ = false;
    applyFilter(false);
    endResetModel();
}

// Only the first kFilteredColumns columns are searched.
bool ElevatorListModel::matches(const Row& row, QStringView needle) const
{
    for (int c = 0; c < kFilteredColumns; ++c) {
        if (cell(row, c).contains(needle, filterCase_))
            return true;
    }
    return false;
}

namespace {

// Case-folding maps cased letters onto cased letters only: a text without any
// (digits, Chinese, punctuation) is found by its exact characters, and much faster.
Qt::CaseSensitivity caseNeededFor(QStringView text)
{
    // "3号楼" has no cased letter and is searched with CaseSensitive. "a" or a surrogate gives
    // CaseInsensitive.
    for (QChar c : text) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Letter_Uppercase || cat == QChar::Letter_Lowercase
            || cat == QChar::Letter_Titlecase || c.toCaseFolded() != c || c.isSurrogate())
            return Qt::CaseInsensitive;
    }
    return Qt::CaseSensitive;
}

}  // namespace

void ElevatorListModel::applyFilter(bool narrowing)
{
    if (filter_.isEmpty()) {
        filtered_ = false;
        // Swapping with an empty vector also frees the memory that shown_ held.
        std::vector<int>().swap(shown_);
        return;
    }
    std::vector<int> next;
    // Narrowing needs a previous filter result to start from.
    if (narrowing && filtered_) {
        // Typing on: only rows that matched the shorter text can match the longer.
        for (int r : shown_) {
            if (matches(table_.rows_[size_t(r)], filter_))
                next.push_back(r);
        }
    } else {
        for (size_t r = 0; r < table_.rows_.size(); ++r) {
            if (matches(table_.rows_[r], filter_))
                next.push_back(int(r));
        }
    }
    shown_.swap(next);
    filtered_ = true;
}

void ElevatorListModel::setFilterText(const QString& text)
{
    if (text == filter_)
        return;
    // The new text counts as narrowing when it contains the old one, for example "3" followed by
    // "3号".
    const bool narrowing = !filter_.isEmpty() && text.contains(filter_, Qt::CaseInsensitive);
    beginResetModel();
    filter_ = text;
    filterCase_ = caseNeededFor(filter_);
    applyFilter(narrowing);
    endResetModel();
}

// Does nothing when the id is not in the table or there are not exactly kColumns cells. The typed
// texts are written as given and the row is left where it is until settleOrder runs.
void ElevatorListModel::setTypedRow(const ElevatorRecord& stored, const QStringList& cells)
{
    const int at = listRowOfId(stored.id);
    if (at < 0 || cells.size() != kColumns)
        return;
    Row& r = table_.rows_[size_t(at)];
    // The old texts stay in the buffer until the next reload.
    const QStringView views[kColumns] = {cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]};
    table_.writeCells(r, views);
    // The sort uses the stored number even though the first cell may still show the typed text.
    r.sequence = stored.sequence;
    typedRows_ = true;
    const int row = shownRowOf(at);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

// Returns false when the table is not in sequence order, because it cannot be sorted then. Typed
// "007" stored as 7 becomes "7".
bool ElevatorListModel::settleOrder()
{
    if (!typedRows_)
        return true;
    if (!table_.sequenceOrder_)
        return false;
    beginResetModel();
    // As a reload shows them: the sequence number as stored, the rows in order.
    for (Row& r : table_.rows_) {
        const QString stored = QString::number(r.sequence);
        if (cell(r, SequenceColumn) == stored)
            continue;
        // The texts are copied out first because writeCells appends to the buffer the old views
        // point into.
        const QString texts[kColumns] = {stored, cell(r, 1).toString(), cell(r, 2).toString(),
                                         cell(r, 3).toString(), cell(r, 4).toString(),
                                         cell(r, 5).toString()};
        const QStringView views[kColumns] = {texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]};
        table_.writeCells(r, views);
    }
    std::sort(table_.rows_.begin(), table_.rows_.end(), inRegisterOrder);
    typedRows_ = false;
    // Sorting changed the table indices, so the filter is rebuilt in full.
    applyFilter(false);
    endResetModel();
    return true;
}

bool ElevatorListModel::insertStored(const ElevatorRecord& record)
{
    // The table is settled first so the binary search below sees sorted rows.
    if (!table_.sequenceOrder_ || !settleOrder())
        return false;
    auto& rows = table_.rows_;
    Row probe;
    probe.id = record.id;
    probe.sequence = record.sequence;
    // Sequences 1, 3, 5 and a new 4 give listPos 2.
    const int listPos = int(std::lower_bound(rows.begin(), rows.end(), probe, inRegisterOrder) - rows.begin());
    // Appended at the end, then moved into place.
    table_.append(record);
    // The row is copied and popped so that only its texts stay appended; it is then inserted at
    // listPos.
    Row row = table_.rows_.back();
    rows.pop_back();

    if (!filtered_) {
        beginInsertRows({}, listPos, listPos);
        rows.insert(rows.begin() + listPos, row);
        endInsertRows();
        return true;
    }
    // Shown entries at or after listPos refer to rows that move down by one, so each is raised by
    // one.
    const int shownPos = int(std::lower_bound(shown_.begin(), shown_.end(), listPos) - shown_.begin());
    const bool show = matches(row, filter_);
    // Qt needs beginInsertRows before the rows change.
    if (show)
        beginInsertRows({}, shownPos, shownPos);
    rows.insert(rows.begin() + listPos, row);
    for (size_t i = size_t(shownPos); i < shown_.size(); ++i)
        ++shown_[i];
    if (show) {
        shown_.insert(shown_.begin() + shownPos, listPos);
        endInsertRows();
    }
    return true;
}

// An id that is not in the table counts as removed.
bool ElevatorListModel::removeStored(qint64 id)
{
    const int listPos = listRowOfId(id);
    if (listPos < 0)
        return true;
    const int row = shownRowOf(listPos);
    if (row >= 0)
        beginRemoveRows({}, row, row);
    table_.rows_.erase(table_.rows_.begin() + listPos);
    if (filtered_) {
        // Finds the row's own entry if it is shown, otherwise the first entry after it; the
        // indices after it drop by one.
        const auto from = std::lower_bound(shown_.begin(), shown_.end(), listPos);
        const auto kept = row >= 0 ? shown_.erase(from) : from;
        for (auto it = kept; it != shown_.end(); ++it)
            --*it;
    }
    if (row >= 0)
        endRemoveRows();
    // The result is whether the remaining rows could be settled.
    return settleOrder();
}
