#pragma once
// Reading an elevator CSV file and turning its lines into elevators for the
// register. The file is read a piece at a time: however large it is, only the
// current line, a short look ahead and the values of the lines taken so far
// are held. Everything here is free of widgets.
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringView>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "registry/elevator_record.h"

// One line of the file that is not blank, with its fields and its line number
// in the file (1-based; a CR LF pair ends one line, a lone CR or LF also does).
// The fields view text the reader holds until its next line.
struct CsvLine {
    int lineNumber = 0;
    QList<QStringView> fields;
    bool cut = false;   // a field or the number of fields went over the reader's limits
};

// CSV text read from a device line by line.
//
// Encoding: FF FE at the start is UTF-16LE; otherwise UTF-8, a leading
// EF BB BF skipped. Lines end at CR, LF or CR LF and fields at ",".
// A field that begins with a quote that is closed later is taken exactly as
// written between the quotes ("" for a quote; commas and line breaks inside),
// and kept even when empty. A quote not closed within the next 65,536
// characters is an ordinary character, as it was before quotes had a meaning.
// Other fields are trimmed; an empty one keeps its place, but empty ones at
// the end of a line are dropped (spreadsheets pad their rows with them), and
// a line left with no field is blank and passed over.
class CsvReader {
public:
    static constexpr qsizetype kNoLimit = -1;
    // fieldLimit: characters kept of a field; fieldsLimit: fields kept of a
    // line. What goes over is read past, and the line is marked cut.
    explicit CsvReader(QIODevice& device, qsizetype fieldLimit = kNoLimit, qsizetype fieldsLimit = kNoLimit);
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The next line; false at the end of the text or when reading failed.
    bool next(CsvLine& line);
    // Why reading failed, empty when it did not.
    const QString& error() const { return error_; }

    // Bytes read from the device at a time; small values for tests.
    void setChunkSize(qint64 bytes) { chunk_ = bytes; }

private:
    int charAt(qint64 at);
    bool fill();
    void decode(const char* data, qsizetype size, bool last);
    bool quoteClosesFrom(qint64 start);
    void append(QChar c);
    void endField(bool quoted, qsizetype start);

    QIODevice& device_;
    qsizetype fieldLimit_;
    qsizetype fieldsLimit_;
    qint64 chunk_ = 1 << 16;
    enum class Encoding { Unknown, Utf8, Utf16Le } encoding_ = Encoding::Unknown;
    QStringDecoder utf8_;
    QByteArray pending_;    // bytes of a character split by a read
    QString text_;          // decoded text from position base_ on
    qint64 base_ = 0;
    qint64 pos_ = 0;        // where the next character is read
    bool end_ = false;
    int lineNumber_ = 1;
    // The current line's fields, one after the other; each field's start.
    QString fields_;
    std::vector<qsizetype> starts_;
    qsizetype emptiesPending_ = 0;   // empty unquoted fields not yet known not to end the line
    bool cut_ = false;
    qsizetype fieldChars_ = 0;
    QString error_;
};

enum class CsvSkipReason {
    TooFewFields, BadCode, BadSequence, InRegister, EarlierLine, BadText, TooManyFloors, TextTooLong
};

struct CsvSkip {
    int lineNumber = 0;
    CsvSkipReason reason = CsvSkipReason::TooFewFields;
};

struct CsvImportReport {
    qsizetype taken = 0;          // elevators handed out to add
    QList<CsvSkip> skipped;       // in file order
    qsizetype paddedCodes = 0;    // lines whose code got its leading zeros back
    QString readError;            // the file could not be read to its end
};

// Elevators by their six values, kept compactly: whether an equal one was
// seen, and where it came from.
class ElevatorValueSet {
public:
    enum class Origin : quint8 { Register, File };
    // Adds the elevator unless an equal one is in: then the origin of that one.
    std::optional<Origin> insert(const ElevatorRecord& e, Origin origin);
    qsizetype size() const { return qsizetype(entries_.size()); }

private:
    struct Entry {
        size_t hash;
        qint64 offset;   // the texts' bytes in pool_
        qint64 by;
        quint32 size;
        Origin origin;
    };
    void encode(const ElevatorRecord& e);
    void grow();

    QByteArray pool_;
    QByteArray key_;                 // the texts of the elevator asked about
    std::vector<Entry> entries_;
    std::vector<quint32> slots_;     // entry index + 1, 0 for free
};

// The elevators of an elevator CSV file, in file order, a batch at a time.
//
// Fields 序号, 楼号, 单元, 电梯名称, 电梯码, then one floor label per field.
// A header row (序号,楼号,单元,电梯名称,电梯码 and more) is passed over. A field
// that the export guarded against spreadsheet formulas loses its guard. A
// code of one to seven "0"/"1" gets back the leading zeros a spreadsheet took
// away. A line is taken when it has five fields, a valid non-zero code, a
// sequence number, texts that can be stored as given and that keep to the
// register's limits, and its six values are neither in the register nor on
// an earlier line.
class CsvElevatorReader {
public:
    explicit CsvElevatorReader(QIODevice& device);
    // An elevator of the register: a line equal to it is skipped. Before the first next().
    void addRegistered(const ElevatorRecord& e);
    // Up to max elevators to add, in file order; empty once the file is read
    // (or could not be read: report().readError).
    QList<ElevatorRecord> next(qsizetype max);
    const CsvImportReport& report() const { return report_; }

    void setChunkSize(qint64 bytes) { reader_.setChunkSize(bytes); }

private:
    bool take(const CsvLine& line, ElevatorRecord& e);

    CsvReader reader_;
    ElevatorValueSet seen_;
    CsvImportReport report_;
    CsvLine line_;
    QList<QStringView> fields_;
    bool done_ = false;
};

// The whole file at once: every elevator to add, and the report.
struct CsvPlan {
    QList<ElevatorRecord> accepted;
    CsvImportReport report;
};
CsvPlan planCsvImport(QIODevice& device, const QList<ElevatorRecord>& registered = {});

// The operator's summary of an import; stored: the elevators are in the
// register; reason: why nothing was stored.
QString csvReportText(const CsvImportReport& report, bool stored, const QString& reason = QString());
QString csvNoDatabaseText();
