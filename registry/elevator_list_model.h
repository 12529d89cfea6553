#pragma once
// The rows of the elevator list: the register in its order, narrowed by the
// operator's filter. A table model with no widget; the window's view shows it.
// The store feeds it: the rows are read into an ElevatorRows on the storage
// thread and handed over whole.
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

#include "registry/register_store.h"

// The register's elevators as the list holds them. The texts of all rows live
// in one buffer, so 100,000 elevators cost a few megabytes and a few
// allocations, and handing them between threads copies nothing.
class ElevatorRows {
public:
    static constexpr int kColumns = 6;   // sequence, building, unit, name, code, floors

    void append(const ElevatorRecord& elevator);
    qsizetype size() const { return qsizetype(rows_.size()); }
    // See ElevatorListing::sequenceOrder.
    void setSequenceOrder(bool inOrder) { sequenceOrder_ = inOrder; }
    // Gives back what filling reserved beyond the need.
    void squeeze();

private:
    friend class ElevatorListModel;
    struct Row {
        qint64 id = 0;
        qint64 sequence = 0;
        // Cell c is pool_[cell[c], cell[c + 1]).
        quint32 cell[kColumns + 1] = {};
    };
    void writeCells(Row& row, const QStringView (&cells)[kColumns]);
    void appendNumber(qint64 value);

    std::vector<Row> rows_;
    QString pool_;
    bool sequenceOrder_ = true;
};

// Reads every elevator of the register into rows, on the caller's thread.
ElevatorListing readElevatorRows(RegisterStore& store, ElevatorRows& rows);

class ElevatorListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { SequenceColumn, BuildingColumn, UnitColumn, NameColumn, CodeColumn, FloorsColumn };
    static constexpr int kColumns = ElevatorRows::kColumns;
    // The filter looks at the columns the operator sees; the floors column has no width.
    static constexpr int kFilteredColumns = 5;

    explicit ElevatorListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Replaces every row, keeping the filter.
    void setRows(ElevatorRows rows);

    // Shows only the rows where one of the visible columns contains the text,
    // ignoring case; an empty text shows every row.
    void setFilterText(const QString& text);
    const QString& filterText() const { return filter_; }

    // Rows below are shown rows, as the view numbers them.
    QStringView textAt(int row, int column) const;
    qint64 idAt(int row) const;
    // The elevator as the register held it when the row was last stored or
    // loaded: a modified row shows its sequence number as typed, this gives
    // the number stored.
    ElevatorRecord recordAt(int row) const;
    // Where an elevator of the whole list (by its position there) is shown; -1: hidden.
    int shownRowOf(int listRow) const;
    int listRowOf(int row) const;
    // The shown row of the elevator with that id; -1 when it is hidden or not in the list.
    int shownRowOfId(qint64 id) const;

    // A modify stored: the elevator's row shows the six texts as typed and
    // keeps its place; stored is the elevator as the register now holds it.
    void setTypedRow(const ElevatorRecord& stored, const QStringList& cells);
    // An elevator just stored, put where the register's order puts it. False
    // when that order cannot be worked out here: reload from the register then.
    bool insertStored(const ElevatorRecord& record);
    // The elevator with that id has left the register. False as for insertStored.
    bool removeStored(qint64 id);

private:
    using Row = ElevatorRows::Row;
    static bool inRegisterOrder(const Row& a, const Row& b);

    QStringView cell(const Row& row, int column) const;
    bool matches(const Row& row, QStringView needle) const;
    void applyFilter(bool narrowing);
    // Puts the rows a modify left out of place where a reload would show them.
    bool settleOrder();
    int listRow(int row) const { return filtered_ ? shown_[size_t(row)] : row; }
    int listRowOfId(qint64 id) const;

    ElevatorRows table_;
    QString filter_;
    Qt::CaseSensitivity filterCase_ = Qt::CaseInsensitive;
    bool filtered_ = false;
    std::vector<int> shown_;   // list rows that pass the filter, ascending
    bool typedRows_ = false;   // a modify has left rows as typed since the last load
};
