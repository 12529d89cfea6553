#include "registry/elevator_list_model.h"

#include <QStringDecoder>
#include <algorithm>
#include <sqlite3.h>

namespace {

bool byThenId(qint64 by, qint64 id, qint64 otherBy, qint64 otherId)
{
    return by < otherBy || (by == otherBy && id < otherId);
}

}  // namespace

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

bool ElevatorListModel::reload(ElevatorStore& store)
{
    beginResetModel();
    rows_.clear();
    pool_.clear();
    shown_.clear();
    keyedOrder_ = true;
    typedRows_ = false;

    bool ok = store.runStatement(listAllSql());
    if (ok) {
        // Decoded straight into the buffer; a leading U+FEFF is text, not a mark.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                      | QStringDecoder::Flag::ConvertInitialBom);
        auto append = [&](QByteArrayView bytes) {
            const qsizetype at = pool_.size();
            pool_.resize(at + bytes.size());   // never more UTF-16 units than UTF-8 bytes
            QChar* end = utf8.appendToBuffer(pool_.data() + at, bytes);
            pool_.truncate(end - pool_.constData());
        };
        static constexpr int kTextColumns[] = {1, 2, 3, 4, 6};   // lh, dy, dtmc, dtm, yxlc
        qint64 lastBy = 0;
        qint64 lastId = 0;
        while (store.nextRow()) {
            Row row;
            row.id = store.columnInt64(0);
            row.by = store.columnInt64(5);
            const int byType = store.columnType(5);
            if ((byType != SQLITE_INTEGER && byType != SQLITE_NULL)
                || (!rows_.empty() && !byThenId(lastBy, lastId, row.by, row.id)))
                keyedOrder_ = false;
            lastBy = row.by;
            lastId = row.id;
            row.cell[0] = quint32(pool_.size());
            pool_.append(QString::number(row.by));
            for (int c = 0; c < 5; ++c) {
                row.cell[c + 1] = quint32(pool_.size());
                append(store.columnUtf8(kTextColumns[c]));
            }
            row.cell[kColumns] = quint32(pool_.size());
            rows_.push_back(row);
        }
        ok = !store.queryFailed();
    }
    store.finishQuery();
    rows_.shrink_to_fit();
    pool_.squeeze();
    applyFilter(false);
    endResetModel();
    return ok;
}

bool ElevatorListModel::matches(const Row& row, QStringView needle) const
{
    for (int c = 0; c < kFilteredColumns; ++c) {
        if (cell(row, c).contains(needle, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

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
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
        return byThenId(a.by, a.id, b.by, b.id);
    });
    typedRows_ = false;
    applyFilter(false);
    endResetModel();
    return true;
}

bool ElevatorListModel::insertStored(const ElevatorRecord& record)
{
    if (!keyedOrder_ || !settleOrder())
        return false;
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), record,
                                     [](const Row& r, const ElevatorRecord& e) {
                                         return byThenId(r.by, r.id, e.by, e.id);
                                     });
    const int listPos = int(at - rows_.begin());

    const QString byText = QString::number(record.by);
    const QStringView cells[kColumns] = {byText, record.lh, record.dy,
                                         record.dtmc, record.dtm, record.yxlc};
    Row row;
    row.id = record.id;
    row.by = record.by;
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
