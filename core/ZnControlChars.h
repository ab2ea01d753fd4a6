#pragma once
// The escaping of settings and language-file values: control characters and the
// backslash become backslash escapes, and a space at either end becomes "\_" so that the
// profile reader's trimming cannot eat it.
#include <string>
#include <string_view>

std::u16string EscapeControlChars(std::u16string_view text);
// Undoes EscapeControlChars. "\x" with one or two hex digits is that character, "\x" before
// anything else gives "x"; "\0" or a backslash at the very end ends the text; a backslash
// before any other character gives that character.
std::u16string UnescapeControlChars(std::u16string_view text);
