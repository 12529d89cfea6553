#include "registry/elevator_list_model.h"

#include <QStringDecoder>
#include <algorithm>
#include <sqlite3.h>

bool ElevatorListModel::inRegisterOrder(const Row& a, const Row& b)
{
    if (a.byRank != b.byRank)
        return a.byRank < b.byRank;
    if (a.by != b.by)
        return a.by < b.by;
    return a.id < b.id;
}

ElevatorListModel::ElevatorListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ElevatorListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(filtered_ ? shown_.size() : rows_.size());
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
    return QStringView(pool_).mid(row.cell[column], row.cell[column + 1] - row.cell[column]);
}

QStringView ElevatorListModel::textAt(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return {};
    return cell(rows_[size_t(listRow(row))], column);
}

qint64 ElevatorListModel::idAt(int row) const
{
    return row >= 0 && row < rowCount() ? rows_[size_t(listRow(row))].id : 0;
}

ElevatorRecord ElevatorListModel::recordAt(int row) const
{
    ElevatorRecord record;
    if (row < 0 || row >= rowCount())
        return record;
    const Row& r = rows_[size_t(listRow(row))];
    record.id = r.id;
    record.by = r.by;
    record.lh = cell(r, BuildingColumn).toString();
    record.dy = cell(r, UnitColumn).toString();
    record.dtmc = cell(r, NameColumn).toString();
    record.dtm = cell(r, CodeColumn).toString();
    record.yxlc = cell(r, FloorsColumn).toString();
    return record;
}

int ElevatorListModel::shownRowOf(int listRow) const
{
    if (listRow < 0 || listRow >= int(rows_.size()))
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

void ElevatorListModel::writeCells(Row& row, const QStringView (&cells)[kColumns])
{
    // The cells must not point into the buffer: appending may move it.
    for (int c = 0; c < kColumns; ++c) {
        row.cell[c] = quint32(pool_.size());
        pool_.append(cells[c]);
    }
    row.cell[kColumns] = quint32(pool_.size());
}

bool ElevatorListModel::readRows(ElevatorStore& store, const QString& sql)
{
    rows_.clear();
    pool_.clear();
    keyedOrder_ = true;
    bool ok = store.runStatement(sql);
    if (ok) {
        // The texts go straight into the buffer: pool_ is its capacity, used
        // what is filled.
        qsizetype used = 0;
        QChar* base = nullptr;
        auto room = [&](qsizetype extra) {
            if (used + extra > pool_.size()) {
                pool_.resize(std::max(pool_.size() * 2, used + extra + 4096));
                base = pool_.data();
            }
            return base + used;
        };
        // A leading U+FEFF is text, not a byte-order mark.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                      | QStringDecoder::Flag::ConvertInitialBom);
        auto appendUtf8 = [&](QByteArrayView bytes) {
            QChar* out = room(bytes.size());   // never more UTF-16 units than UTF-8 bytes
            const qsizetype n = bytes.size();
            qsizetype i = 0;
            for (; i < n && uchar(bytes[i]) < 0x80; ++i)
                out[i] = QLatin1Char(bytes[i]);
            used = i == n ? used + n : utf8.appendToBuffer(out + i, bytes.sliced(i)) - base;
        };
        auto appendNumber = [&](qint64 value) {
            char16_t digits[24];
            char16_t* p = digits + 24;
            quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
            do {
                *--p = char16_t(u'0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude);
            if (value < 0)
                *--p = u'-';
            const qsizetype n = digits + 24 - p;
            std::copy(p, digits + 24, reinterpret_cast<char16_t*>(room(n)));
            used += n;
        };
        static constexpr int kTextColumns[] = {1, 2, 3, 4, 6};   // lh, dy, dtmc, dtm, yxlc
        while (store.nextRow()) {
            Row row;
            row.id = store.columnInt64(0);
            row.by = store.columnInt64(5);
            const int byType = store.columnType(5);
            row.byRank = byType == SQLITE_NULL ? 0 : 1;
            if (byType != SQLITE_INTEGER && byType != SQLITE_NULL)
                keyedOrder_ = false;
            row.cell[0] = quint32(used);
            appendNumber(row.by);
            for (int c = 0; c < 5; ++c) {
                row.cell[c + 1] = quint32(used);
                appendUtf8(store.columnUtf8(kTextColumns[c]));
            }
            row.cell[kColumns] = quint32(used);
            rows_.push_back(row);
        }
        ok = !store.queryFailed();
        pool_.resize(used);
    }
    store.finishQuery();
    return ok;
}

bool ElevatorListModel::reload(ElevatorStore& store)
{
    beginResetModel();
    shown_.clear();
    typedRows_ = false;
    // The register lists NULL first, then by number, equal numbers by id (its
    // index holds both). Read in the file's order and put in that order here,
    // which is quicker than the register's walk along its index, and costs
    // nothing when the rows went in in sequence order.
    bool ok = readRows(store, scanAllSql());
    if (ok && keyedOrder_) {
        if (!std::is_sorted(rows_.begin(), rows_.end(), inRegisterOrder))
            std::sort(rows_.begin(), rows_.end(), inRegisterOrder);
    } else if (ok) {
        // Texts or fractions among the sequence numbers: the register sorts
        // those, and only it can place a new row among them.
        ok = readRows(store, listAllSql());
        keyedOrder_ = false;
    }
    if (!ok) {
        rows_.clear();
        pool_.clear();
    }
    rows_.shrink_to_fit();
    pool_.squeeze();
    applyFilter(false);
    endResetModel();
    return ok;
}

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
        std::vector<int>().swap(shown_);
        return;
    }
    std::vector<int> next;
    if (narrowing && filtered_) {
        // Typing on: only rows that matched the shorter text can match the longer.
        for (int r : shown_) {
            if (matches(rows_[size_t(r)], filter_))
                next.push_back(r);
        }
    } else {
        for (size_t r = 0; r < rows_.size(); ++r) {
            if (matches(rows_[r], filter_))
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
    const bool narrowing = !filter_.isEmpty() && text.contains(filter_, Qt::CaseInsensitive);
    beginResetModel();
    filter_ = text;
    filterCase_ = caseNeededFor(filter_);
    applyFilter(narrowing);
    endResetModel();
}

void ElevatorListModel::setTypedRow(int row, const QStringList& cells, qint64 by)
{
    if (row < 0 || row >= rowCount() || cells.size() != kColumns)
        return;
    Row& r = rows_[size_t(listRow(row))];
    // The old texts stay in the buffer until the next reload.
    const QStringView views[kColumns] = {cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]};
    writeCells(r, views);
    r.by = by;
    r.byRank = 1;
    typedRows_ = true;
    emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

bool ElevatorListModel::settleOrder()
{
    if (!typedRows_)
        return true;
    if (!keyedOrder_)
        return false;
    beginResetModel();
    // As a reload shows them: the sequence number as stored, the rows in order.
    for (Row& r : rows_) {
        const QString stored = QString::number(r.by);
        if (cell(r, SequenceColumn) == stored)
            continue;
        const QString texts[kColumns] = {stored, cell(r, 1).toString(), cell(r, 2).toString(),
                                         cell(r, 3).toString(), cell(r, 4).toString(),
                                         cell(r, 5).toString()};
        const QStringView views[kColumns] = {texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]};
        writeCells(r, views);
    }
    std::sort(rows_.begin(), rows_.end(), inRegisterOrder);
    typedRows_ = false;
    applyFilter(false);
    endResetModel();
    return true;
}

bool ElevatorListModel::insertStored(const ElevatorRecord& record)
{
    if (!keyedOrder_ || !settleOrder())
        return false;
    Row row;
    row.id = record.id;
    row.by = record.by;
    row.byRank = 1;
    const int listPos =
        int(std::lower_bound(rows_.begin(), rows_.end(), row, inRegisterOrder) - rows_.begin());
    const QString byText = QString::number(record.by);
    const QStringView cells[kColumns] = {byText, record.lh, record.dy,
                                         record.dtmc, record.dtm, record.yxlc};
    writeCells(row, cells);

    if (!filtered_) {
        beginInsertRows({}, listPos, listPos);
        rows_.insert(rows_.begin() + listPos, row);
        endInsertRows();
        return true;
    }
    const int shownPos =
        int(std::lower_bound(shown_.begin(), shown_.end(), listPos) - shown_.begin());
    const bool show = matches(row, filter_);
    if (show)
        beginInsertRows({}, shownPos, shownPos);
    rows_.insert(rows_.begin() + listPos, row);
    for (size_t i = size_t(shownPos); i < shown_.size(); ++i)
        ++shown_[i];
    if (show) {
        shown_.insert(shown_.begin() + shownPos, listPos);
        endInsertRows();
    }
    return true;
}

bool ElevatorListModel::removeRowAt(int row)
{
    if (row < 0 || row >= rowCount())
        return true;
    const int listPos = listRow(row);
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + listPos);
    if (filtered_) {
        shown_.erase(shown_.begin() + row);
        for (size_t i = size_t(row); i < shown_.size(); ++i)
            --shown_[i];
    }
    endRemoveRows();
    return settleOrder();
}
