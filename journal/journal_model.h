#pragma once
// The journal as a table, newest first, read a page at a time as the view
// scrolls. A filter picks the records whose card number, elevator, elevator
// code or outcome contain its text. Every read is asked of the journal's
// storage thread and shown when it answers; a newer filter supersedes the
// reads of an older one.
#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <vector>

#include "journal/journal.h"

class JournalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 256;

    explicit JournalModel(std::shared_ptr<Journal> journal, QObject* parent = nullptr);
    ~JournalModel() override;

    // Shows the records matching the text (all of them when it is empty),
    // from the newest, once the journal answers.
    void setFilter(const QString& text);
    const QString& filter() const { return filter_; }
    // Reads the journal again, keeping the filter.
    void refresh();
    // Adds the filter's records stored since the rows shown were read, in
    // their places, keeping the rows, the selection and the view's place: a
    // journal that grows while it is shown. Several asks while one is read
    // are one more read after it.
    void showNewRecords();
    // Shows another journal (the server's, or this station's), keeping the filter.
    void setJournal(std::shared_ptr<Journal> journal);
    const std::shared_ptr<Journal>& journal() const { return journal_; }

    // The first page of the filter is being read; the rows shown are older.
    bool isSearching() const { return searching_; }
    // The first page is shown; the number of matching records is being counted.
    bool isCounting() const { return counting_; }
    // Any read still to answer.
    bool isBusy() const { return searching_ || counting_ || fetching_; }
    // Records matching the filter, loaded or not; 0 until known.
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
    // The state, the count or the error text changed.
    void statusChanged();

private:
    void onFirstPage(const JournalPage& page);
    void onNextPage(const JournalPage& page);
    void onCount(const JournalCount& count);
    void onNewRecords(const JournalPage& page);
    void showError(const QString& error);

    std::shared_ptr<Journal> journal_;
    QString filter_;
    JournalCancel reads_;   // the reads of the current filter
    std::vector<JournalRecord> rows_;   // loaded so far
    qint64 total_ = 0;
    bool more_ = false;
    bool searching_ = false;
    bool counting_ = false;
    bool fetching_ = false;
    bool checkingNew_ = false;   // a read of new records is under way
    bool newAgain_ = false;      // and another was asked meanwhile
    QString error_;
};
