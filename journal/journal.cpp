#include "journal/journal.h"

#include <QDir>
#include <QSysInfo>
#include <algorithm>
#include <string>
#include <sqlite3.h>
#include <vector>

#include "common/verified_file.h"
#include "journal/journal_db.h"

using journal_db::Connection;
using journal_db::Statement;

namespace {

// One CSV field: quoted when it holds a separator, a quote or a line break.
void appendCsvField(std::string& out, const char* field, int size)
{
    const char* end = field + size;
    const char* special = std::find_if(field, end, [](char c) {
        return c == ',' || c == '"' || c == '\r' || c == '\n';
    });
    if (special == end) {
        out.append(field, size);
        return;
    }
    out += '"';
    for (const char* p = field; p != end; ++p) {
        if (*p == '"')
            out += '"';
        out += *p;
    }
    out += '"';
}

// The current row of a statement selecting every column; NULL is an empty field.
void appendCsvRow(std::string& out, const Statement& st, int columns)
{
    for (int c = 0; c < columns; ++c) {
        if (c)
            out += ',';
        int size = 0;
        if (const char* field = st.utf8(c, size))
            appendCsvField(out, field, size);
    }
    out += "\r\n";
}

// Binds the fields of a record to ?1..?15 in the order of the columns after id.
void bindRecord(Statement& st, const JournalRecord& record, const QString& outcome)
{
    auto text = [&st](int i, const std::optional<QString>& v) {
        if (v)
            st.bind(i, *v);
        else
            st.bindNull(i);
    };
    auto number = [&st](int i, std::optional<qint64> v) {
        if (v)
            st.bind(i, *v);
        else
            st.bindNull(i);
    };
    st.bind(1, record.at);
    st.bind(2, record.station);
    st.bind(3, record.operation);
    st.bind(4, record.cardNumber);
    number(5, record.sector);
    number(6, record.slot);
    text(7, record.elevatorCode);
    text(8, record.elevator);
    text(9, record.ports);
    text(10, record.floors);
    number(11, record.rideCount);
    text(12, record.expiry);
    st.bind(13, outcome);
    text(14, record.headerBlock);
    text(15, record.slotBlock);
}

const QString kInsertSql = QStringLiteral(
    "INSERT INTO issued_cards (at, station, operation, card_number, sector, slot,"
    " elevator_code, elevator, ports, floors, ride_count, expiry, outcome, header_block,"
    " slot_block) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");

} // namespace

JournalRecord JournalRecord::stamped(const QString& operation, const QString& cardNumber,
                                     const QDateTime& at)
{
    JournalRecord r;
    r.at = journalTime(at);
    r.station = journalStation();
    r.operation = operation;
    r.cardNumber = cardNumber;
    return r;
}

QString journalStation() { return QSysInfo::machineHostName(); }

QString journalTime(const QDateTime& at)
{
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

Journal::Journal(const QString& folder)
    : path_(QDir(folder).filePath(fileName()))
{
}

Journal::~Journal() = default;

Connection* Journal::writer(QString& error)
{
    if (writer_) {
        // The file was renamed or deleted under the open connection: records
        // must go to the file of that name, not to the one that left.
        int moved = 0;
        if (sqlite3_file_control(writer_->handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved)
                != SQLITE_OK || moved)
            writer_.reset();
    }
    if (!writer_) {
        auto opened = std::make_unique<Connection>(path_, Connection::Mode::Write);
        if (!opened->ok()) {
            error = opened->error();
            return nullptr;
        }
        writer_ = std::move(opened);
    }
    return writer_.get();
}

// Open afresh at the next call, so it reports the file as it is then.
JournalStatus Journal::failWrite()
{
    const QString error = writer_->error();
    writer_.reset();
    return {error};
}

JournalAppended Journal::insert(const JournalRecord& record, const QString& outcome)
{
    const QMutexLocker lock(&writerLock_);
    QString error;
    Connection* db = writer(error);
    if (!db)
        return {0, error};
    Statement st(*db, kInsertSql);
    if (st.ok()) {
        bindRecord(st, record, outcome);
        st.next();
        if (!st.failed())
            return {sqlite3_last_insert_rowid(db->handle()), QString()};
    }
    return {0, failWrite().error};
}

JournalStatus Journal::append(const JournalRecord& record)
{
    return {insert(record, record.outcome).error};
}

JournalAppended Journal::appendPending(const JournalRecord& record)
{
    return insert(record, journalUnfinished());
}

JournalStatus Journal::complete(qint64 id, const JournalRecord& record)
{
    const QMutexLocker lock(&writerLock_);
    QString error;
    Connection* db = writer(error);
    if (!db)
        return {error};
    Statement st(*db, QStringLiteral(
        "UPDATE issued_cards SET at = ?1, station = ?2, operation = ?3, card_number = ?4,"
        " sector = ?5, slot = ?6, elevator_code = ?7, elevator = ?8, ports = ?9, floors = ?10,"
        " ride_count = ?11, expiry = ?12, outcome = ?13, header_block = ?14, slot_block = ?15"
        " WHERE id = ?16"));
    if (st.ok()) {
        bindRecord(st, record, record.outcome);
        st.bind(16, id);
        st.next();
        if (!st.failed()) {
            // A record removed meanwhile is not completed in silence.
            if (sqlite3_changes(db->handle()) == 1)
                return {};
            return {QStringLiteral("%1: record %2 is no longer there")
                        .arg(QDir::toNativeSeparators(path_)).arg(id)};
        }
    }
    return failWrite();
}

JournalCount Journal::countUnfinished() const
{
    Connection db(path_, Connection::Mode::Read);
    if (db.missing())
        return {};
    if (!db.ok())
        return {0, db.error()};
    Statement st(db, QStringLiteral("SELECT count(*) FROM issued_cards WHERE outcome = ?1"));
    if (!st.ok())
        return {0, db.error()};
    st.bind(1, journalUnfinished());
    if (st.next())
        return {st.integer(0), QString()};
    return {0, db.error()};
}

JournalLookup Journal::lastSuccess(const QString& cardNumber) const
{
    Connection db(path_, Connection::Mode::Read);
    if (db.missing())
        return {};
    if (!db.ok())
        return {std::nullopt, db.error()};
    Statement st(db, QStringLiteral("SELECT ") + journal_db::columnList() +
                         QStringLiteral(" FROM issued_cards WHERE card_number = ?1 AND outcome = ?2"
                                        " ORDER BY id DESC LIMIT 1"));
    if (!st.ok())
        return {std::nullopt, db.error()};
    st.bind(1, cardNumber.toUpper());
    st.bind(2, journalSuccess());
    if (st.next())
        return {journal_db::readRecord(st), QString()};
    return {std::nullopt, st.failed() ? db.error() : QString()};
}

JournalExport Journal::exportCsv(const QString& filePath, const QString& filter) const
{
    Connection db(path_, Connection::Mode::Read);
    if (db.missing())
        return {0, QStringLiteral("%1: no journal (no card has been recorded yet)")
                       .arg(QDir::toNativeSeparators(path_))};
    if (!db.ok())
        return {0, db.error()};

    // Written beside the target and renamed over it only once complete and read back.
    VerifiedFileWriter file(filePath);
    if (!file.open())
        return {0, file.error()};

    // The byte-order mark lets Excel on a Chinese Windows read the file as UTF-8.
    std::string buffer("\xEF\xBB\xBF");
    buffer += journal_db::columnNames().join(QLatin1Char(',')).toStdString() + "\r\n";
    constexpr size_t kFlushBytes = 1 << 20;
    buffer.reserve(kFlushBytes + 4096);
    auto flush = [&file, &buffer]() {
        const bool ok = file.write(buffer.data(), qint64(buffer.size()));
        buffer.clear();
        return ok;
    };
    qint64 rows = 0;
    bool written = true;
    const int columns = int(journal_db::columnNames().size());
    auto sink = [&](const Statement& st) {
        appendCsvRow(buffer, st, columns);
        ++rows;
        if (buffer.size() >= kFlushBytes)
            written = flush() && written;
    };

    bool read;
    if (filter.trimmed().isEmpty()) {
        Statement st(db, QStringLiteral("SELECT ") + journal_db::columnList() +
                             QStringLiteral(" FROM issued_cards ORDER BY id DESC"));
        read = st.ok();
        while (read && st.next())
            sink(st);
        read = read && !st.failed();
    } else {
        std::vector<qint64> ids;
        read = journal_db::matchingIds(db, filter, ids) &&
               journal_db::readRecordsById(db, ids.data(), ids.size(), sink);
    }
    if (!read)
        return {0, db.error()};
    written = flush() && written;
    const FileStatus status = written ? file.commit() : file.status();
    if (!status.ok())
        return {0, status.error};
    return {rows, QString()};
}
