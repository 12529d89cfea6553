/*
 * Wraps libpq for the program: Connection opens a session with a connect time-out, UTF8 client
 * encoding and a fallback application name, then runs parameterised statements (blocking, or
 * polled with a stop callback that sends a cancel), raw scripts, COPY FROM and COPY TO streams,
 * and LISTEN notifications. A failing call stores its text in error_ and hands back a Result
 * holding that text, false, -1 or an empty list. Result owns one PGresult, frees it on destruction
 * or assignment, and reads as zero rows when it holds none. Parameters go out as text through
 * textOf. COPY rows are built with appendCopyField and read back with CopyFields::split.
 */
#include "pgsql/pg_connection.h"

#include <QStringDecoder>

#include <libpq-fe.h>

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#endif

namespace pgsql {

namespace {

// libpq's messages end with a line break; a box or a log line wants the text alone.
QString trimmedMessage(const char* message)
{
    return QString::fromUtf8(message).trimmed();
}

// Prefers the result's own message, then the connection's, then a fixed text, so a failure never
// leaves error_ empty.
QString resultError(PGconn* conn, PGresult* result)
{
    QString text;
    if (result)
        text = trimmedMessage(PQresultErrorMessage(result));
    if (text.isEmpty() && conn)
        text = trimmedMessage(PQerrorMessage(conn));
    if (text.isEmpty())
        text = QStringLiteral("the server gave no reason");
    return text;
}

// Booleans become true or false, which the server reads as boolean; signed and unsigned integers
// go through 64-bit numbers of their own sign, so a large unsigned value keeps its digits; byte
// arrays pass unchanged; anything else goes through toString as UTF-8. A null QVariant is not
// looked at here: BoundValues and appendCopyField test for it first.
QByteArray textOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return QByteArray::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return QByteArray::number(value.toULongLong());
    default:
        return value.toString().toUtf8();
    }
}

// True once poll reports any event on the socket within timeoutMs; false on time-out or error. On
// POSIX an interrupted wait starts again with the full time-out.
bool waitReadable(qintptr socket, int timeoutMs)
{
#ifdef _WIN32
    WSAPOLLFD p{};
    p.fd = SOCKET(socket);
    p.events = POLLRDNORM;
    return WSAPoll(&p, 1, timeoutMs) > 0;
#else
    pollfd p{};
    p.fd = int(socket);
    p.events = POLLIN;
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
#endif
}

} // namespace

// ---- Result -----------------------------------------------------------------

Result::Result(PGresult* result, QString error) : result_(result), error_(std::move(error)) {}

Result::~Result()
{
    if (result_)
        PQclear(result_);
}

// The source is left with a null pointer, so only one of the two objects ever calls PQclear.
Result::Result(Result&& other) noexcept : result_(other.result_), error_(std::move(other.error_))
{
    other.result_ = nullptr;
}

// The old result is freed before taking the new one; the self-check keeps x = std::move(x) from
// freeing the result it keeps.
Result& Result::operator=(Result&& other) noexcept
{
    if (this != &other) {
        if (result_)
            PQclear(result_);
        result_ = other.result_;
        error_ = std::move(other.error_);
        other.result_ = nullptr;
    }
    return *this;
}

// Empty when there is no result, or when the server sent no code, as for a success.
QByteArray Result::sqlState() const
{
    if (!result_)
        return {};
    const char* state = PQresultErrorField(result_, PG_DIAG_SQLSTATE);
    return state ? QByteArray(state) : QByteArray();
}

// With no result both read as 0, so a loop over rows() on a failed call does nothing.
int Result::rows() const { return result_ ? PQntuples(result_) : 0; }
int Result::columns() const { return result_ ? PQnfields(result_) : 0; }

bool Result::isNull(int row, int column) const
{
    return !result_ || PQgetisnull(result_, row, column);
}

// The view points into memory owned by the PGresult, so it is only valid while that PGresult is
// held and not cleared.
QByteArrayView Result::bytes(int row, int column) const
{
    if (isNull(row, column))
        return {};
    return QByteArrayView(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
}

QString Result::text(int row, int column) const
{
    if (isNull(row, column))
        return QString();
    return textOf(bytes(row, column));
}

// A NULL or non-numeric field reads as 0, since toLongLong returns 0 when it fails.
qint64 Result::int64(int row, int column) const
{
    return bytes(row, column).toLongLong();
}

// PQcmdTuples gives an empty text for commands without a count, which reads as 0; for a tag like
// "UPDATE 3" it gives "3".
qint64 Result::affectedRows() const
{
    if (!result_)
        return 0;
    return QByteArray(PQcmdTuples(result_)).toLongLong();
}

// ---- Connection ---------------------------------------------------------------

Connection::Connection() = default;

Connection::~Connection() { close(); }

// Any earlier session is closed first, so a failed open leaves conn_ null rather than still
// holding the old link.
bool Connection::open(const QString& conninfo)
{
    close();
    const QByteArray info = conninfo.toUtf8();
    const QByteArray timeout = QByteArray::number(kDefaultConnectTimeoutSeconds);
    // The string is expanded in place of dbname: what it sets wins over the
    // keys before it (the time-out) and loses to those after it (the encoding
    // every text of ours is in).
    const char* keys[] = {"connect_timeout", "dbname", "client_encoding",
                          "fallback_application_name", nullptr};
    const char* values[] = {timeout.constData(), info.constData(), "UTF8", "morvanta", nullptr};
    // The final 1 asks libpq to expand the dbname value as a connection string or URI.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_) {
        error_ = QStringLiteral("out of memory");
        return false;
    }
    // A failed attempt still returns an object: its message is copied before PQfinish, because the
    // text lives inside that object.
    if (PQstatus(conn_) != CONNECTION_OK) {
        noteConnectionError();
        PQfinish(conn_);
        conn_ = nullptr;
        return false;
    }
    // The server's notices ("… does not exist, skipping") are not ours to print.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    // Clears a message left by an earlier failure, so error_ describes only the latest call.
    error_.clear();
    return true;
}

void Connection::close()
{
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
}

// Checks the status too, so a session that has gone bad reads as closed though conn_ is still set.
bool Connection::isOpen() const
{
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

void Connection::noteConnectionError()
{
    error_ = conn_ ? trimmedMessage(PQerrorMessage(conn_)) : QStringLiteral("not connected");
    if (error_.isEmpty())
        error_ = QStringLiteral("the connection failed without a reason");
}

namespace {

// The parameters as libpq takes them: texts, and null pointers for NULL.
struct BoundValues {
    std::vector<QByteArray> texts;
    std::vector<const char*> values;
    explicit BoundValues(const QVariantList& params)
    {
        // Reserving the full size up front means neither vector reallocates while values takes
        // pointers into texts.
        texts.reserve(size_t(params.size()));
        values.reserve(size_t(params.size()));
        for (const QVariant& v : params) {
            if (v.isNull()) {
                // A null pointer is how libpq is told to send SQL NULL; the empty entry keeps both
                // vectors the same length.
                texts.emplace_back();
                values.push_back(nullptr);
            } else {
                texts.push_back(textOf(v));
                values.push_back(texts.back().constData());
            }
        }
    }
};

} // namespace

// No parameter types are given, so the server infers them from the statement; results come back as
// text. A failing Result still holds its PGresult, so sqlState can be read from it.
Result Connection::exec(const QString& sql, const QVariantList& params)
{
    if (!conn_) {
        error_ = QStringLiteral("not connected");
        return Result(nullptr, error_);
    }
    BoundValues bound(params);
    PGresult* r = PQexecParams(conn_, sql.toUtf8().constData(), int(bound.values.size()), nullptr,
                               bound.values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return Result(r, QString());
    error_ = resultError(conn_, r);
    return Result(r, error_);
}

// The stop callback is asked on each pass; once it says yes a single cancel request is sent, and
// the loop then waits for the server's reply, usually an error for the cancelled statement. The 10
// ms wait bounds how long a stop request can go unseen.
Result Connection::exec(const QString& sql, const QVariantList& params, const std::function<bool()>& stop)
{
    if (!conn_) {
        error_ = QStringLiteral("not connected");
        return Result(nullptr, error_);
    }
    BoundValues bound(params);
    if (!PQsendQueryParams(conn_, sql.toUtf8().constData(), int(bound.values.size()), nullptr,
                           bound.values.data(), nullptr, nullptr, 0)) {
        error_ = resultError(conn_, nullptr);
        return Result(nullptr, error_);
    }
    bool cancelSent = false;
    while (PQisBusy(conn_)) {
        if (!cancelSent && stop && stop()) {
            cancelSent = true;
            if (PGcancel* cancel = PQgetCancel(conn_)) {
                // The buffer gets a reason only if the cancel request could not be sent; that
                // reason is dropped.
                char reason[256];
                PQcancel(cancel, reason, sizeof reason);
                PQfreeCancel(cancel);
            }
        }
        waitReadable(PQsocket(conn_), 10);
        if (!PQconsumeInput(conn_))
            break;   // the connection broke: PQgetResult below says so
    }
    // Every result must be read until PQgetResult gives null before the connection takes another
    // command; only the first is kept.
    PGresult* first = nullptr;
    while (PGresult* r = PQgetResult(conn_)) {
        if (!first)
            first = r;
        else
            PQclear(r);
    }
    const ExecStatusType status = first ? PQresultStatus(first) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return Result(first, QString());
    error_ = resultError(conn_, first);
    return Result(first, error_);
}

// PQexec takes several statements separated by semicolons and no parameters; it stops at the first
// that fails and its result is the last one run.
bool Connection::execScript(const QByteArray& sqlText)
{
    if (!conn_) {
        error_ = QStringLiteral("not connected");
        return false;
    }
    PGresult* r = PQexec(conn_, sqlText.constData());
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        error_ = resultError(conn_, r);
    if (r)
        PQclear(r);
    return ok;
}

bool Connection::simple(const char* sql)
{
    return execScript(QByteArray(sql));
}

// The producer fills chunk and returns whether more follows; an empty chunk is not sent. Sending
// the end with a message makes the server abort the COPY. Returns the count from the server's COPY
// tag, or -1.
qint64 Connection::copyIn(const QString& copySql,
                          const std::function<bool(QByteArray& chunk)>& producer)
{
    if (!conn_) {
        error_ = QStringLiteral("not connected");
        return -1;
    }
    PGresult* r = PQexec(conn_, copySql.toUtf8().constData());
    if (!r || PQresultStatus(r) != PGRES_COPY_IN) {
        error_ = resultError(conn_, r);
        if (r)
            PQclear(r);
        return -1;
    }
    PQclear(r);
    QString sendError;
    QByteArray chunk;
    for (;;) {
        chunk.clear();
        const bool more = producer(chunk);
        // Only 1 means the data was queued; on this blocking connection anything else is an error.
        if (!chunk.isEmpty() && PQputCopyData(conn_, chunk.constData(), int(chunk.size())) != 1) {
            sendError = trimmedMessage(PQerrorMessage(conn_));
            break;
        }
        if (!more)
            break;
    }
    PQputCopyEnd(conn_, sendError.isEmpty() ? nullptr : "the rows could not be sent");
    qint64 rows = -1;
    QString failure = sendError;
    while (PGresult* end = PQgetResult(conn_)) {
        if (PQresultStatus(end) == PGRES_COMMAND_OK)
            rows = QByteArray(PQcmdTuples(end)).toLongLong();
        else if (failure.isEmpty())
            failure = resultError(conn_, end);
        PQclear(end);
    }
    // A COPY that ended without a COMMAND_OK result also counts as failed, with the connection's
    // message.
    if (!failure.isEmpty() || rows < 0) {
        error_ = failure.isEmpty() ? resultError(conn_, nullptr) : failure;
        return -1;
    }
    return rows;
}

// Each buffer is one text-format row with its line break. Once the sink returns false a cancel is
// sent, and the remaining rows are still read and freed but no longer counted or passed on.
qint64 Connection::copyOut(const QString& copySql,
                           const std::function<bool(QByteArrayView row)>& sink)
{
    if (!conn_) {
        error_ = QStringLiteral("not connected");
        return -1;
    }
    PGresult* r = PQexec(conn_, copySql.toUtf8().constData());
    if (!r || PQresultStatus(r) != PGRES_COPY_OUT) {
        error_ = resultError(conn_, r);
        if (r)
            PQclear(r);
        return -1;
    }
    PQclear(r);
    qint64 rows = 0;
    bool stopped = false;
    char* buffer = nullptr;
    int size;
    while ((size = PQgetCopyData(conn_, &buffer, 0)) > 0) {
        if (!stopped) {
            ++rows;
            if (!sink(QByteArrayView(buffer, size))) {
                // The rest is not wanted: ask the server to stop sending it.
                stopped = true;
                if (PGcancel* cancel = PQgetCancel(conn_)) {
                    char reason[256];
                    PQcancel(cancel, reason, sizeof reason);
                    PQfreeCancel(cancel);
                }
            }
        }
        PQfreemem(buffer);
    }
    QString failure;
    // PQgetCopyData gives -1 when the COPY ends and -2 when reading failed.
    if (size == -2)
        failure = trimmedMessage(PQerrorMessage(conn_));
    while (PGresult* end = PQgetResult(conn_)) {
        if (PQresultStatus(end) != PGRES_COMMAND_OK && failure.isEmpty())
            failure = resultError(conn_, end);
        PQclear(end);
    }
    // After a stop, the error from the cancel is expected: the rows passed so far are returned,
    // counting the one the sink refused.
    if (!failure.isEmpty() && !stopped) {
        error_ = failure;
        return -1;
    }
    return rows;
}

// The channel goes into the statement as given, so it must already be a valid identifier, quoted
// if it needs to be.
bool Connection::listen(const QByteArray& channel)
{
    return execScript("LISTEN " + channel);
}

// Reads only what libpq has already taken off the socket; it does not read by itself, so
// PQconsumeInput must come first.
QList<Notification> Connection::takeNotifications()
{
    QList<Notification> out;
    if (!conn_)
        return out;
    while (PGnotify* n = PQnotifies(conn_)) {
        out.append({QString::fromUtf8(n->relname), QString::fromUtf8(n->extra), n->be_pid});
        PQfreemem(n);
    }
    return out;
}

// Returns at once with anything already arrived, else waits once for up to timeoutMs. An empty
// list comes back both on time-out and on a broken connection; only a broken connection sets
// error_.
QList<Notification> Connection::waitForNotifications(int timeoutMs)
{
    if (!conn_) {
        error_ = QStringLiteral("not connected");
        return {};
    }
    if (!PQconsumeInput(conn_)) {
        noteConnectionError();
        return {};
    }
    QList<Notification> out = takeNotifications();
    if (!out.isEmpty())
        return out;
    if (!waitReadable(socket(), timeoutMs))
        return out;
    if (!PQconsumeInput(conn_)) {
        noteConnectionError();
        return {};
    }
    return takeNotifications();
}

qintptr Connection::socket() const
{
    return conn_ ? qintptr(PQsocket(conn_)) : -1;
}

// ---- COPY text --------------------------------------------------------------

namespace {

// Escapes just the four bytes COPY text gives meaning to; a tab in the value becomes a backslash
// followed by t.
void appendEscaped(QByteArray& row, QByteArrayView bytes)
{
    for (const char c : bytes) {
        switch (c) {
        case '\\': row.append("\\\\"); break;
        case '\t': row.append("\\t"); break;
        case '\n': row.append("\\n"); break;
        case '\r': row.append("\\r"); break;
        default: row.append(c);
        }
    }
}

} // namespace

// Fields are appended with no separator: the caller puts the tabs between them and the line break
// at the end.
void appendCopyField(QByteArray& row, const QVariant& value)
{
    if (value.isNull())
        row.append("\\N");
    else
        appendEscaped(row, textOf(value));
}

// A field with no backslash is kept as a slice of the row, so the row must stay alive until the
// next split. Unescaped text goes into one shared buffer recorded by offset, so the buffer growing
// does not spoil earlier fields. For a row with 1, tab, x\ty, tab, \N and a line break there are
// three fields: 1 in the row, x with a tab and y in the buffer, and a null.
void CopyFields::split(QByteArrayView row)
{
    if (row.endsWith('\n'))
        row.chop(1);
    row_ = row;
    unescaped_.resize(0);   // keeps its capacity
    fields_.resize(0);
    const char* const begin = row.data();
    const char* const end = begin + row.size();
    const char* p = begin;
    for (;;) {
        const void* tab = std::memchr(p, '\t', size_t(end - p));
        const char* fieldEnd = tab ? static_cast<const char*>(tab) : end;
        const qsizetype length = fieldEnd - p;
        if (!std::memchr(p, '\\', size_t(length))) {
            fields_.append({p - begin, length, Where::Row});
        } else if (length == 2 && p[1] == 'N') {
            fields_.append({0, 0, Where::Null});
        } else {
            const qsizetype offset = unescaped_.size();
            for (const char* c = p; c < fieldEnd; ++c) {
                // A backslash that ends the field is kept as it is.
                if (*c != '\\' || c + 1 == fieldEnd) {
                    unescaped_.append(*c);
                    continue;
                }
                switch (const char e = *++c) {
                case 't': unescaped_.append('\t'); break;
                case 'n': unescaped_.append('\n'); break;
                case 'r': unescaped_.append('\r'); break;
                case 'b': unescaped_.append('\b'); break;
                case 'f': unescaped_.append('\f'); break;
                case 'v': unescaped_.append('\v'); break;
                // Any other escaped byte stands for itself, so two backslashes give one.
                default: unescaped_.append(e);
                }
            }
            fields_.append({offset, unescaped_.size() - offset, Where::Buffer});
        }
        if (!tab)
            break;
        p = fieldEnd + 1;
    }
}

// Each field is copied out; a NULL field becomes a default-constructed QByteArray.
QList<QByteArray> splitCopyRow(QByteArrayView row)
{
    CopyFields fields;
    fields.split(row);
    QList<QByteArray> out;
    out.reserve(fields.size());
    for (qsizetype i = 0; i < fields.size(); ++i)
        out.append(fields.isNull(i) ? QByteArray() : QByteArray(fields.at(i).data(), fields.at(i).size()));
    return out;
}

// Wraps the value in single quotes and puts a backslash before each quote and backslash, so a'b
// becomes 'a\'b'.
QString quotedConninfoValue(const QString& value)
{
    QString out = QStringLiteral("'");
    for (const QChar c : value) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('\'');
}

} // namespace pgsql

QString pgsql::textOf(QByteArrayView utf8)
{
    QString text(0, Qt::Uninitialized);
    assignText(text, utf8);
    return text;
}

// Decodes straight into text's own storage, then cuts it to the length written, so a QString
// reused for each call keeps its capacity. Stateless means no partial sequence carries over
// between calls; ConvertInitialBom keeps a leading byte order mark as a character instead of
// dropping it.
void pgsql::assignText(QString& text, QByteArrayView utf8)
{
    // UTF-16 never takes more units than UTF-8 takes bytes.
    text.resize(utf8.size());
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    // appendToBuffer returns the end of what it wrote, which gives the real length.
    const QChar* end = decoder.appendToBuffer(text.data(), utf8);
    text.resize(end - text.constData());
}
