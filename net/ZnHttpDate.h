#pragma once
// The date of HTTP headers: "Sun, 06 Nov 1994 08:49:37 GMT", always in English
// and in UTC whatever the locale.
#include <cstdint>
#include <string>

// Empty when the time cannot be broken down.
std::u16string FormatHttpDate(int64_t unixSeconds);
