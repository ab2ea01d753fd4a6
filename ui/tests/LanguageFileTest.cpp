// Language files in their own code pages: conversion, the choice by locale, the
// string texts, write-back of a template, and read-only folders.
#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/tests/TempFolder.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/tests/ScopedEnvironment.h"
#include "ui/ZnCodePage.h"
#include "ui/ZnLanguageFile.h"
#include "ui/ZnLanguageSelection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace {

// Turns a path from the file system into the UTF-16 form that the profile and the language files
// take.
std::u16string Wide(const std::string& osPath) { return platform::Utf8ToUtf16(osPath); }

// One text in both forms. The pair is checked in both directions, so the bytes must be the exact
// encoding that writing produces.
struct CodePageCase {
    int32_t codePage;
    std::string bytes;
    std::u16string text;
};

// Covers single-byte and double-byte pages as well as UTF-8, under both 0 and 65001. In the 932
// row the second byte of a pair can be 0x60, so a converter that took each byte below 0x80 as
// ASCII would break the text.
const CodePageCase kCodePageCases[] = {
    {1251, "\xCA\xE0\xED\xE0\xEB\xFB", u"\u041a\u0430\u043d\u0430\u043b\u044b"},  // "Каналы"
    {936, "\xC6\xB5\xB5\xC0", u"\u9891\u9053"},                                     // "频道" in GBK
    {1252, "\xC9t\xE9 \x80", u"\u00c9t\u00e9 \u20ac"},                               // "Été €"
    {932, "\x83\x60\x83\x83\x83\x93\x83\x6C\x83\x8B", u"\u30c1\u30e3\u30f3\u30cd\u30eb"},  // trail bytes below 0x80
    {0, "\xD0\x9A\xE2\x82\xAC", u"\u041a\u20ac"},                                    // UTF-8
    {65001, "abc", u"abc"},
};

TEST(CodePage, ConvertsBothWaysInEachCodePage) {
    for (const CodePageCase& c : kCodePageCases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_TRUE(IsKnownCodePage(c.codePage));
        EXPECT_EQ(CodePageToUtf16(c.bytes, c.codePage), c.text);
        EXPECT_EQ(Utf16ToCodePage(c.text, c.codePage), c.bytes);
    }
}

TEST(CodePage, BadBytesAndMissingCharactersAreReplacedNotLost) {
    // A GBK lead byte cut off at the end, an undefined CP1252 byte in the middle.
    EXPECT_EQ(CodePageToUtf16("ab\x81", 936), u"ab\ufffd");
    EXPECT_EQ(CodePageToUtf16("a\x81z", 1252), u"a\ufffdz");
    // Chinese and an emoji (a surrogate pair) have no place in CP1251.
    EXPECT_EQ(Utf16ToCodePage(u"\u041a\u9891\U0001F600.", 1251), "\xCA??.");
    // Numbers that name no byte encoding read as UTF-8.
    for (int32_t unknown : {409, -5, 1200, 99999}) {
        // An unknown number is reported as such here, yet conversion still works: the two bytes D0
        // 9A read as one Cyrillic letter.
        EXPECT_FALSE(IsKnownCodePage(unknown)) << unknown;
        EXPECT_EQ(CodePageToUtf16("\xD0\x9A", unknown), u"\u041a");
    }
}

// Gives each test its own program folder with a Languages folder, and a profile whose settings
// come from config/settings.ini. The built-in texts loaded in SetUp are what remains when a
// language file lacks an entry.
class LanguageFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.Path() / "Languages");
        profile.SetProgramFolder(Wide(folder.Path().string()) + u"/");
        // A line is the number, a tab and the text. The text of 10080 starts with a space that
        // must be kept; the write-back test depends on it.
        ASSERT_TRUE(LoadStringTableText(profile, "10005\tVelmora\n10052\tNet State\n10080\t Elapsed Time\n"));
        // The settings file of the data folder, with the language settings given per test.
        profile.SetStorageMode(ZnSettingsStore::kStorageIniFile);
        profile.SetIniFolder(Wide(folder.File("config")));
        profile.SetIniFileName(u"settings.ini");
    }
    // The full path of a file in the Languages folder, as the operating system takes it.
    std::string LanguageFile(const std::string& name) const { return folder.File("Languages/" + name); }
    // Writes the settings file with the given lines under the language section. Call it before
    // SelectLanguageFile, which takes the wanted locale and the write-back switch from there.
    void Settings(const std::string& text) {
        std::filesystem::create_directories(folder.Path() / "config");
        WriteBytes(folder.File("config/settings.ini"), "[Settings\\Language]\r\n" + text);
    }

    TempFolder folder;
    ZnAppProfile profile;
};

// With five language files side by side, the preferred locale decides which one is used. For each,
// the test checks the path, the locale, the code page and one text decoded from that page.
TEST_F(LanguageFolder, StringTextsComeFromTheFileInItsCodePage) {
    struct Case {
        std::string file;
        std::string bytes;  // the file in its code page
        std::u16string product;
        int32_t codePage;
    };
    const Case cases[] = {
        {"velmora_ru.ini", "[General]\r\nLanguageName=ru-RU\r\nCodePage=1251\r\n[ResourceString]\r\n10005=\xC2\xE5\xEB\xFC\xEC\xEE\xF0\xE0\r\n",
         u"\u0412\u0435\u043b\u044c\u043c\u043e\u0440\u0430", 1251},
        {"velmora_zh.ini", "[General]\r\nLanguageName=zh-CN\r\nCodePage=936\r\n[ResourceString]\r\n10005=\xCE\xA2\xC4\xA6\xC0\xAD\r\n",
         u"\u5fae\u6469\u62c9", 936},
        {"velmora_fr.ini", "[General]\r\nLanguageName=fr-FR\r\nCodePage=1252\r\n[ResourceString]\r\n10005=V\xE9lmora\\_\r\n",
         u"V\u00e9lmora ", 1252},
        // Without a code page the file is read as UTF-8, this system's own.
        {"velmora_uk.ini", "[General]\r\nLanguageName=uk-UA\r\n[ResourceString]\r\n10005=\xD0\x92\xD1\x96\r\n",
         u"\u0412\u0456", 0},
        // A code page that names nothing known is treated the same way.
        {"velmora_be.ini", "[General]\r\nLanguageName=be-BY\r\nCodePage=409\r\n[ResourceString]\r\n10005=\xD0\x92\r\n",
         u"\u0412", 0},
    };
    // The files are all written before the first selection, so each choice is made among five and
    // not from a single candidate.
    for (const Case& c : cases)
        WriteBytes(LanguageFile(c.file), c.bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // "LanguageName=" has 13 characters and the locale after it five, so this cuts "ru-RU" out
        // of the file's own bytes.
        const std::string locale = c.bytes.substr(c.bytes.find("LanguageName=") + 13, 5);
        Settings("PreferredLocale=" + locale + "\r\n");
        ASSERT_TRUE(SelectLanguageFile(profile, u"velmora"));
        EXPECT_EQ(platform::ToOsPath(profile.GetLanguageFilePath()), LanguageFile(c.file));
        EXPECT_EQ(profile.GetLocaleName(), platform::Utf8ToUtf16(locale));
        // Holds the page in effect, not the number in the file: the Belarusian file says 409 and
        // gives 0.
        EXPECT_EQ(profile.GetLanguageCodePage(), c.codePage);
        // In the French file the value ends in a backslash and an underscore, which stand for a
        // space. The text read is "Vélmora" with a space behind it.
        EXPECT_EQ(GetLocalizedString(profile, 10005), c.product);
        EXPECT_EQ(GetLocalizedString(profile, 10052), u"Net State");  // not in the file: built-in
    }
    // No file for the locale (and none for the default): built-in texts, code page 0.
    Settings("PreferredLocale=de-DE\r\n");
    // Finding no file is not a failure: the call still returns true and leaves the path empty.
    ASSERT_TRUE(SelectLanguageFile(profile, u"velmora"));
    EXPECT_TRUE(profile.GetLanguageFilePath().empty());
    EXPECT_EQ(profile.GetLanguageCodePage(), 0);
    EXPECT_EQ(GetLocalizedString(profile, 10005), u"Velmora");
}

// Checks which file wins when several fit. A file named for the preferred locale beats one that
// merely lists it as compatible, and the default locale is used when nothing else fits. Equal
// candidates differ by slot: the later compatible file wins, but the first one named for the
// optional locale.
TEST_F(LanguageFolder, TheChoiceFollowsTheLocaleSlots) {
    struct File {
        const char* name;
        const char* language;
        const char* compatible;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        const char* preferred;
        const char* optional;
        // An empty text means that no file may be chosen.
        const char* expectFile;
        const char* expectLocale;
    };
    const Case cases[] = {
        {"the later of two compatible files", {{"a", "xx-XX", "ru-RU"}, {"b", "yy-YY", "ru-RU"}}, "ru-RU", "ru-RU",
         "velmora_b.ini", "ru-RU"},
        {"the first of two named for the optional locale", {{"a", "de-AT", ""}, {"b", "de-AT", ""}}, "de-DE", "de-AT",
         "velmora_a.ini", "de-AT"},
        {"a file named for the preferred locale wins even when found later",
         {{"a", "xx-XX", "ru-RU"}, {"b", "RU-ru", ""}}, "ru-RU", "ru-RU", "velmora_b.ini", "ru-RU"},
        {"the default locale when nothing else fits", {{"a", "en-US", ""}, {"b", "fr-FR", ""}}, "ru-RU", "ru-RU",
         "velmora_a.ini", "en-US"},
        {"compatible lists drop empty entries", {{"a", "xx-XX", ";;en-GB;"}}, "en-GB", "en-GB", "velmora_a.ini",
         "en-GB"},
        {"nothing at all", {{"a", "fr-FR", "fr-BE"}}, "ru-RU", "ru-RU", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the folder, or the files of the case before would take part in this choice.
        std::filesystem::remove_all(folder.Path() / "Languages");
        std::filesystem::create_directories(folder.Path() / "Languages");
        for (const File& f : c.files)
            WriteBytes(LanguageFile(std::string("velmora_") + f.name + ".ini"),
                       std::string("[General]\r\nLanguageName=") + f.language + "\r\nCompatibleLanguages=" +
                           f.compatible + "\r\n");
        const ZnLanguageChoice choice =
            FindLanguageFile(BuildLanguageFilePatterns(profile.GetProgramFolder(), u"velmora", u"Velmora"),
                             platform::Utf8ToUtf16(c.preferred), platform::Utf8ToUtf16(c.optional), u"en-US");
        // Tests the first character of expectFile: an empty expectation is compared with an empty
        // path and not with the Languages folder.
        EXPECT_EQ(choice.file.empty() ? std::string() : platform::ToOsPath(choice.file), *c.expectFile ? LanguageFile(c.expectFile) : std::string());
        // The locale returned is the one that was asked for, not the spelling in the file: "xx-XX"
        // and "RU-ru" both lead to "ru-RU" above.
        EXPECT_EQ(choice.locale, platform::Utf8ToUtf16(c.expectLocale));
    }
}

// The program's name loses its ending and the product's name its spaces. "velmora.bin" and
// "Velmora" are then equal but for case and give one pattern; "vm" and "Velmora Player" give two,
// the program's first.
TEST_F(LanguageFolder, PatternsCoverTheProgramAndTheProductNames) {
    EXPECT_EQ(BuildLanguageFilePatterns(u"/p/", u"velmora.bin", u"Velmora"),
              (std::vector<std::u16string>{u"/p/Languages\\velmora_*.ini"}));
    EXPECT_EQ(BuildLanguageFilePatterns(u"/p/", u"vm", u"Velmora Player"),
              (std::vector<std::u16string>{u"/p/Languages\\vm_*.ini", u"/p/Languages\\VelmoraPlayer_*.ini"}));
    // Files match ignoring case; folders and other names do not.
    WriteBytes(LanguageFile("VELMORA_b.INI"), "");
    WriteBytes(LanguageFile("velmora_a.ini"), "");
    // Has no underscore after the name, so velmora_*.ini does not match it.
    WriteBytes(LanguageFile("velmora.ini"), "");
    WriteBytes(LanguageFile("other_a.ini"), "");
    // The name fits the pattern, so this entry is left out just because it is a folder.
    std::filesystem::create_directories(folder.Path() / "Languages" / "velmora_dir.ini");
    const std::u16string pattern = Wide(folder.Path().string()) + u"/Languages\\velmora_*.ini";
    const std::u16string base = Wide(folder.Path().string()) + u"/Languages\\";
    // The order ignores case as well: by plain character values "VELMORA_b.INI" would come first.
    // The names keep the case they have on disk.
    EXPECT_EQ(ListLanguageFiles(pattern), (std::vector<std::u16string>{base + u"velmora_a.ini", base + u"VELMORA_b.INI"}));
}

// The file starts with its [General] section alone. Selecting it with write-back on adds the known
// texts, in the order of their numbers and in the file's code page, as a template for a
// translator.
TEST_F(LanguageFolder, WriteBackFillsAnEmptyFileWithATemplateInItsCodePage) {
    // Adds to the table from SetUp, so the template must hold four texts. The bytes here are
    // UTF-8; in the file the same word must appear in code page 1251.
    ASSERT_TRUE(LoadStringTableText(profile, "10090\t\xD0\x9A\xD0\xB0\xD0\xBD\xD0\xB0\xD0\xBB\n"));  // "Канал"
    WriteBytes(LanguageFile("velmora_ru.ini"), "[General]\r\nLanguageName=ru-RU\r\nCodePage=1251\r\n");
    Settings("PreferredLocale=ru-RU\r\nWriteBack=yes\r\n");
    ASSERT_TRUE(SelectLanguageFile(profile, u"velmora"));
    // "yes" in the settings counts as 1.
    EXPECT_EQ(profile.GetLanguageWriteBack(), 1);
    const std::string written = ReadBytes(LanguageFile("velmora_ru.ini"));
    // The leading space of 10080 is written as a backslash and an underscore, the form that the
    // reader turns back into a space.
    EXPECT_NE(written.find("[ResourceString]\r\n10005=Velmora\r\n10052=Net State\r\n10080=\\_Elapsed Time\r\n"
                           "10090=\xCA\xE0\xED\xE0\xEB\r\n"),
              std::string::npos)
        << written;
    // Read back, the template gives the same texts.
    ASSERT_TRUE(LoadLocalizedStrings(profile));
    EXPECT_EQ(GetLocalizedString(profile, 10090), u"\u041a\u0430\u043d\u0430\u043b");
    EXPECT_EQ(GetLocalizedString(profile, 10080), u" Elapsed Time");
    // Loading again with write-back still on must leave the file the same byte for byte, so
    // entries already present are not added twice.
    EXPECT_EQ(ReadBytes(LanguageFile("velmora_ru.ini")), written);  // nothing left to add
}

// Asks for write-back in a folder without write permission. Selecting the file must still work,
// with write-back switched off and the folder's contents untouched.
TEST_F(LanguageFolder, AReadOnlyProgramFolderIsNeverWritten) {
    const std::string original = "[General]\r\nLanguageName=ru-RU\r\n";
    WriteBytes(LanguageFile("velmora_ru.ini"), original);
    Settings("PreferredLocale=ru-RU\r\nWriteBack=1\r\n");
    const std::string languages = (folder.Path() / "Languages").string();
    // Without write permission on the folder, no file can be created, renamed or removed in it.
    ASSERT_EQ(chmod(languages.c_str(), 0555), 0);
    EXPECT_FALSE(IsWritableFolder(languages));
    ASSERT_TRUE(SelectLanguageFile(profile, u"velmora"));
    EXPECT_EQ(profile.GetLanguageWriteBack(), 0);
    {
        // Even when asked to, a reader does not write there.
        CZnLanguageFile file(profile.GetLanguageFilePath(), 0, true);
        // The entry is missing, so the given default comes back even though it cannot be stored.
        EXPECT_EQ(file.Read(u"Dialog.Search", u"Caption", u"Search"), u"Search");
        EXPECT_FALSE(file.Flush());
    }
    // Compared after the reader has gone out of scope, so that a write made by its destructor
    // would show up here too.
    EXPECT_EQ(ReadBytes(LanguageFile("velmora_ru.ini")), original);
    EXPECT_EQ(CountFilesOtherThan(languages, "velmora_ru.ini"), 0);
    // Gives the permission back, so that the temporary folder can be removed with its contents.
    ASSERT_EQ(chmod(languages.c_str(), 0755), 0);
    EXPECT_TRUE(IsWritableFolder(languages));
}

// Eight threads add 20 keys each to the same file, each thread in its own section. All 160 must be
// there at the end, so a write-back has to keep what other threads have stored meanwhile and not
// put its own older view of the file in place of it.
TEST_F(LanguageFolder, WriteBackFromManyThreadsKeepsEveryKey) {
    const std::u16string path = Wide(LanguageFile("velmora_ru.ini"));
    WriteBytes(LanguageFile("velmora_ru.ini"), "[General]\r\nLanguageName=ru-RU\r\nCodePage=1251\r\n");
    constexpr int kThreads = 8;
    constexpr int kKeys = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The second round opens the file anew, so it meets keys stored by the first round
            // while other threads are still writing.
            for (int round = 0; round < 2; ++round) {
                // No Flush is called here, so the keys must have reached the file by the time this
                // object is destroyed at the end of the round.
                CZnLanguageFile file(path, 1251, true);
                for (int k = 0; k < kKeys; ++k)
                    file.Read(u"Dialog.T" + Wide(std::to_string(t)), Wide(std::to_string(k)), u"\u0422\u0435\u043a\u0441\u0442");
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Opened without write-back, and read with an empty default below: a lost key then shows up as
    // an empty text and is not filled in by the check itself.
    CZnLanguageFile check(path, 1251, false);
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(check.Read(u"Dialog.T" + Wide(std::to_string(t)), Wide(std::to_string(k)), u""),
                      u"\u0422\u0435\u043a\u0441\u0442")
                << t << " " << k;
    // Writing must leave no other file behind in the folder.
    EXPECT_EQ(CountFilesOtherThan(folder.Path() / "Languages", "velmora_ru.ini"), 0);
}

// The part from the dot or the at sign on is dropped and the underscore becomes a hyphen:
// "de_AT@euro" gives "de-AT". "C" and an empty value name no language and give "en-US".
TEST(SystemLocale, FromTheEnvironment) {
    const struct {
        const char* lang;
        std::u16string locale;
    } cases[] = {{"ru_RU.UTF-8", u"ru-RU"}, {"zh_CN.GB2312", u"zh-CN"}, {"C", u"en-US"}, {"", u"en-US"},
                 {"de_AT@euro", u"de-AT"}};
    // Unset for the length of the test, because a value from the machine running it would win over
    // LANG and hide the cases.
    const test_support::ScopedEnvironment all("LC_ALL", nullptr);
    const test_support::ScopedEnvironment messages("LC_MESSAGES", nullptr);
    const test_support::ScopedEnvironment lang("LANG", nullptr);
    for (const auto& c : cases) {
        lang.Put(c.lang);
        EXPECT_EQ(SystemLocaleName(), c.locale) << c.lang;
    }
    // LANG still holds the last case, "de_AT@euro", so "fr-FR" shows that LC_MESSAGES comes before
    // it.
    messages.Put("fr_FR.UTF-8");
    EXPECT_EQ(SystemLocaleName(), u"fr-FR");
}

} // namespace
