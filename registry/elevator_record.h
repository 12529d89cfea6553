#pragma once
// One elevator of the register as the program sees it, and the checks its
// values go through before they are stored.
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

struct ElevatorRecord {
    qint64 id = 0;          // the register's key; 0 for an elevator not stored yet
    QString building;       // 楼号
    QString unit;           // 单元
    QString name;           // 电梯名称
    QString code;           // 电梯码: eight "0"/"1", the switches on the controller board
    qint64 sequence = 0;    // 序号: the list's order
    QString floors;         // 有效楼层: the floor labels, lowest first, joined by ","
};

inline bool operator==(const ElevatorRecord& a, const ElevatorRecord& b)
{
    return a.id == b.id && a.sequence == b.sequence && a.building == b.building && a.unit == b.unit
           && a.name == b.name && a.code == b.code && a.floors == b.floors;
}
inline bool operator!=(const ElevatorRecord& a, const ElevatorRecord& b) { return !(a == b); }

// The sequence number as typed: a whole number, optionally negative, or whole
// numbers joined by single minus signs ("12-3" is 9, "1-2-3" is -4). Anything
// else, or a value that does not fit in 64 bits, gives nothing.
std::optional<qint64> sequenceValue(QStringView text);

// An elevator code is eight characters "0"/"1"; "00000000" marks the general
// ride card and is never a registered elevator.
enum class CodeCheck { Valid, Malformed, AllZero };
CodeCheck checkElevatorCode(QStringView code);

// A text must come back from the register exactly as given: a lone surrogate
// has no UTF-8 form, so such a text is refused.
bool isStorableText(QStringView text);
bool isStorable(const ElevatorRecord& elevator);
