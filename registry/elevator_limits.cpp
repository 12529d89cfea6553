/*
 * Counts the labels in a valid-floors text and checks an elevator's five texts against the shared
 * limits, then turns a failed check into the operator's message. A limit check stops at the first
 * text that is too long, and only then counts floor labels, so a very long text is never split up.
 */
#include "registry/elevator_limits.h"

namespace {
// Code units up to 32 (space and control characters) and the ideographic space U+3000 count as
// blank.
bool isTrimmed(QChar c) { return c.unicode() <= 32 || c.unicode() == 0x3000; }
}  // namespace

int floorLabelCount(QStringView floors)
{
    int count = 0;
    qsizetype from = 0;
    // The bound is <= so the part after the last comma, or the whole text when there is none, is
    // also looked at. "1,,2" (size 4): the part "1" counts, the part between the commas is empty,
    // the part from 3 to 4 is "2", then from is 5 and the loop ends, giving 2.
    while (from <= floors.size()) {
        qsizetype comma = floors.indexOf(QLatin1Char(','), from);
        if (comma < 0)
            comma = floors.size();
        for (qsizetype i = from; i < comma; ++i) {
            if (!isTrimmed(floors[i])) {
                ++count;
                break;
            }
        }
        from = comma + 1;
    }
    return count;
}

ElevatorLimitCheck checkElevatorLimits(QStringView building, QStringView unit, QStringView name,
                                       QStringView code, QStringView floors)
{
    ElevatorLimitCheck check;
    const struct {
        QStringView text;
        const char16_t* field;
    } texts[] = {{building, u"楼号"}, {unit, u"单元"}, {name, u"电梯名称"}, {code, u"电梯码"}, {floors, u"有效楼层"}};
    // The texts are tried in this order, so field names the first one over the limit.
    for (const auto& t : texts) {
        if (t.text.size() > kMaxElevatorTextChars) {
            check.kind = ElevatorLimitCheck::Kind::TextTooLong;
            check.field = QString::fromUtf16(t.field);
            return check;
        }
    }
    // Counted only for a text of bounded length.
    const int count = floorLabelCount(floors);
    if (count > kMaxFloorPorts) {
        check.kind = ElevatorLimitCheck::Kind::TooManyFloors;
        check.floors = count;
    }
    return check;
}

QString elevatorLimitText(const ElevatorLimitCheck& check)
{
    switch (check.kind) {
    case ElevatorLimitCheck::Kind::Within:
        break;
    case ElevatorLimitCheck::Kind::TooManyFloors:
        return QStringLiteral("有效楼层超过%1个（共%2个）").arg(kMaxFloorPorts).arg(check.floors);
    case ElevatorLimitCheck::Kind::TextTooLong:
        return QStringLiteral("%1超过%2个字符").arg(check.field).arg(kMaxElevatorTextChars);
    }
    return QString();
}
