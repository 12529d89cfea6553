/*
 * Shows the journal in a table view a page at a time, with every read going through Journal's
 * answer-later calls and this model as context. refresh() starts a new generation: it cancels the
 * old JournalCancel, makes a fresh one, and asks for the first page. Each handler captures the
 * token of its generation and ignores its answer once that token is cancelled. After the first
 * page, a count sets the total when more records exist, fetchMore appends older pages after the
 * oldest id shown, and showNewRecords merges in newer records. The flags searching_, fetching_ and
 * checkingNew_ stop a new request while one of that kind is pending.
 */
#include "journal/journal_model.h"

#include <algorithm>

namespace {

QString optionalText(const std::optional<QString>& v) { return v.value_or(QString()); }

template <class N>
QString optionalNumber(const std::optional<N>& v)
{
    return v ? QString::number(*v) : QString();
}

} // namespace

JournalModel::JournalModel(std::shared_ptr<Journal> journal, QObject* parent)
    : QAbstractTableModel(parent), journal_(std::move(journal))
{
    // The first page is asked for at once, so a new model starts empty and searching.
    refresh();
}

// Stops the reads still running on the storage thread; their answers would be dropped anyway once
// this context is gone.
JournalModel::~JournalModel() { reads_.cancel(); }

void JournalModel::setFilter(const QString& text)
{
    filter_ = text;
    refresh();
}

void JournalModel::setJournal(std::shared_ptr<Journal> journal)
{
    // The journal is replaced before refresh(), so the new search goes to the new journal while
    // the old journal's answers meet a cancelled token.
    journal_ = std::move(journal);
    refresh();
}

void JournalModel::refresh()
{
    // The reads of the older filter stop where they are; their answers are dropped.
    reads_.cancel();
    // A fresh token for the new generation. Copies taken earlier still see the old token
    // cancelled; copies taken from now on share the new one.
    reads_ = JournalCancel();
    // Every pending flag is reset because answers to the old requests will be ignored; only this
    // search is now awaited.
    searching_ = true;
    counting_ = false;
    fetching_ = false;
    checkingNew_ = false;
    newAgain_ = false;
    const JournalCancel reads = reads_;
    journal_->search(JournalQuery{filter_, std::nullopt}, reads, kPageSize, this,
                     [this, reads](const JournalPage& page) {
                         if (!reads.isCancelled())
                             onFirstPage(page);
                     });
    emit statusChanged();
}

void JournalModel::onFirstPage(const JournalPage& page)
{
    searching_ = false;
    // A failed first page clears the table and shows the error.
    if (!page.status.error.isEmpty()) {
        showError(page.status.error);
        return;
    }
    beginResetModel();
    rows_ = page.records;
    more_ = page.more;
    error_.clear();
    // The total starts as the rows shown; only a count can raise it.
    total_ = qint64(rows_.size());
    endResetModel();
    // A count is asked for only when the first page did not hold everything: a page of 12 with
    // more false simply makes 12 the total.
    if (more_) {
        counting_ = true;
        const JournalCancel reads = reads_;
        journal_->count(filter_, reads, this, [this, reads](const JournalCount& count) {
            if (!reads.isCancelled())
                onCount(count);
        });
    }
    emit statusChanged();
}

void JournalModel::showNewRecords()
{
    // A first page on its way, or none shown, already holds the newest.
    if (searching_)
        return;
    // With nothing shown, or an error on display, there is no base to merge into, so the journal
    // is read afresh.
    if (rows_.empty() || !error_.isEmpty()) {
        refresh();
        return;
    }
    if (checkingNew_) {
        // A check is already running: one more runs when it ends. Records stored meanwhile are not
        // missed, and many calls fold into one.
        newAgain_ = true;
        return;
    }
    checkingNew_ = true;
    const JournalCancel reads = reads_;
    // Asks for the first page under the same filter; its records are merged with those shown.
    journal_->search(JournalQuery{filter_, std::nullopt}, reads, kPageSize, this,
                     [this, reads](const JournalPage& page) {
                         if (!reads.isCancelled())
                             onNewRecords(page);
                     });
}

void JournalModel::onNewRecords(const JournalPage& page)
{
    checkingNew_ = false;
    if (!page.status.ok()) {
        // What is shown stays; the label says why it may be out of date.
        error_ = page.status.error;
        emit statusChanged();
        return;
    }
    // Rows are newest first by id. A record may arrive with an id below the
    // newest shown (on a server, two stations' records committed out of
    // order): it goes in its place among the rows loaded.
    auto newerFirst = [](const JournalRecord& a, qint64 id) { return a.id > id; };
    // rows_ is not empty here: a check is only asked for while rows are shown, and an answer that
    // arrives after a refresh meets a cancelled token.
    const qint64 oldestShown = rows_.back().id;
    const qint64 newestShown = rows_.front().id;
    // A full page whose oldest record is still newer than any shown can leave records unseen in
    // between. For example, with 500 the newest id shown and a page of ids 800 down to 701 with
    // more, ids 501 to 700 are unknown, so the journal is read afresh.
    if (page.more && !page.records.empty() && page.records.back().id > newestShown) {
        // More new records than a page: read the journal afresh.
        refresh();
        return;
    }
    qint64 added = 0;
    for (const JournalRecord& r : page.records) {
        // While older pages remain, a record below the oldest shown would land among rows not yet
        // loaded; its own page brings it. Once more_ is false everything is loaded, so such a
        // record is inserted.
        if (r.id < oldestShown && more_)
            break;   // not loaded yet: it comes with its page
        // Finds the first row whose id is not greater than r.id: in rows 900, 850, 800, id 820
        // goes before 800, at row 2.
        const auto at = std::lower_bound(rows_.begin(), rows_.end(), r.id, newerFirst);
        // A record already shown is skipped, so repeated checks never add it twice.
        if (at != rows_.end() && at->id == r.id)
            continue;
        const int row = int(at - rows_.begin());
        beginInsertRows(QModelIndex(), row, row);
        rows_.insert(at, r);
        endInsertRows();
        ++added;
    }
    // The total grows by the records merged; a later count answer replaces it.
    total_ += added;
    if (added)
        emit statusChanged();
    // A request made during this check runs now, on the updated rows.
    if (newAgain_) {
        newAgain_ = false;
        showNewRecords();
    }
}

void JournalModel::onNextPage(const JournalPage& page)
{
    fetching_ = false;
    if (!page.status.error.isEmpty()) {
        // What was shown stays; the label says why no more comes.
        more_ = false;
        error_ = page.status.error;
        emit statusChanged();
        return;
    }
    // The page says whether older records remain; false once the oldest has come.
    more_ = page.more;
    if (!page.records.empty()) {
        // The page goes at the bottom, after the oldest shown, which keeps the newest-first order.
        beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size() + page.records.size()) - 1);
        rows_.insert(rows_.end(), page.records.begin(), page.records.end());
        endInsertRows();
    }
    emit statusChanged();
}

void JournalModel::onCount(const JournalCount& count)
{
    counting_ = false;
    // A failed count leaves the total as it was and shows the error.
    if (!count.status.error.isEmpty())
        error_ = count.status.error;
    else
        total_ = std::max(count.count, qint64(rows_.size()));
    emit statusChanged();
}

void JournalModel::showError(const QString& error)
{
    beginResetModel();
    rows_.clear();
    more_ = false;
    total_ = 0;
    error_ = error;
    endResetModel();
    emit statusChanged();
}

int JournalModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: an item has no child rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

int JournalModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(journalFieldTitles().size());
}

QVariant JournalModel::data(const QModelIndex& index, int role) const
{
    // Any other role, or a row past those loaded, gives an empty QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= rows_.size())
        return QVariant();
    const JournalRecord& r = rows_[size_t(index.row())];
    // Columns follow journalFieldTitles, as in the export: holderId is not shown and the holder
    // name is column 16.
    switch (index.column()) {
    case 0: return QString::number(r.id);
    case 1: return r.at;
    case 2: return r.station;
    case 3: return r.operation;
    case 4: return r.cardNumber;
    case 5: return optionalNumber(r.sector);
    case 6: return optionalNumber(r.slot);
    case 7: return optionalText(r.elevatorCode);
    case 8: return optionalText(r.elevator);
    case 9: return optionalText(r.ports);
    case 10: return optionalText(r.floors);
    case 11: return optionalNumber(r.rideCount);
    case 12: return optionalText(r.expiry);
    case 13: return r.outcome;
    case 14: return optionalText(r.headerBlock);
    case 15: return optionalText(r.slotBlock);
    case 16: return optionalText(r.holderName);
    default: return QVariant();
    }
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const QStringList& titles = journalFieldTitles();
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= titles.size())
        return QVariant();
    return titles.at(section);
}

bool JournalModel::canFetchMore(const QModelIndex& parent) const
{
    // The view asks this as it nears the end; it is false while the first page or another page is
    // pending, so one page is asked for at a time.
    return !parent.isValid() && more_ && !searching_ && !fetching_;
}

void JournalModel::fetchMore(const QModelIndex& parent)
{
    // The next page continues from the oldest id shown, which needs at least one row.
    if (!canFetchMore(parent) || rows_.empty())
        return;
    fetching_ = true;
    const JournalCancel reads = reads_;
    // The query's second field carries the oldest id shown, from which the next page continues
    // under the same filter.
    journal_->search(JournalQuery{filter_, rows_.back().id}, reads, kPageSize, this,
                     [this, reads](const JournalPage& page) {
                         if (!reads.isCancelled())
                             onNextPage(page);
                     });
}
