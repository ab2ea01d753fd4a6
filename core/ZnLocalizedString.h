#pragma once
// User-visible texts by string id: the chosen language's text when there is one,
// else the built-in text.
#include <cstdint>
#include <string>
#include <string_view>

class ZnAppProfile;

// The text of a string id in the application profile's string table; an unknown id
// gives the empty text. The text is copied under the profile's read lock, so a
// language switch on another thread can never change it under the caller.
std::u16string GetLocalizedString(int32_t id);
std::u16string GetLocalizedString(const ZnAppProfile& profile, int32_t id);

// Fills the built-in texts of the profile's string table from the text form of the
// string table: lines of an id, a tab and the text ("\r", "\n" and "\t" in the text
// stand for those characters); blank lines and lines starting with '#' are skipped.
// Returns false when a line is not of that form (the well-formed lines still count).
// The caller holds the profile's write lock.
bool LoadStringTableText(ZnAppProfile& profile, std::string_view text);

// LoadStringTableText over the string table compiled into the program.
bool LoadBuiltInStringTable(ZnAppProfile& profile);
