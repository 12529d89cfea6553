#include "journal/journal_model.h"

#include <QDir>
#include <limits>

#include "journal/journal_db.h"

using journal_db::Connection;
using journal_db::Statement;

namespace {

QString optionalText(const std::optional<QString>& v) { return v.value_or(QString()); }

template <class N>
QString optionalNumber(const std::optional<N>& v)
{
    return v ? QString::number(*v) : QString();
}

// Reads the next page after `loaded` rows; false on a failure (the connection's error).
bool readPage(Connection& db, bool filtered, const std::vector<qint64>& ids,
              const std::vector<JournalRecord>& loaded, std::vector<JournalRecord>& page)
{
    auto sink = [&page](const Statement& st) { page.push_back(journal_db::readRecord(st)); };
    if (filtered) {
        const size_t offset = loaded.size();
        const size_t n = std::min<size_t>(JournalModel::kPageSize, ids.size() - offset);
        return journal_db::readRecordsById(db, ids.data() + offset, n, sink);
    }
    // Pages by id, so records added meanwhile never shift the next page.
    Statement st(db, QStringLiteral("SELECT ") + journal_db::columnList() +
                         QStringLiteral(" FROM issued_cards WHERE id < ?1 ORDER BY id DESC LIMIT ?2"));
    if (!st.ok())
        return false;
    st.bind(1, loaded.empty() ? std::numeric_limits<qint64>::max() : loaded.back().id);
    st.bind(2, qint64(JournalModel::kPageSize));
    while (st.next())
        sink(st);
    return !st.failed();
}

} // namespace

JournalModel::JournalModel(const QString& folder, QObject* parent)
    : QAbstractTableModel(parent), path_(QDir(folder).filePath(Journal::fileName()))
{
    refresh();
}

void JournalModel::setFilter(const QString& text)
{
    filter_ = text;
    refresh();
}

void JournalModel::refresh()
{
    beginResetModel();
    rows_.clear();
    ids_.clear();
    total_ = 0;
    more_ = false;
    error_.clear();
    filtered_ = !filter_.trimmed().isEmpty();

    Connection db(path_, Connection::Mode::Read);
    std::vector<JournalRecord> page;
    bool ok = db.missing() || db.ok();
    if (ok && !db.missing()) {
        if (filtered_)
            ok = journal_db::matchingIds(db, filter_, ids_);
        ok = ok && readPage(db, filtered_, ids_, rows_, page);
        if (ok && filtered_) {
            total_ = qint64(ids_.size());
        } else if (ok && page.size() < size_t(kPageSize)) {
            total_ = qint64(page.size());
        } else if (ok) {
            Statement count(db, QStringLiteral("SELECT count(*) FROM issued_cards"));
            ok = count.ok() && count.next();
            total_ = ok ? count.integer(0) : 0;
        }
    }
    if (ok) {
        rows_ = std::move(page);
        more_ = qint64(rows_.size()) < total_;
    } else {
        error_ = db.error();
        ids_.clear();
        total_ = 0;
    }
    endResetModel();
    emit statusChanged();
}

int JournalModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int JournalModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(journal_db::columnNames().size());
}

QVariant JournalModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= rows_.size())
        return QVariant();
    const JournalRecord& r = rows_[size_t(index.row())];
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
    default: return QVariant();
    }
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList titles = {
        QStringLiteral("编号"),   QStringLiteral("时间"),     QStringLiteral("工作站"),
        QStringLiteral("操作"),   QStringLiteral("卡号"),     QStringLiteral("扇区"),
        QStringLiteral("乘梯信息"), QStringLiteral("电梯码"),   QStringLiteral("电梯"),
        QStringLiteral("端口"),   QStringLiteral("楼层"),     QStringLiteral("乘梯次数"),
        QStringLiteral("乘梯期限"), QStringLiteral("结果"),     QStringLiteral("头数据块"),
        QStringLiteral("乘梯数据块")};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= titles.size())
        return QVariant();
    return titles.at(section);
}

bool JournalModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && more_;
}

void JournalModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || !more_)
        return;
    Connection db(path_, Connection::Mode::Read);
    std::vector<JournalRecord> page;
    if (!db.ok() || !readPage(db, filtered_, ids_, rows_, page)) {
        error_ = db.missing() ? QString() : db.error();
        more_ = false;
        emit statusChanged();
        return;
    }
    more_ = !page.empty() && qint64(rows_.size() + page.size()) < total_;
    if (page.empty())
        return;
    beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size() + page.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(page.begin()),
                 std::make_move_iterator(page.end()));
    endInsertRows();
}
