#pragma once
// Checks on the words of HTTP-style start lines, shared by the readers and the writers.
#include <string_view>

// Non-empty, without blanks, control characters or DEL.
bool IsHttpToken(std::string_view text);
bool IsHttpToken(std::u16string_view text);
// Holds CR, LF or NUL, any of which would break the line it is written into.
bool HasHttpLineBreak(std::u16string_view text);
