/*
 * Turns a typed valid-floors text into numbered floor entries: separators are unified to commas,
 * pieces are trimmed, and the labels are numbered in order.
 */
#include "registry/floor_ports.h"

#include <QStringList>

QString normalizeFloorText(const QString& text)
{
    static const QString separators[] = {
        QStringLiteral("\uFF0C"), QStringLiteral(";"),  QStringLiteral("\uFF1B"),
        QStringLiteral("/"),      QStringLiteral("\u3001"), QStringLiteral("\\"),
        QStringLiteral("<"),      QStringLiteral(">"),  QStringLiteral(" "),
    };
    QString result = text;
    // Each separator is one character replaced by a comma, so the order of the replacements does
    // not change the result.
    for (const QString& separator : separators)
        result.replace(separator, QStringLiteral(","));
    return result;
}

namespace {
// Codes 32 and below cover the space and the control characters; U+3000 is the full-width space.
bool isTrimmed(QChar c) { return c.unicode() <= 32 || c.unicode() == 0x3000; }
}  // namespace

QString trimFloorText(const QString& text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

FloorPortMap buildFloorPortMap(const QString& floorsText)
{
    FloorPortMap map;
    const QStringList pieces = floorsText.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        if (map.size() == kMaxFloorPorts)
            break;
        const QString label = trimFloorText(piece);
        // Empty pieces take no port: "1,,2" gives label 1 on X1 and label 2 on X2.
        if (!label.isEmpty())
            map.append(FloorPort{label, int(map.size()) + 1});
    }
    return map;
}

QString floorEntryText(const FloorPort& entry)
{
    return entry.label + QStringLiteral("    -> X") + QString::number(entry.port);
}
