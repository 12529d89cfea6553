#pragma once
// The journal as a table, newest first, read a page at a time as the view
// scrolls. A filter picks the records whose card number, elevator, elevator
// code or outcome contain its text; the matching ids are found once, in SQL,
// and the pages are read by id.
#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "journal/journal.h"

class JournalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 256;

    // folder: the data folder (that of kavrolin.db).
    explicit JournalModel(const QString& folder, QObject* parent = nullptr);

    // Shows the records matching the text (all of them when it is empty),
    // from the newest.
    void setFilter(const QString& text);
    const QString& filter() const { return filter_; }
    // Reads the journal again, keeping the filter.
    void refresh();

    // Records matching the filter, loaded or not.
    qint64 totalCount() const { return total_; }
    // Why the journal could not be read; empty when it could (or there is none yet).
    const QString& errorText() const { return error_; }
    const JournalRecord& record(int row) const { return rows_.at(size_t(row)); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    // The count or the error text changed: after a refresh, or a page that could not be read.
    void statusChanged();

private:
    QString path_;
    QString filter_;
    bool filtered_ = false;
    std::vector<qint64> ids_;           // filtered: every matching id, newest first
    std::vector<JournalRecord> rows_;   // loaded so far
    qint64 total_ = 0;
    bool more_ = false;
    QString error_;
};
