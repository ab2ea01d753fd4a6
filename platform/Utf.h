#pragma once
// Wide text is UTF-16 (char16_t); "ANSI" text is UTF-8. Conversions replace
// ill-formed sequences with U+FFFD instead of failing, so outside text never throws here.
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace platform
