#pragma once
// 128-bit identifiers of texts. An id is the MD5 digest held as a big-endian number
// (digest byte 0 most significant), so UINT128::Format prints the usual digest text.
// Kad keys hash "kw:" or "cfg:" followed by the lower-cased text; the lower-casing is
// the fixed Unicode table of ZnCaseFolding, never the process locale, so that every node
// computes the same key for the same text.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Uint128.h"

bool ComputeMd5Id(UINT128& out, const void* data, int32_t length);
// MD5 over the UTF-8 bytes of the text, no terminator.
bool ComputeStringId(UINT128& out, std::u16string_view text);
bool ComputePrefixedStringId(UINT128& out, std::u16string_view prefix, std::u16string_view text);
// "kw:" + lower-cased keyword.
bool ComputeKeywordId(UINT128& out, std::u16string_view keyword);
// "cfg:" + lower-cased name.
bool ComputeConfigId(UINT128& out, std::u16string_view name);
// MD5 over id, ComputeStringId(lower a) and ComputeStringId(lower b), each as 16
// bytes most significant first.
bool ComputeCompositeId(UINT128& out, const UINT128& id, std::u16string_view a, std::u16string_view b);

// Lower-casing of identifiers: the simple Unicode lower-case mapping of Basic Latin,
// Latin-1, Latin Extended-A, the Greek letters (U+0386-U+03AB), Cyrillic with its
// supplement (U+0400-U+052F) and the fullwidth Latin letters; every other unit is
// left as it is.
char16_t LowerCaseForId(char16_t c);
std::u16string LowerCaseForId(std::u16string_view text);

// UTF-8 conversions; ill-formed input is replaced by U+FFFD rather than refused, so
// these give true (an empty input gives an empty output).
bool WideToUtf8(std::u16string_view text, std::string& out);
bool Utf8ToWide(std::string_view text, std::u16string& out);
