#pragma once
// A thin layer over libpq: one connection, statements with every value bound,
// transactions, COPY in and out, and notifications. Failures carry libpq's
// own reason. Nothing here blocks a window: callers run it on a worker thread.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtGlobal>
#include <functional>
#include <memory>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace pgsql {

// SQLSTATE codes the program tells apart.
inline constexpr const char* kInsufficientPrivilege = "42501";
inline constexpr const char* kUniqueViolation = "23505";

// How long a connect waits when the connection string does not say.
constexpr int kDefaultConnectTimeoutSeconds = 5;

// The outcome of one statement; owns libpq's result.
class Result {
public:
    Result() = default;
    Result(PGresult* result, QString error);
    ~Result();
    Result(Result&& other) noexcept;
    Result& operator=(Result&& other) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    bool ok() const { return error_.isEmpty(); }
    // libpq's reason, one text without its trailing line break; empty on success.
    const QString& error() const { return error_; }
    // The SQLSTATE of a server error ("42501"), empty when there is none.
    QByteArray sqlState() const;

    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    QByteArrayView bytes(int row, int column) const;
    QString text(int row, int column) const;
    qint64 int64(int row, int column) const;
    // Rows an INSERT, UPDATE, DELETE or COPY touched.
    qint64 affectedRows() const;

private:
    PGresult* result_ = nullptr;
    QString error_;
};

struct Notification {
    QString channel;
    QString payload;
    int senderPid = 0;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects with a libpq connection string or URI. Passwords, sslmode and
    // timeouts are libpq's business (~/.pgpass, PGPASSFILE, service files,
    // the environment); a connect waits kDefaultConnectTimeoutSeconds unless
    // the string sets connect_timeout. Texts travel as UTF-8.
    bool open(const QString& conninfo);
    void close();
    // Connected, and the connection still good as far as libpq knows.
    bool isOpen() const;
    // The reason of the last failure: libpq's, or ours when libpq was never asked.
    const QString& error() const { return error_; }

    // One statement with its values bound as text: a null QVariant is NULL,
    // integers and texts as they are (texts as UTF-8), byte arrays as given.
    Result exec(const QString& sql, const QVariantList& params = {});
    // The same, asking the server to cancel the statement as soon as stop()
    // turns true (it is asked every few milliseconds while the statement runs):
    // a long search the caller no longer wants ends soon, with the server's
    // "canceling statement" error.
    Result exec(const QString& sql, const QVariantList& params, const std::function<bool()>& stop);
    // Several statements without values, as one transaction unless they say
    // otherwise (a schema file).
    bool execScript(const QByteArray& sqlText);

    bool begin() { return simple("BEGIN"); }
    bool commit() { return simple("COMMIT"); }
    bool rollback() { return simple("ROLLBACK"); }

    // COPY … FROM STDIN: the producer fills a chunk of COPY text (rows ending
    // in "\n", fields from copyField) and returns false when it has no more.
    // The number of rows copied, or -1 with the error.
    qint64 copyIn(const QString& copySql, const std::function<bool(QByteArray& chunk)>& producer);
    // COPY … TO STDOUT: each row's bytes as the server sends them (text
    // format: ending in "\n"). The sink returns false to stop, which is not an
    // error. The number of rows read, or -1 with the error.
    qint64 copyOut(const QString& copySql, const std::function<bool(QByteArrayView row)>& sink);

    // LISTEN on a channel (an identifier of ours, never a value from outside).
    bool listen(const QByteArray& channel);
    // Waits at most timeoutMs for input on the connection and returns the
    // notifications that arrived; an empty list on time-out. A connection
    // that broke is reported by isOpen() and error().
    QList<Notification> waitForNotifications(int timeoutMs);
    // The notifications already read from the socket, without waiting.
    QList<Notification> takeNotifications();

    // The socket a caller may watch for notifications; -1 when closed.
    qintptr socket() const;
    PGconn* handle() const { return conn_; }

private:
    bool simple(const char* sql);
    void noteConnectionError();

    PGconn* conn_ = nullptr;
    QString error_;
};

// A transaction that is rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& connection) : c_(connection), active_(c_.begin()) {}
    ~Transaction()
    {
        if (active_)
            c_.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool started() const { return active_; }
    bool commit()
    {
        if (!active_)
            return false;
        active_ = false;
        return c_.commit();
    }

private:
    Connection& c_;
    bool active_;
};

// One field of a COPY text row: \N for NULL; backslash, tab, line breaks escaped.
void appendCopyField(QByteArray& row, const QVariant& value);
// One row of COPY text (as copyOut hands it) split into its fields and
// unescaped. A field without an escape is a view into the row; the others are
// unescaped into a buffer kept from row to row, so that reading many rows
// allocates nothing per row. The fields stay valid until the next split and
// only as long as the row itself.
class CopyFields {
public:
    void split(QByteArrayView row);
    qsizetype size() const { return fields_.size(); }
    bool isNull(qsizetype i) const { return fields_[i].where == Where::Null; }
    // The field's bytes; a null view for a NULL.
    QByteArrayView at(qsizetype i) const
    {
        const Field& f = fields_[i];
        switch (f.where) {
        case Where::Row: return row_.sliced(f.offset, f.length);
        case Where::Buffer: return QByteArrayView(unescaped_).sliced(f.offset, f.length);
        case Where::Null: break;
        }
        return {};
    }

private:
    enum class Where : quint8 { Row, Buffer, Null };
    struct Field {
        qsizetype offset;
        qsizetype length;
        Where where;
    };
    QByteArrayView row_;
    QByteArray unescaped_;
    QList<Field> fields_;
};

// Splits one row of COPY text into its fields; a NULL is a null QByteArray.
// Unescapes what appendCopyField escapes.
QList<QByteArray> splitCopyRow(QByteArrayView row);

// A text as the server sent it (UTF-8), a leading U+FEFF kept as the
// character it is: QString::fromUtf8 would take it for a byte-order mark.
QString textOf(QByteArrayView utf8);
// The same into text, reusing its buffer when nothing else shares it.
void assignText(QString& text, QByteArrayView utf8);

// Quotes a text for a libpq connection string's key=value form.
QString quotedConninfoValue(const QString& value);

} // namespace pgsql
