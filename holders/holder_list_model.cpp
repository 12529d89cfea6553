/*
 * Holds a table of search results that the storage thread fills. refresh numbers each search on
 * the shared counter and asks the store for ids and a first page; the answer resets the model.
 * fetchMore then reads further pages of the same ids, one request at a time. Both the queued work
 * and each answer compare their number with the counter, so anything started before the latest
 * refresh is dropped. Storage's changed signal calls refresh, so changes made elsewhere search
 * again with the current text.
 */
#include "holders/holder_list_model.h"

#include <algorithm>

#include "holders/holder_storage.h"

HolderListModel::HolderListModel(HolderStorage& storage, QObject* parent)
    : QAbstractTableModel(parent), storage_(storage)
{
    connect(&storage_, &HolderStorage::changed, this, &HolderListModel::refresh);
}

void HolderListModel::setSearch(const QString& text)
{
    search_ = text;
    refresh();
}

void HolderListModel::refresh()
{
    // Increased before queuing, so an earlier search still waiting sees a newer number and returns
    // superseded without reading the store.
    const quint64 number = ++*latest_;
    searching_ = true;
    const HolderQuery query = parseHolderQuery(search_);
    storage_.run<HolderSearch>(
        [query, number, latest = latest_](HolderStore& store) {
            if (number != latest->load()) {
                HolderSearch skipped;
                skipped.superseded = true;
                return skipped;
            }
            return store.search(query, kPageSize);
        },
        this,
        [this, number](const HolderSearch& result) {
            // A superseded result is also dropped here, since it carries no ids.
            if (number != latest_->load() || result.superseded)
                return;
            beginResetModel();
            searching_ = false;
            pageAsked_ = false;
            error_ = result.status.ok() ? QString() : result.status.reason;
            ids_ = result.ids;
            // The first page holds at most kPageSize rows, so paging goes on after them: 450 ids
            // gives nextId_ 200.
            nextId_ = std::min(ids_.size(), size_t(kPageSize));
            rows_ = result.firstPage;
            endResetModel();
            emit searched();
        });
}

int HolderListModel::rowOfHolder(qint64 id) const
{
    // A linear scan over loaded rows only, so a holder not yet paged in gives -1.
    for (int row = 0; row < rows_.size(); ++row) {
        if (rows_.at(row).holder.id == id)
            return row;
    }
    return -1;
}

int HolderListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int HolderListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QString HolderListModel::cardsText(const HolderEntry& entry)
{
    QStringList cards;
    for (const HolderCard& card : entry.cards)
        cards.append(QStringLiteral("%1(%2)").arg(card.cardNumber, cardStatusText(card.status)));
    return cards.join(QLatin1Char(' '));
}

QVariant HolderListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || role != Qt::DisplayRole)
        return {};
    const HolderEntry& e = rows_.at(index.row());
    switch (Column(index.column())) {
    case NameColumn:
        return e.holder.name;
    case BuildingColumn:
        return e.holder.building;
    case UnitColumn:
        return e.holder.unit;
    case RoomColumn:
        return e.holder.room;
    case PhoneColumn:
        return e.holder.phone;
    case CardsColumn:
        return cardsText(e);
    case NoteColumn:
        return e.holder.note;
    }
    return {};
}

QVariant HolderListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char16_t* const titles[kColumns] = {u"姓名", u"楼号", u"单元", u"房号",
                                                     u"电话", u"卡片", u"备注"};
    // Seven titles for the seven columns; a section out of range gives an empty variant.
    return section >= 0 && section < kColumns ? QString::fromUtf16(titles[section]) : QVariant();
}

bool HolderListModel::canFetchMore(const QModelIndex& parent) const
{
    // pageAsked_ allows one page request at a time, and no paging runs while a search is on its
    // way.
    return !parent.isValid() && !pageAsked_ && !searching_ && nextId_ < ids_.size();
}

void HolderListModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    pageAsked_ = true;
    const size_t end = std::min(ids_.size(), nextId_ + size_t(kPageSize));
    // With nextId_ 200 and 450 ids, this asks for ids 200 up to 399.
    std::vector<qint64> page(ids_.begin() + qsizetype(nextId_), ids_.begin() + qsizetype(end));
    const quint64 number = latest_->load();
    storage_.holders(std::move(page), this, [this, number, end](const HolderPage& result) {
        if (number != latest_->load())
            return;   // a newer search has replaced these rows
        if (!result.status.ok()) {
            // No more pages until the next search: a view asking at once
            // again would only fail again.
            error_ = result.status.reason;
            // Rows already shown stay; pageAsked_ remains true, so canFetchMore answers false
            // until the next search's answer clears it.
            emit searched();
            return;
        }
        pageAsked_ = false;
        nextId_ = end;
        // An empty page still moves nextId_ on, so holders that are gone do not stall paging.
        if (!result.entries.isEmpty()) {
            beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size() + result.entries.size() - 1));
            rows_.append(result.entries);
            endInsertRows();
        }
    });
}
