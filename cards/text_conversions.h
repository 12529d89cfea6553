#pragma once
// Text conversions of the card format: numbers, binary-digit texts and hex texts.
// Their minimum widths and digit orders are part of what a board reads, so they
// are kept exactly, quirks included.
#include <QString>
#include <cstdint>


// The characters of text in reverse order.
QString reverseText(const QString& text);
// "0" put in front until the text is at least width long; a longer text is unchanged.
QString padLeftZeros(const QString& text, int width);
// Sum of d * 2^(n-1-i) over the characters (first most significant); a character
// that is not a decimal digit counts 0, so "2" is worth two of "1". Wraps modulo 2^64.
std::uint64_t binTextToNumber(const QString& text);
// Binary digits, most significant first, at least two of them (0 -> "00", 4 -> "100").
QString numberToBinText(std::uint64_t number);
// Upper-case hex digits, most significant first, at least two of them (5 -> "05").
QString numberToHexText(std::uint64_t number);
// Every hex digit (either case) as its four binary digits, in text order.
QString hexTextToBinText(const QString& text);
// The last hex digit of the sum of the values of two hex texts.
QString hexDigitSum(const QString& a, const QString& b);

// The value of one HexText byte (or any hex text), read as the card format reads it.
std::uint64_t hexTextValue(const QString& text);
// Leading decimal digits after optional blanks and sign, as a C atoi reads them;
// no digits give 0. Wraps modulo 2^64, so the low bits are always the true ones.
std::int64_t leadingDecimalValue(const QString& text);
