#pragma once
// Text in a Windows code page (the legacy encodings language files name by number)
// to UTF-16 and back, through the C library's iconv. Code page 0 is this system's
// ANSI code page, UTF-8. Conversion never fails as a whole: bytes that the code
// page does not define become U+FFFD, characters it cannot hold become '?'.
#include <cstdint>
#include <string>
#include <string_view>

// The iconv name of a code page ("CP1251", "GBK", "UTF-8"); empty when the
// number names no byte encoding iconv knows here.
std::string CodePageCharset(int32_t codePage);
bool IsKnownCodePage(int32_t codePage);

// An unknown code page converts as code page 0.
std::u16string CodePageToUtf16(std::string_view bytes, int32_t codePage);
std::string Utf16ToCodePage(std::u16string_view text, int32_t codePage);
