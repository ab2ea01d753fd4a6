/*
 * Checks the settings store over its two backends, an ini file and a registry form, and then the
 * integer formatter. SetStorageMode decides which backend answers, so UseIni or UseRegistry comes
 * before the reads and writes of a test. Calls return Windows error codes, with 0 for success,
 * while reads deliver their value through a reference. Several tests compare the raw file bytes,
 * which fixes the stored format as well as the round trip.
 */
#include "core/FormatInteger.h"
#include "core/ZnSettingsStore.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    void UseIni(const std::string& nativeFolder) {
        store.SetStorageMode(ZnSettingsStore::kStorageIniFile);
        store.SetIniFolder(platform::Utf8ToUtf16(nativeFolder));
        store.SetIniFileName(u"settings.ini");
    }
    // Company and product name become part of the key path, so they must be set before the first
    // access. The values end up in a file inside the config folder, where the test reads them
    // back.
    void UseRegistry() {
        store.SetStorageMode(ZnSettingsStore::kStorageRegistry);
        store.SetIniFolder(platform::Utf8ToUtf16(folder.Path().string()) + u"\\config");
        store.SetCompanyName(u"Velmora");
        store.SetProductName(u"Player");
    }
    TempFolder folder;
    ZnSettingsStore store;
};

TEST_F(SettingsStoreTest, NoStorageChosenTouchesNothing) {
    for (int32_t mode : {0, 3, -1}) {
        store.SetStorageMode(mode);
        int32_t number = 5;
        std::u16string text = u"kept";
        // 87 is ERROR_INVALID_PARAMETER. Unlike other failed reads in these tests, this one does
        // not store the default: number stays 5 and does not become 9.
        EXPECT_EQ(store.ReadInt(number, u"S", u"k", 9), 87u);
        EXPECT_EQ(store.ReadString(text, 0, u"S", u"k", u"d"), 87u);
        EXPECT_EQ(store.WriteInt(u"S", u"k", 1), 87u);
        EXPECT_EQ(store.WriteString(u"S", u"k", u"v"), 87u);
        EXPECT_EQ(number, 5);
        EXPECT_EQ(text, u"kept");
        EXPECT_EQ(store.ReadDbUpdateInt(u"MaxHotSession", 2), 2);
    }
    EXPECT_EQ(CountFilesOtherThan(folder.Path(), ""), 0);
}

TEST_F(SettingsStoreTest, IniWritesCreateEveryFolderLevelAndReadBack) {
    const std::string nested = folder.File("data") + "\\config\\deeper";  // a backslash path, as the program keeps them
    UseIni(nested);
    EXPECT_EQ(store.GetIniPath(), platform::Utf8ToUtf16(nested) + u"\\settings.ini");

    ASSERT_EQ(store.WriteInt(u"Settings\\DBUpdate", u"MaxHotSession", -12), 0u);
    ASSERT_EQ(store.WriteString(u"Settings\\Database", u"ConnectionString", u"Provider=SQLite"), 0u);
    // Sections appear in the order they were written, with CRLF line ends. A value may itself
    // contain "=", since only the first one separates key and value.
    EXPECT_EQ(ReadBytes(folder.File("data/config/deeper/settings.ini")),
              "[Settings\\DBUpdate]\r\nMaxHotSession=-12\r\n"
              "[Settings\\Database]\r\nConnectionString=Provider=SQLite\r\n");

    int32_t number = 0;
    // Section and key names are found in any letter case.
    EXPECT_EQ(store.ReadInt(number, u"settings\\dbupdate", u"maxhotsession", 2), 0u);
    EXPECT_EQ(number, -12);
    EXPECT_EQ(store.ReadDbUpdateInt(u"MaxHotSession", 2), -12);
    EXPECT_EQ(store.ReadDbUpdateInt(u"MaxAllSession", 2), 2);
    // Without a default given: the key's built-in one.
    EXPECT_EQ(store.ReadDbUpdateInt(u"MaxHotSession"), -12);
    EXPECT_EQ(store.ReadDbUpdateInt(u"MaxAllSession"), 2);
    EXPECT_EQ(store.ReadDbUpdateInt(u"MaxRegisterSession"), 1);
    // A name without a built-in default falls back to 0.
    EXPECT_EQ(store.ReadDbUpdateInt(u"NoSuchLimit"), 0);

    std::u16string text;
    // In ini form a missing key still returns 0 and just yields the default; the registry form
    // below reports error 2 for it.
    EXPECT_EQ(store.ReadString(text, ZnSettingsStore::kHiveCurrentUser, u"Settings\\Database", u"Missing", u"dflt"), 0u);
    EXPECT_EQ(text, u"dflt");
    const std::u16string longText(5000, u'x');
    ASSERT_EQ(store.WriteString(u"Search", u"History", longText), 0u);
    EXPECT_EQ(store.ReadString(text, ZnSettingsStore::kHiveCurrentUser, u"Search", u"History", u""), 0u);
    EXPECT_EQ(text, longText);  // no truncation at any length
}

// Writes report their failure instead of pretending success.
TEST_F(SettingsStoreTest, WritesReportAFolderThatCannotBeMade) {
    // A plain file takes the place of a parent folder, so nothing can be created beneath it.
    WriteBytes(folder.File("plain-file"), "x");
    UseIni(folder.File("plain-file") + "\\config");
    EXPECT_EQ(store.WriteInt(u"S", u"k", 1), 3u);  // ERROR_PATH_NOT_FOUND
    EXPECT_EQ(store.WriteString(u"S", u"k", u"v"), 3u);
    int32_t number = 0;
    EXPECT_EQ(store.ReadInt(number, u"S", u"k", 42), 0u);  // reads still give the default
    EXPECT_EQ(number, 42);
}

TEST_F(SettingsStoreTest, EmptyFolderPutsTheFileBesideTheProgram) {
    store.SetStorageMode(ZnSettingsStore::kStorageIniFile);
    store.SetIniFileName(u"settings.ini");
    // On Linux this link leads to the running program, so the expected folder does not depend on
    // the working directory.
    const std::string programFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(store.GetIniPath(), platform::Utf8ToUtf16(programFolder) + u"\\settings.ini");
}

TEST_F(SettingsStoreTest, RegistryFormKeepsTypes) {
    UseRegistry();
    int32_t number = 0;
    std::u16string text;
    // 2 is ERROR_FILE_NOT_FOUND. The default is stored even though the read reports an error.
    EXPECT_EQ(store.ReadInt(number, u"Settings\\Player", u"Volume", 80), 2u);  // no key yet
    EXPECT_EQ(number, 80);

    ASSERT_EQ(store.WriteInt(u"Settings\\Player", u"Volume", -3), 0u);
    ASSERT_EQ(store.WriteInt(u"Settings\\Player", u"Volume", 65), 0u);  // an existing key is written again
    ASSERT_EQ(store.WriteString(u"Settings\\Player", u"Skin", u"  dark  "), 0u);
    EXPECT_EQ(store.ReadInt(number, u"Settings\\Player", u"Volume", 80), 0u);
    EXPECT_EQ(number, 65);
    EXPECT_EQ(store.ReadString(text, 0, u"Settings\\Player", u"Skin", u""), 0u);
    EXPECT_EQ(text, u"  dark  ");

    // The hive matters only for text reads, as ReadInt takes none. Error 13 is ERROR_INVALID_DATA,
    // given when the stored type differs from the one asked for.
    struct Case {
        int32_t hive;
        const char16_t* key;
        bool asInt;
        uint32_t error;
    };
    const Case cases[] = {
        {0, u"Skin", true, 13},     // text read as an integer
        {0, u"Volume", false, 13},  // integer read as text
        {0, u"Absent", false, 2},
        {1, u"Skin", false, 2},     // nothing in the machine hive
        {7, u"Skin", false, 87},    // no such hive
    };
    for (const Case& c : cases) {
        number = 11;
        // Filled with other text first, so finding the default afterwards proves that the failed
        // read stored it.
        text.assign(3, u'x');
        const uint32_t error = c.asInt ? store.ReadInt(number, u"Settings\\Player", c.key, 11)
                                       : store.ReadString(text, c.hive, u"Settings\\Player", c.key, u"dflt");
        EXPECT_EQ(error, c.error) << platform::Utf16ToUtf8(c.key);
        if (!c.asInt) {
            EXPECT_EQ(text, u"dflt");
        }
    }
    // 65 is 0x41, and the earlier -3 is gone because the second write replaced it. The type prefix
    // is what lets a read detect a mismatch, and the quotes keep the outer spaces of the text.
    EXPECT_EQ(ReadBytes(folder.File("config/registry-hkcu.ini")),
              "[software\\Velmora\\Player\\Settings\\Player]\r\nVolume=dword:00000041\r\nSkin=sz:\"  dark  \"\r\n");
}

TEST(FormatIntegerTest, Flags) {
    struct Case {
        int32_t value;
        uint32_t flags;
        const char16_t* expected;
    };
    // Grouping counts digits and not the sign, so -123 gets no comma after the minus. With both
    // separator flags set, commas win. The lowest value is written as a subtraction because
    // 2147483648 does not fit an int; negating that value before formatting would overflow for the
    // same reason.
    const Case cases[] = {
        {0, 0, u"0"},
        {0, kFormatIntegerEmptyZero, u""},
        {1234567, kFormatIntegerBlanks, u"1 234 567"},
        {1234567, kFormatIntegerCommas | kFormatIntegerBlanks, u"1,234,567"},
        {-999, kFormatIntegerCommas, u"-999"},
        {-123, kFormatIntegerCommas, u"-123"},
        {1234, kFormatIntegerCommas, u"1,234"},
        {-1234, kFormatIntegerCommas, u"-1,234"},
        {-2147483647 - 1, 0, u"-2147483648"},
        {2147483647, kFormatIntegerCommas, u"2,147,483,647"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatInteger(c.value, c.flags), c.expected) << c.value << " flags " << c.flags;
}

} // namespace
