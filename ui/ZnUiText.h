#pragma once
// Text helpers of the windows: stream type names and the text lists that keep a
// history (the search history in one settings value).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 1 "Microsoft Media Stream", 2 "Real Stream(RTSP)", 3 "Shoutcast Stream(MP3)",
// 4 "Looped Stream", 5 "Flash"; any other value as its decimal number.
std::u16string FormatStreamType(int32_t type);

// Each non-empty text as UTF-8 in Base64 on one line, joined with ";".
std::u16string EncodeTextList(const std::vector<std::u16string>& texts);
// Splits at ";" (empty pieces dropped), decodes each piece as Base64 and reads it
// as UTF-8 up to its first zero byte; non-empty results are appended.
void DecodeTextList(std::u16string_view text, std::vector<std::u16string>& out);
// Stable sort ignoring letter case.
void SortTextListNoCase(std::vector<std::u16string>& texts);
// Appends each text of `more` that `texts` does not hold, ignoring letter case.
void MergeTextListNoCase(std::vector<std::u16string>& texts, const std::vector<std::u16string>& more);
