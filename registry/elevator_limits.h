#pragma once
// How large an elevator may be: the same limits for the editor and the CSV
// import, so that no way in stores what the other would refuse. A hostile
// file or a slip of the paste buffer must not make every start slow (a list
// of 100,000 floors) or cost hundreds of megabytes (a name of 10 MB).
#include <QString>
#include <QStringView>

#include "registry/floor_ports.h"

constexpr int kMaxElevatorTextChars = 1000;

struct ElevatorLimitCheck {
    enum class Kind { Within, TooManyFloors, TextTooLong };
    Kind kind = Kind::Within;
    int floors = 0;       // TooManyFloors: the floors counted
    QString field;        // TextTooLong: the name of the first text too long
    bool ok() const { return kind == Kind::Within; }
};

// The labels a valid-floors text holds as the floor list counts them: cut at
// ",", blanks at the ends trimmed, empty ones left out.
int floorLabelCount(QStringView floors);

// At most kMaxFloorPorts floors, one per port, and no text longer than
// kMaxElevatorTextChars characters.
ElevatorLimitCheck checkElevatorLimits(QStringView building, QStringView unit, QStringView name,
                                       QStringView code, QStringView floors);

// "有效楼层超过32个（共40个）" or "电梯名称超过1000个字符".
QString elevatorLimitText(const ElevatorLimitCheck& check);
