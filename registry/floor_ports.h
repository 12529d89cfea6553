#pragma once
// Floor labels and the controller ports X1..X32 they are wired to. No widgets.
#include <QList>
#include <QString>

constexpr int kMaxFloorPorts = 32;

struct FloorPort {
    QString label;
    int port = 0;   // 1 for the lowest controlled floor
    bool operator==(const FloorPort& other) const
    {
        return label == other.label && port == other.port;
    }
};
using FloorPortMap = QList<FloorPort>;

// Every accepted separator (full-width comma and semicolon, ";", "/", "、",
// backslash, "<", ">", space) replaced by ",". Nothing else changes.
QString normalizeFloorText(const QString& text);

// Trims, at both ends, every character of code 32 or below and U+3000.
QString trimFloorText(const QString& text);

// The labels of a valid-floors text, cut at ",", trimmed, empties dropped,
// at most kMaxFloorPorts of them; the n-th label gets port n.
FloorPortMap buildFloorPortMap(const QString& floorsText);

// The text of one entry of the floor list: "6A    -> X7".
QString floorEntryText(const FloorPort& entry);
