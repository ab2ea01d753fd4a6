#pragma once
// Decimal text of a signed 32-bit value for settings and summaries.
#include <cstdint>
#include <string>

enum FormatIntegerFlags : uint32_t {
    kFormatIntegerEmptyZero = 1,      // 0 gives the empty text
    kFormatIntegerCommas = 2,         // "," every three digits from the right
    kFormatIntegerBlanks = 4,         // " " instead, when commas are not asked for
};

std::u16string FormatInteger(int32_t value, uint32_t flags = 0);
