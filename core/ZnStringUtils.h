#pragma once
// Text lists and text tests shared by the whole program. Texts are UTF-16; lists are the
// program's ZnStringList and arrays its ZnStringArray. Case-insensitive operations use the locale-independent folding of
// ZnCaseFolding.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ZnArray.h"
#include "core/ZnStringList.h"

// Joins with the separator; skipEmpty leaves empty texts out. maxItems >= 0 looks at no more
// than that many entries (empty ones counted) and appends the separator and "..." when the
// list holds more; -1 looks at all.
std::u16string JoinStrings(const ZnStringList& list, std::u16string_view separator, bool skipEmpty = false,
                           int maxItems = -1);

// Clears the list and fills it with the pieces between separators. The first piece starts at
// index (separator length - 1), and the search for the next separator starts one character
// after the start of the previous one: callers cut headers so that with a two-character
// separator exactly one throw-away character leads the text.
void SplitString(ZnStringList& out, std::u16string_view text, std::u16string_view separator, bool skipEmpty);
// SplitString, then the array's contents are replaced by the pieces.
void SplitStringToArray(ZnStringArray& array, std::u16string_view text, std::u16string_view separator,
                        bool skipEmpty);
// Splits at the first separator; false, outputs untouched, when there is none.
bool SplitAtFirst(std::u16string_view text, std::u16string& before, std::u16string& after,
                  std::u16string_view separator);

bool StartsWith(std::u16string_view text, std::u16string_view prefix);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
// Copies the first entry that starts with the prefix (case-sensitive); false when none.
bool FindListEntryWithPrefix(const ZnStringList& list, std::u16string& entry, std::u16string_view prefix);
// The first entry equal to the text ignoring case; null when none.
const std::u16string* FindListEntryNoCase(const ZnStringList& list, std::u16string_view text);

// Every CR removed and every LF replaced by the replacement.
std::u16string ReplaceLineBreaks(std::u16string_view text, std::u16string_view replacement);
// Lower-cases a zero-terminated array in place / returns a lower-case copy.
void ToLowerCase(char16_t* text);
std::u16string ToLowerCaseString(std::u16string_view text);

const std::u16string& FirstNonEmpty(const std::u16string& a, const std::u16string& b);
const std::u16string& FirstNonEmpty3(const std::u16string& a, const std::u16string& b, const std::u16string& fallback);
std::u16string TruncateString(std::u16string_view text, size_t maxChars);
// The same pointer or equal texts; a null pointer equals only a null pointer.
bool StringsEqual(const char16_t* a, const char16_t* b);
// -1, 0 or 1 for two UTF-8 texts compared ignoring case.
int CompareStringNoCaseA(std::string_view a, std::string_view b);

// " " -> "&nbsp;", "<" -> "&lt;", ">" -> "&gt;"; "&" and quotes stay.
std::u16string EscapeHtmlText(std::u16string_view text);
// "%1".."%3" become the arguments, "%4".."%9" vanish, other "%x" pairs and a final "%" stay.
std::u16string FormatPlaceholders(std::u16string_view pattern, std::u16string_view a1 = {},
                                  std::u16string_view a2 = {}, std::u16string_view a3 = {});
// "TRUE"/"YES"/"1" -> 1, "FALSE"/"NO"/"0" -> 0 (ignoring case), anything else the default.
int ParseBoolText(std::u16string_view text, int defaultValue);
// Hexadecimal text as scanf reads it (blanks, sign, "0x", digits); 0 when nothing parses.
uint64_t ParseHex64(std::u16string_view text);
uint32_t ParseHex32(std::u16string_view text);
// A control character or a space.
bool IsControlOrSpace(char16_t c);
