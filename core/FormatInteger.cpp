/*
 * Gathers the digits from the least significant end, so that separators fall every three from the
 * right, and returns them reversed: 1234567 with commas is collected as 765,432,1 and reads
 * 1,234,567.
 */
#include "core/FormatInteger.h"

std::u16string FormatInteger(int32_t value, uint32_t flags) {
    if (value == 0 && (flags & kFormatIntegerEmptyZero))
        return {};
    const char16_t separator = (flags & kFormatIntegerCommas) ? u',' : (flags & kFormatIntegerBlanks) ? u' ' : 0;
    // Work on the magnitude as unsigned so that INT32_MIN has one too.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    std::u16string reversed;
    int digits = 0;
    do {
        // Tested before a digit is written, so no separator leads the text: 123456 gets one, 123
        // none.
        if (separator && digits > 0 && digits % 3 == 0)
            reversed.push_back(separator);
        reversed.push_back(static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0)
        reversed.push_back(u'-');
    return {reversed.rbegin(), reversed.rend()};
}
