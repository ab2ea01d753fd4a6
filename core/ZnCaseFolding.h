#pragma once
// Letter case of UTF-16 text by a fixed table (Unicode simple case mappings of the basic
// plane), never by the process locale: identifiers hashed from lower-cased text must come
// out the same on every machine. One code unit maps to one code unit, so folded text keeps
// its length and positions found in it are positions in the original.
#include <string>
#include <string_view>

char16_t ZnToLowerChar(char16_t c);
char16_t ZnToUpperChar(char16_t c);

std::u16string ZnToLower(std::u16string_view text);
std::u16string ZnToUpper(std::u16string_view text);

// -1, 0 or 1 comparing the lower-cased texts unit by unit.
int ZnCompareNoCase(std::u16string_view a, std::u16string_view b);
bool ZnEqualsNoCase(std::u16string_view a, std::u16string_view b);
// Position of the first occurrence of `what` at or after `from`, ignoring case; npos when none.
size_t ZnFindNoCase(std::u16string_view text, std::u16string_view what, size_t from = 0);
// Position of the last occurrence that starts at or before `before`, ignoring case; npos when none.
size_t ZnFindLastNoCase(std::u16string_view text, std::u16string_view what, size_t before);
