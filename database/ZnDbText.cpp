/*
 * Walks UTF-16 text one code point at a time through a shared length helper, whose 0 for a lone
 * surrogate one function turns into a replacement and the other into a refusal.
 */
#include "database/ZnDbText.h"

#include <algorithm>

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The length of the well-formed code point at `i` (1 or 2), 0 for a lone surrogate.
size_t CodePointLength(std::u16string_view text, size_t i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c))
        return i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 0;
    return IsLowSurrogate(c) ? 0 : 1;
}

} // namespace

std::u16string CleanDbText(std::u16string_view text, size_t maxUnits) {
    std::u16string out;
    out.reserve(std::min(text.size(), maxUnits));
    for (size_t i = 0; i < text.size();) {
        const size_t length = CodePointLength(text, i);
        // A lone surrogate has length 0 but takes one unit in the input and one in the output, so
        // the loop still moves on.
        const size_t written = length == 0 ? 1 : length;
        if (text[i] != u'\0') {
            // With maxUnits 3, two letters and then a pair give 2 + 2 > 3, so the result ends at 2
            // units.
            if (out.size() + written > maxUnits)
                break;
            if (length == 0)
                out += u'\uFFFD';
            else
                out.append(text.substr(i, length));
        }
        i += written;
    }
    return out;
}

bool IsStorableDbName(std::u16string_view name, size_t maxUnits) {
    if (name.size() > maxUnits)
        return false;
    for (size_t i = 0; i < name.size();) {
        const size_t length = CodePointLength(name, i);
        if (length == 0 || name[i] == u'\0')
            return false;
        i += length;
    }
    return true;
}
