#pragma once
// The choice of a language file at start-up and the string texts it gives.
// Language files lie in "Languages\" of the program folder, named after a base
// name, "_" and any suffix, ".ini"; their "General" section names the locale they
// are written for ("LanguageName"), further locales they serve
// ("CompatibleLanguages", ";"-separated) and their code page ("CodePage").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ZnAppProfile;

// The search patterns "<program folder>Languages\<base>_*.ini": the program file's
// name without extension first, then the product name (string 10005, spaces
// removed) when it differs ignoring case.
std::vector<std::u16string> BuildLanguageFilePatterns(std::u16string_view programFolder,
                                                      std::u16string_view programFileName,
                                                      std::u16string_view productName);

// The files a pattern (one '*' in its file name) matches, letter case ignored,
// folders skipped, in name order; backslash paths.
std::vector<std::u16string> ListLanguageFiles(std::u16string_view pattern);

struct ZnLanguageChoice {
    std::u16string file;    // empty: no language file
    std::u16string locale;
};

// Chooses by locale: a file named for the preferred locale at once; else, in this
// order, the last file listing the preferred locale as compatible, the first named
// for the optional locale, the first listing it, the first named for the default
// locale, the first listing it.
ZnLanguageChoice FindLanguageFile(const std::vector<std::u16string>& patterns, std::u16string_view preferred,
                                  std::u16string_view optional, std::u16string_view defaultLocale);

// "<language>-<country>" of the user's locale (LC_ALL, LC_MESSAGES, LANG);
// "en-US" for the C locale or none.
std::u16string SystemLocaleName();

// The code page of a language file's texts: its "CodePage" when iconv knows it,
// else 0 (UTF-8, this system's ANSI code page), which is also what a file without
// the key gets.
int32_t ReadLanguageCodePage(std::u16string_view file);

// Start-up: reads "Settings\Language", chooses the file and stores the choice,
// its code page, the write-back flag and the localized string texts in the
// profile. Write-back stays off for a file in a read-only folder. Always true.
bool SelectLanguageFile(ZnAppProfile& profile, std::u16string_view programFileName);

// Fills the localized texts of the string table from the chosen file (clearing
// them first); with write-back, missing texts are written as a template in one
// replace. False when no file is chosen or it does not exist.
bool LoadLocalizedStrings(ZnAppProfile& profile);
