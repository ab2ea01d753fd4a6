/*
 * Chooses a language file for the user's locales and fills the profile's localized strings from
 * it. SelectLanguageFile reads the locale settings, builds the file patterns and lets
 * FindLanguageFile scan the matching files. It then stores path, write-back, locale and code page
 * in the profile before it calls LoadLocalizedStrings, which takes its input from there. While
 * files are being examined they are read with code page 0 and without write-back, so a scan
 * changes none of them.
 */
#include "ui/ZnLanguageSelection.h"

#include "core/ZnAppProfile.h"
#include "core/ZnCaseFolding.h"
#include "core/ZnIniFile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnStringUtils.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "resources/ZnSettingsDefaults.h"
#include "ui/ZnCodePage.h"
#include "ui/ZnLanguageFile.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int32_t kStringProductName = 10005;
constexpr std::u16string_view kSettingsSection = settings_defaults::kLanguage;
constexpr char16_t kGeneral[] = u"General";
constexpr char16_t kResourceStrings[] = u"ResourceString";

bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && ZnEqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Empty parts are dropped and spaces are kept: "de-AT;;de-CH" gives "de-AT" and "de-CH".
std::vector<std::u16string> SplitLocales(std::u16string_view text) {
    std::vector<std::u16string> locales;
    size_t start = 0;
    while (start <= text.size()) {
        // After the last separator find returns npos, which min turns into the end of the text;
        // start then passes the size and the loop ends.
        const size_t end = std::min(text.find(u';', start), text.size());
        if (end > start)
            locales.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return locales;
}

} // namespace

// The folder must end with a separator, as it is joined without one. "C:\App\", "Tool.exe" and "My
// Tool" give "C:\App\Languages\Tool_*.ini" and then "C:\App\Languages\MyTool_*.ini".
std::vector<std::u16string> BuildLanguageFilePatterns(std::u16string_view programFolder,
                                                      std::u16string_view programFileName,
                                                      std::u16string_view productName) {
    std::u16string base(programFileName);
    // Only the last extension goes, and a name whose only dot comes first stays whole.
    if (const size_t dot = base.rfind(u'.'); dot != std::u16string::npos && dot > 0)
        base.resize(dot);
    std::u16string product;
    for (char16_t c : productName)
        if (c != u' ')
            product.push_back(c);
    const auto pattern = [&](std::u16string_view name) {
        return std::u16string(programFolder) + u"Languages\\" + std::u16string(name) + u"_*.ini";
    };
    std::vector<std::u16string> patterns{pattern(base)};
    // A product name equal to the base would list the same files twice.
    if (!product.empty() && !ZnEqualsNoCase(product, base))
        patterns.push_back(pattern(product));
    return patterns;
}

// Splits the pattern at its first star and compares the text on both sides without regard to case.
// A pattern without a star lists nothing, and the results carry the pattern's folder in front.
std::vector<std::u16string> ListLanguageFiles(std::u16string_view pattern) {
    const size_t slash = pattern.find_last_of(u"\\/");
    const std::u16string_view folder = slash == std::u16string_view::npos ? u"" : pattern.substr(0, slash + 1);
    const std::u16string_view name = pattern.substr(folder.size());
    const size_t star = name.find(u'*');
    if (star == std::u16string_view::npos)
        return {};
    const std::u16string_view prefix = name.substr(0, star);
    const std::u16string_view suffix = name.substr(star + 1);
    std::vector<std::u16string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(platform::ToOsPath(folder), error)) {
        std::error_code typeError;
        if (entry.is_directory(typeError))
            continue;
        const std::u16string file = platform::Utf8ToUtf16(entry.path().filename().string());
        // The length test keeps prefix and suffix from overlapping: "a_*_b" needs four characters,
        // so "a_b" does not match although it begins and ends correctly.
        if (file.size() >= prefix.size() + suffix.size() && StartsWithNoCase(file, prefix) &&
            EndsWithNoCase(file, suffix))
            names.push_back(file);
    }
    // Directory order is unspecified; sorting makes the choice among several matching files
    // repeatable.
    std::sort(names.begin(), names.end(),
              [](const std::u16string& a, const std::u16string& b) { return ZnCompareNoCase(a, b) < 0; });
    for (std::u16string& file : names)
        file = std::u16string(folder) + file;
    return names;
}

// Only an exact match on the preferred locale ends the scan early. Other matches are kept until
// all files have been read, because a later file may still be that exact match.
ZnLanguageChoice FindLanguageFile(const std::vector<std::u16string>& patterns, std::u16string_view preferred,
                                  std::u16string_view optional, std::u16string_view defaultLocale) {
    std::u16string preferredCompatible, optionalExact, optionalCompatible, defaultExact, defaultCompatible;
    // Keeps the first file found, so an earlier pattern wins over a later one, and within a
    // pattern the sorted order decides.
    const auto fillOnce = [](std::u16string& slot, const std::u16string& file) {
        if (slot.empty())
            slot = file;
    };
    for (const std::u16string& pattern : patterns) {
        for (const std::u16string& file : ListLanguageFiles(pattern)) {
            CZnLanguageFile language(file, 0, false);
            const std::u16string name = language.Read(kGeneral, u"LanguageName", u"");
            if (ZnEqualsNoCase(name, preferred))
                return {file, std::u16string(preferred)};
            if (ZnEqualsNoCase(name, optional))
                fillOnce(optionalExact, file);
            if (ZnEqualsNoCase(name, defaultLocale))
                fillOnce(defaultExact, file);
            for (const std::u16string& compatible : SplitLocales(language.Read(kGeneral, u"CompatibleLanguages", u""))) {
                if (ZnEqualsNoCase(compatible, preferred))
                    preferredCompatible = file;
                if (ZnEqualsNoCase(compatible, optional))
                    fillOnce(optionalCompatible, file);
                if (ZnEqualsNoCase(compatible, defaultLocale))
                    fillOnce(defaultCompatible, file);
            }
        }
    }
    // Being compatible with a more wanted locale beats an exact match on a less wanted one. With
    // "de-AT" preferred and "en-US" optional, a "de-DE" file that lists "de-AT" wins over an
    // "en-US" file, and the locale returned is "de-AT", not the file's own name.
    if (!preferredCompatible.empty())
        return {preferredCompatible, std::u16string(preferred)};
    if (!optionalExact.empty())
        return {optionalExact, std::u16string(optional)};
    if (!optionalCompatible.empty())
        return {optionalCompatible, std::u16string(optional)};
    if (!defaultExact.empty())
        return {defaultExact, std::u16string(defaultLocale)};
    if (!defaultCompatible.empty())
        return {defaultCompatible, std::u16string(defaultLocale)};
    // An empty file name tells the caller that no locale matched.
    return {};
}

// Turns the environment's locale into the hyphenated form: "de_DE.UTF-8" gives "de-DE" and
// "sr_RS@latin" gives "sr-RS".
std::u16string SystemLocaleName() {
    std::string locale;
    // In order of precedence; a variable that is set but empty is passed over like a missing one.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // Cut before the comparison below, so that "C.UTF-8" also counts as "C" and gives "en-US".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return u"en-US";
    const size_t underscore = locale.find('_');
    if (underscore != std::string::npos)
        locale[underscore] = '-';
    return platform::Utf8ToUtf16(locale);
}

// Returns 0 when the entry is missing, does not start with a number, overflows or names an unknown
// code page. Parsing stops at the first character that is not a digit, so trailing text is
// ignored.
int32_t ReadLanguageCodePage(std::u16string_view file) {
    CZnLanguageFile language(file, 0, false);
    const std::string text = platform::Utf16ToUtf8(language.Read(kGeneral, u"CodePage", u""));
    int32_t codePage = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), codePage);
    if (text.empty() || parsed.ec != std::errc() || !IsKnownCodePage(codePage))
        return 0;
    return codePage;
}

bool LoadLocalizedStrings(ZnAppProfile& profile) {
    const auto guard = profile.LockForWriting();
    // Cleared before the file is checked, so a missing file does not leave the previous language's
    // texts behind.
    profile.ClearLocalizedStrings();
    const std::u16string& path = profile.GetLanguageFilePath();
    if (path.empty() || !platform::FileExists(platform::ToOsPath(path)))
        return false;
    CZnLanguageFile language(path, profile.GetLanguageCodePage(), profile.GetLanguageWriteBack() != 0);
    // All texts are collected before any is set, so the string table is not being iterated while
    // SetLocalizedString changes the profile.
    std::vector<std::pair<int32_t, std::u16string>> texts;
    // The built-in text is the default, so with write-back on each id missing from the file is
    // queued as a template entry.
    for (const auto& [id, entry] : profile.GetStringTable())
        texts.emplace_back(id, language.Read(kResourceStrings, platform::Utf8ToUtf16(std::to_string(id)), entry.first));
    // A text equal to the built-in one is not stored, since the strings were cleared above.
    for (auto& [id, text] : texts)
        if (text != profile.GetStringTable().at(id).first)
            profile.SetLocalizedString(id, std::move(text));
    // The result is ignored: the texts are already loaded, and a failed write costs only the
    // template.
    language.Flush();
    return true;
}

bool SelectLanguageFile(ZnAppProfile& profile, std::u16string_view programFileName) {
    const auto guard = profile.LockForWriting();
    const std::u16string system = SystemLocaleName();
    std::u16string preferred, optional, defaultLocale, writeBackText;
    // Each setting is the fallback of the next: without PreferredLocale the system's locale is
    // used, and without OptionalLocale the preferred one, which then adds no further choice.
    profile.ReadString(preferred, ZnSettingsStore::kHiveCurrentUser, kSettingsSection, u"PreferredLocale", system);
    profile.ReadString(optional, ZnSettingsStore::kHiveCurrentUser, kSettingsSection, u"OptionalLocale", preferred);
    profile.ReadString(defaultLocale, ZnSettingsStore::kHiveCurrentUser, kSettingsSection, u"DefaultLocale",
                       settings_defaults::Get(kSettingsSection, u"DefaultLocale").defaultText);
    profile.ReadString(writeBackText, ZnSettingsStore::kHiveCurrentUser, kSettingsSection, u"WriteBack", u"");
    bool writeBack =
        ParseBoolText(writeBackText, settings_defaults::Get(kSettingsSection, u"WriteBack").defaultValue) == 1;

    const ZnLanguageChoice choice =
        FindLanguageFile(BuildLanguageFilePatterns(profile.GetProgramFolder(), programFileName,
                                                   GetLocalizedString(profile, kStringProductName)),
                         preferred, optional, defaultLocale);
    // Checked up front so that the profile does not report write-back for a folder that cannot
    // take it.
    if (writeBack && !choice.file.empty()) {
        const std::string osPath = platform::ToOsPath(choice.file);
        writeBack = IsWritableFolder(osPath.substr(0, osPath.rfind('/')));
    }
    profile.SetLanguageFilePath(choice.file);
    profile.SetLanguageWriteBack(writeBack ? 1 : 0);
    profile.SetLocaleName(choice.locale);
    // Having no matching file is a valid outcome: the built-in texts stay in use and the result is
    // still true.
    if (choice.file.empty()) {
        profile.SetLanguageCodePage(0);
        profile.ClearLocalizedStrings();
        return true;
    }
    // Must be set before the texts are loaded, or they would be decoded with the code page of the
    // language used before.
    profile.SetLanguageCodePage(ReadLanguageCodePage(choice.file));
    // Takes the writing lock again while the guard above still holds it, so LockForWriting has to
    // allow nesting on one thread.
    LoadLocalizedStrings(profile);
    return true;
}
