#pragma once
// Bytes as hex text, where a person reads them (logs, the journal, the
// simulator's card file) and back. Upper-case digits, two per byte.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

QString bytesToHex(QByteArrayView bytes);
QString byteToHex(quint8 byte);
// Pairs of hex digits (either case) as bytes; an odd last digit is ignored and
// a character that is not a hex digit counts 0. Check with isHexText first
// where the text comes from a person.
QByteArray hexToBytes(QStringView hex);
// Non-empty and nothing but the digits 0-9, A-F, a-f.
bool isHexText(QStringView text);
