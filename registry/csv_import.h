#pragma once
// Reading the elevator CSV file offered at start-up, and turning its lines
// into elevators for the register. Everything here is free of widgets.
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include "registry/elevator_record.h"

using CsvTable = QList<QStringList>;

// One non-empty line of the file with its fields and its line number in the
// file (1-based; a CR LF pair ends one line, a lone CR or LF also does). The
// fields view texts that the CsvText they come from holds.
struct CsvLine {
    int lineNumber = 0;
    QList<QStringView> fields;
};

// The text of a CSV file cut into lines and fields. A file of 100,000 lines
// has more than a million fields: they are views, not strings of their own.
class CsvText {
public:
    CsvText() = default;
    CsvText(CsvText&&) = default;
    CsvText& operator=(CsvText&&) = default;
    CsvText(const CsvText&) = delete;
    CsvText& operator=(const CsvText&) = delete;

    const QList<CsvLine>& lines() const { return lines_; }

private:
    friend CsvText cutCsvText(const QString& text);
    QString text_;
    QString unquoted_;   // quoted fields as read; filled within its first capacity, never moved
    QList<CsvLine> lines_;
};

// FF FE: UTF-16LE; otherwise UTF-8, a leading EF BB BF skipped.
QString decodeCsvBytes(const QByteArray& bytes);
// Lines end at CR, LF or CR LF and fields at ",". A field that begins with a
// quote that is closed later is taken exactly as written between the quotes
// ("" for a quote; commas and line breaks inside), and kept even when empty.
// Other fields are trimmed and dropped when empty; blank lines are dropped.
CsvText cutCsvText(const QString& text);
CsvTable csvTableOf(const CsvText& csv);

// One elevator as it goes into the register (no id yet); the sequence number
// already evaluated.
using CsvElevator = ElevatorRecord;
// The six values of an elevator as one comparable key.
QString elevatorKey(QStringView building, QStringView unit, QStringView name, QStringView code,
                    QStringView sequenceText, QStringView floors);

enum class CsvSkipReason { TooFewFields, BadCode, BadSequence, InRegister, EarlierLine, BadText };

struct CsvSkip {
    int lineNumber = 0;
    CsvSkipReason reason = CsvSkipReason::TooFewFields;
};

struct CsvPlan {
    QList<CsvElevator> accepted;
    QList<CsvSkip> skipped;
};

// Fields 序号, 楼号, 单元, 电梯名称, 电梯码, then one floor label per field.
// A header row (序号,楼号,单元,电梯名称,电梯码 and more) is passed over. A line is taken when it has five fields, a
// valid non-zero code, a sequence number and texts that can be stored as
// given, and its six values are neither in the register (existingKeys) nor on
// an earlier line.
CsvPlan planCsvImport(const CsvText& csv, const QSet<QString>& existingKeys);

// The operator's summary of an import; reason: why nothing was stored.
QString csvReportText(const CsvPlan& plan, bool stored, const QString& reason = QString());
QString csvNoDatabaseText();
