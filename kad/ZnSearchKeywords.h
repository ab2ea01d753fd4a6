#pragma once
// Cutting texts into search keywords, the same way for publishing, storing and
// searching. Keywords keep their case; the seen set holds lower-cased forms so a
// keyword met twice is added once.
#include "core/ZnStringList.h"

#include <set>
#include <string>
#include <string_view>

using ZnKeywordSeenSet = std::set<std::u16string>;

// Split flags: CJK tokens are cut into pieces; with the second bit also kept whole.
inline constexpr int32_t SPLIT_CJK_PIECES = 1;
inline constexpr int32_t SPLIT_KEEP_WHOLE = 2;

std::u16string NormalizeSearchText(std::u16string_view text);
bool IsCjkCharacter(char16_t c);
bool AddSearchKeyword(std::u16string_view keyword, ZnStringList& list, ZnKeywordSeenSet& seen);
bool SplitCjkKeywords(ZnStringList& list, std::u16string_view token, ZnKeywordSeenSet& seen);
bool SplitSearchKeywords(std::u16string_view text, ZnStringList& list, ZnKeywordSeenSet& seen, int32_t flags);
void SplitSearchKeywordsToList(ZnStringList& list, std::u16string_view text, int32_t flags);
// True when every CJK character of the token occurs inside some keyword and every
// run of other characters equals a keyword.
bool MatchKeyword(std::u16string_view token, const ZnKeywordSeenSet& keywords);
