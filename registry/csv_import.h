#pragma once
// Reading the elevator CSV file offered at start-up, and turning its lines
// into elevators for the register. Everything here is free of widgets.
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "registry/elevator_store.h"

using CsvTable = QList<QStringList>;

// One non-empty line of the file with its fields and its line number in the
// file (1-based; a CR LF pair ends one line, a lone CR or LF also does).
struct CsvLine {
    int lineNumber = 0;
    QStringList fields;
};

// FF FE: UTF-16LE; otherwise UTF-8, a leading EF BB BF skipped.
QString decodeCsvBytes(const QByteArray& bytes);
// Lines end at CR, LF or CR LF and fields at ",". A field that begins with a
// quote that is closed later is taken exactly as written between the quotes
// ("" for a quote; commas and line breaks inside), and kept even when empty.
// Other fields are trimmed and dropped when empty; blank lines are dropped.
QList<CsvLine> cutCsvText(const QString& text);
CsvTable csvTableOf(const QList<CsvLine>& lines);

// One elevator as it goes into the register (no id yet); the sequence number
// already evaluated.
using CsvElevator = ElevatorRecord;
// The six values of an elevator as one comparable key.
QString elevatorKey(QStringView lh, QStringView dy, QStringView dtmc, QStringView dtm,
                    QStringView byText, QStringView yxlc);

enum class CsvSkipReason { TooFewFields, BadCode, BadSequence, InRegister, EarlierLine, BadText };

struct CsvSkip {
    int lineNumber = 0;
    CsvSkipReason reason = CsvSkipReason::TooFewFields;
};

struct CsvPlan {
    QList<CsvElevator> accepted;
    QList<CsvSkip> skipped;
};

// The header row the export writes: 序号,楼号,单元,电梯名称,电梯码 and more.
bool isCsvHeader(const QStringList& fields);

// Fields 序号, 楼号, 单元, 电梯名称, 电梯码, then one floor label per field.
// A header row is passed over. A line is taken when it has five fields, a
// valid non-zero code, a sequence number and texts that can be stored as
// given, and its six values are neither in the register (existingKeys) nor on
// an earlier line.
CsvPlan planCsvImport(const QList<CsvLine>& lines, const QSet<QString>& existingKeys);

// The operator's summary of an import; reason: why nothing was stored.
QString csvReportText(const CsvPlan& plan, bool stored, const QString& reason = QString());
QString csvNoDatabaseText();
