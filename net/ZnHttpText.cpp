/*
 * Tests text for use in a start line, with one template serving narrow and UTF-16 input.
 */
#include "net/ZnHttpText.h"

namespace {

template <class Char>
bool IsTokenText(std::basic_string_view<Char> text)
{
    if (text.empty())
        return false;
    for (Char c : text) {
        // Unsigned, so that bytes from 0x80 up are not taken for negatives.
        const auto u = static_cast<std::make_unsigned_t<Char>>(c);
        if (u <= 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

} // namespace

bool IsHttpToken(std::string_view text) { return IsTokenText(text); }

bool IsHttpToken(std::u16string_view text) { return IsTokenText(text); }

bool HasHttpLineBreak(std::u16string_view text)
{
    // The explicit length keeps NUL in the set.
    return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}
