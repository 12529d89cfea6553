#pragma once
// The rows of the elevator list: the register in its order, narrowed by the
// operator's filter. A table model with no widget; the window's view shows it.
//
// The texts of all rows live in one buffer, so 100,000 elevators cost a few
// megabytes and a reload a few allocations.
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <vector>

#include "registry/elevator_store.h"

class ElevatorListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { SequenceColumn, BuildingColumn, UnitColumn, NameColumn, CodeColumn, FloorsColumn };
    static constexpr int kColumns = 6;
    // The filter looks at the columns the operator sees; the floors column has no width.
    static constexpr int kFilteredColumns = 5;

    explicit ElevatorListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Replaces every row by the register's, keeping the filter. False when the
    // register could not be read: the list is then empty and the store's
    // lastError() says why.
    bool reload(ElevatorStore& store);

    // Shows only the rows where one of the visible columns contains the text,
    // ignoring case; an empty text shows every row.
    void setFilterText(const QString& text);
    const QString& filterText() const { return filter_; }

    // Rows below are shown rows, as the view numbers them.
    QStringView textAt(int row, int column) const;
    qint64 idAt(int row) const;
    ElevatorRecord recordAt(int row) const;
    // Where an elevator of the whole list (by its position there) is shown; -1: hidden.
    int shownRowOf(int listRow) const;
    int listRowOf(int row) const;

    // A modify: the row shows the six texts as typed and keeps its place;
    // by is the sequence number that was stored.
    void setTypedRow(int row, const QStringList& cells, qint64 by);
    // An elevator just stored, put where the register's order puts it. False
    // when that order cannot be worked out here: reload from the register then.
    bool insertStored(const ElevatorRecord& record);
    // The shown row's elevator has left the register. False as for insertStored.
    bool removeRowAt(int row);

private:
    struct Row {
        qint64 id = 0;
        qint64 by = 0;
        // Cell c is pool_[cell[c], cell[c + 1]).
        quint32 cell[kColumns + 1] = {};
        quint8 byRank = 1;   // 0: `by` is NULL, listed before every number
    };
    static bool inRegisterOrder(const Row& a, const Row& b);
    bool readRows(ElevatorStore& store, const QString& sql);

    QStringView cell(const Row& row, int column) const;
    void writeCells(Row& row, const QStringView (&cells)[kColumns]);
    bool matches(const Row& row, QStringView needle) const;
    void applyFilter(bool narrowing);
    // Puts the rows a modify left out of place where a reload would show them.
    bool settleOrder();
    int listRow(int row) const { return filtered_ ? shown_[size_t(row)] : row; }

    std::vector<Row> rows_;
    QString pool_;
    QString filter_;
    Qt::CaseSensitivity filterCase_ = Qt::CaseInsensitive;
    bool filtered_ = false;
    std::vector<int> shown_;   // list rows that pass the filter, ascending
    // Every `by` is an integer or NULL: the order is (NULL first, by, id) and
    // can be kept here. Otherwise only the register can sort.
    bool keyedOrder_ = true;
    bool typedRows_ = false;   // a modify has left rows as typed since the last load
};
