#pragma once
// The holders a search finds, as a table with their cards, read a page at a
// time from the storage thread as the view scrolls. A new search drops the
// answers of the searches before it; a change to the holders searches again.
#include <QAbstractTableModel>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "holders/holder.h"

class HolderStorage;

class HolderListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, BuildingColumn, UnitColumn, RoomColumn, PhoneColumn, CardsColumn, NoteColumn };
    static constexpr int kColumns = 7;
    static constexpr int kPageSize = 200;

    explicit HolderListModel(HolderStorage& storage, QObject* parent = nullptr);

    // Searches for the text; the rows change when the answer comes.
    void setSearch(const QString& text);
    const QString& search() const { return search_; }
    // Searches again for the same text.
    void refresh();

    // A search is on its way.
    bool isSearching() const { return searching_; }
    // Holders the last search found, shown or not yet read.
    qint64 foundCount() const { return qint64(ids_.size()); }
    // Why the last search or page could not be read; empty when it could.
    const QString& errorText() const { return error_; }
    const HolderEntry& entry(int row) const { return rows_.at(row); }
    // The row showing the holder, or -1.
    int rowOfHolder(qint64 id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // "1A2B3C4D(在用) 0A0B0C0D(已补卡)"
    static QString cardsText(const HolderEntry& entry);

signals:
    // A search's answer is in (the rows, the count or the error changed).
    void searched();

private:
    HolderStorage& storage_;
    QString search_;
    // The number of the latest search: the storage thread passes over older
    // ones still queued, and their answers are dropped here.
    std::shared_ptr<std::atomic<quint64>> latest_ = std::make_shared<std::atomic<quint64>>(0);
    bool searching_ = false;
    bool pageAsked_ = false;
    std::vector<qint64> ids_;
    size_t nextId_ = 0;          // ids_ before it have been read
    QList<HolderEntry> rows_;    // holders gone since the search are left out
    QString error_;
};
