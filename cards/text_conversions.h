#pragma once
// Text conversions of the card format: numbers, binary-digit texts and hex texts.
#include <QString>
#include <cstdint>
