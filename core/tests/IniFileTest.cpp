/*
 * Pins down how ZnIniFile reads and writes settings, using real files in a temporary folder for
 * each test. Reads follow the rules of the Windows profile functions: names match in any case, the
 * first match wins, and a buffer size limits the result. Writes return 0 or a Win32 error code,
 * and the tests compare the file's full bytes afterwards, so a change to an unrelated line fails
 * too. Several tests also count the other files in the folder, because a write must leave no
 * temporary file behind, whether it succeeds or not.
 */
#include "core/ZnIniFile.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// UTF-8 form of a name, for failure messages.
std::string Text(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Mixed case, comments, quotes, blanks, a repeated key and a repeated section.
const std::string kFixture =
    "; settings written by hand\r\n"
    "top=outside any section\r\n"
    "[Settings\\Player]\r\n"
    "Volume = 80\r\n"
    "VOLUME=99\r\n"
    "  ;Mute=yes\r\n"
    "Title = \"  quoted text  \"\r\n"
    "Single='x'\r\n"
    "Mismatched=\"abc'\r\n"
    "History=a;b;c\r\n"
    "Empty=\r\n"
    "no equals sign here\r\n"
    "Padded=\t spaced value \t\r\n"
    "[ settings\\PLAYER ]\r\n"
    "Extra=from the second section\r\n"
    "[Other]\r\n"
    "Volume=7\r\n"
    "Gr\xC3\x96\xC3\x9F\xC3\x89=big\r\n";

// The member order matters: path is made from folder, and ini from path. SetUp runs after all
// three are built, so ini exists before its file does and must read the disk when asked, not when
// constructed.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { WriteBytes(path, kFixture); }
    TempFolder folder;
    std::string path = folder.File("settings.ini");
    ZnIniFile ini{path};
};

TEST_F(IniFileTest, ReadsAsTheProfileFunctionsDo) {
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"Settings\\Player", u"Volume", u"80"},                    // blanks around "=" trimmed
        {u"settings\\player", u"volume", u"80"},                    // case-insensitive, first key wins
        {u"Settings\\Player", u"Mute", u"default"},                 // commented out
        {u"Settings\\Player", u"Title", u"  quoted text  "},        // quotes removed, inside kept
        {u"Settings\\Player", u"Single", u"x"},
        {u"Settings\\Player", u"Mismatched", u"\"abc'"},            // unequal quotes stay
        {u"Settings\\Player", u"History", u"a;b;c"},                // ";" inside a value is text
        {u"Settings\\Player", u"Empty", u""},                       // present but empty: not the default
        {u"Settings\\Player", u"no equals sign here", u"default"},
        {u"Settings\\Player", u"Padded", u"spaced value"},
        {u"Settings\\Player", u"Extra", u"default"},                // only the first section of a name counts
        {u"Other", u"Volume", u"7"},
        {u"  other ", u" volume\t", u"7"},                        // names asked for are trimmed too
        {u"OTHER", u"gr\u00F6\u00DF\u00E9", u"big"},              // non-ASCII letters fold too
        {u"Missing", u"Volume", u"default"},
        {u"", u"top", u"default"},                                  // keys before any section belong to none
    };
    for (const Case& c : cases) {
        std::u16string out;
        const uint32_t length = ini.GetString(out, c.section, c.key, u"default", 1024);
        EXPECT_EQ(out, c.expected) << Text(c.key);
        // The result is the number of UTF-16 units stored, without a terminator.
        EXPECT_EQ(length, out.size());
    }
}

TEST_F(IniFileTest, DefaultLosesTrailingBlanksAndBuffersTruncate) {
    std::u16string out;
    // The default loses its two trailing blanks, so 8 units remain of 10.
    EXPECT_EQ(ini.GetString(out, u"Missing", u"Key", u"fallback  ", 1024), 8u);
    EXPECT_EQ(out, u"fallback");
    // The size includes room for a terminator: 5 leaves 4 units of "spaced value", and 1 leaves
    // none.
    EXPECT_EQ(ini.GetString(out, u"Settings\\Player", u"Padded", u"", 5), 4u);
    EXPECT_EQ(out, u"spac");
    EXPECT_EQ(ini.GetString(out, u"Settings\\Player", u"Padded", u"", 1), 0u);
    EXPECT_EQ(out, u"");
}

TEST_F(IniFileTest, ReadsIntegersAsTheProfileFunctionsDo) {
    WriteBytes(path,
               "[N]\r\nplain=42\r\nneg= -7\r\ntrailing=12abc\r\nword=abc\r\nempty=\r\nquoted=\"5\"\r\n"
               "wrap=4294967295\r\nplus=+3\r\n");
    struct Case {
        const char16_t* key;
        int32_t expected;
    };
    // Parsing stops at the first character that is not a digit, so 12abc gives 12 and abc gives 0,
    // not the default. The default is used for an absent key and also for an empty value. Quotes
    // are removed before parsing, and 4294967295 wraps to -1 in 32 bits.
    const Case cases[] = {{u"plain", 42},  {u"neg", -7},    {u"trailing", 12}, {u"word", 0},     {u"empty", -100},
                          {u"quoted", 5},  {u"wrap", -1},   {u"plus", 3},      {u"absent", -100}};
    for (const Case& c : cases)
        EXPECT_EQ(ini.GetInt(u"n", c.key, -100), c.expected) << Text(c.key);
}

// A value that fills the buffer is read again into twice as many units.
TEST_F(IniFileTest, LongValuesDoubleTheBufferUntilTheyFit) {
    struct Case {
        size_t length;
        uint32_t finalBuffer;
    };
    // A read that returns size - 1 units may have been cut, so the buffer doubles. A length of
    // 1022 is below 1023 and fits at once; 1023 fills the first buffer exactly and needs 2048,
    // although nothing was lost. 2047 does the same one step later.
    const Case cases[] = {{1022, 1024}, {1023, 2048}, {2047, 4096}, {5000, 8192}};
    ZnIniFile file(folder.File("long.ini"));
    for (const Case& c : cases) {
        const std::u16string value(c.length, u'v');
        ASSERT_EQ(file.WriteString(u"Long", u"Value", value), 0u);
        std::u16string out;
        EXPECT_EQ(ReadProfileStringGrowing(file, out, u"Long", u"Value", u""), c.finalBuffer) << c.length;
        EXPECT_EQ(out, value);
    }
}

TEST_F(IniFileTest, WritesChangeOnlyWhatTheyMust) {
    // An existing key keeps its line and spelling; every other byte stays.
    ASSERT_EQ(ini.WriteString(u"SETTINGS\\PLAYER", u"volume", u"55"), 0u);
    std::string expected = kFixture;
    // The first match is the one in the player section, 11 characters long. The blanks around the
    // equals sign go, the file's spelling "Volume" stays although the call said "volume", and the
    // repeated VOLUME=99 below is left alone.
    expected.replace(expected.find("Volume = 80"), 11, "Volume=55");
    EXPECT_EQ(ReadBytes(path), expected);

    // A new key goes after the last key of the first section of that name.
    ASSERT_EQ(ini.WriteString(u"Settings\\Player", u"Mute", u"Yes"), 0u);
    // The commented-out ;Mute=yes does not count as the key, so a new line is added in front of
    // the second header of the same name.
    expected.insert(expected.find("[ settings\\PLAYER ]"), "Mute=Yes\r\n");
    EXPECT_EQ(ReadBytes(path), expected);

    // A new section goes at the end.
    ASSERT_EQ(ini.WriteString(u"Search", u"History", u"x;y"), 0u);
    expected += "[Search]\r\nHistory=x;y\r\n";
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_EQ(CountFilesOtherThan(folder.Path(), "settings.ini"), 0);
}

TEST_F(IniFileTest, WritesIntoFilesWithoutFinalLineBreakOrNoFile) {
    // The last line has no break, so the writer must add one before the new key, or both would run
    // together. It uses the line feed this file already has; a new file gets CR LF.
    WriteBytes(path, "[A]\nx=1");
    ASSERT_EQ(ini.WriteString(u"A", u"y", u"2"), 0u);
    EXPECT_EQ(ReadBytes(path), "[A]\nx=1\ny=2\n");

    ZnIniFile fresh(folder.File("new.ini"));
    ASSERT_EQ(fresh.WriteString(u"S", u"k", u"v"), 0u);
    EXPECT_EQ(ReadBytes(folder.File("new.ini")), "[S]\r\nk=v\r\n");
}

TEST_F(IniFileTest, ALinkedFileStaysLinked) {
    const std::string link = folder.File("linked.ini");
    // Renaming a new file over the link would turn it into a plain file and leave the real one
    // outdated, so both the link and its target are checked.
    std::filesystem::create_symlink(path, link);
    ASSERT_EQ(ZnIniFile(link).WriteString(u"Other", u"Volume", u"8"), 0u);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::string expected = kFixture;
    expected.replace(expected.rfind("Volume=7"), 8, "Volume=8");
    EXPECT_EQ(ReadBytes(path), expected);
}

TEST_F(IniFileTest, RefusesTextThatWouldAddLinesOrKeys) {
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    };
    // Each text would change the structure if written: a line break starts a new line, a bracket
    // ends the header early, an equals sign moves the split between key and value, and a key
    // starting with a semicolon or bracket would read back as a comment or header. An empty key
    // names nothing.
    const Case cases[] = {
        {u"S", u"k", u"line\r\n[Injected]"}, {u"S", u"k", u"a\nb"},   {u"S]x", u"k", u"v"}, {u"S\n", u"k", u"v"},
        {u"S", u"a=b", u"v"},                {u"S", u"", u"v"},        {u"S", u";k", u"v"},  {u"S", u"[k", u"v"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.WriteString(c.section, c.key, c.value), 87u) << Text(c.key);
    // The refusal comes before any writing, so the file is untouched.
    EXPECT_EQ(ReadBytes(path), kFixture);
}

// Names built by appending characters: g++ 12 at -O2 reports a false -Wrestrict
// for "literal + std::u16string" concatenations.
std::u16string WriterSection(int thread, int write) {
    // Even writes go to a section of the thread's own, such as ThreadA, and odd ones to Shared, so
    // writers collide both on the file and inside one section.
    std::u16string section = (write % 2) ? u"Shared" : u"Thread";
    if (write % 2 == 0)
        section.push_back(static_cast<char16_t>(u'A' + thread));
    return section;
}

std::u16string WriterKey(int thread, int write) {
    // Distinct for each thread and write, so no write replaces another: thread 1 and write 27 give
    // kBb1. The single last digit holds for writes below 260.
    std::u16string key = u"k";
    key.push_back(static_cast<char16_t>(u'A' + thread));
    key.push_back(static_cast<char16_t>(u'a' + write % 26));
    key.push_back(static_cast<char16_t>(u'0' + write / 26));
    return key;
}

TEST(IniFileWriters, ConcurrentWritersKeepEveryWrite) {
    TempFolder folder;
    const std::string path = folder.File("settings.ini");
    constexpr int kThreads = 8;
    constexpr int kWrites = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while threads run;
        // path may be a reference since all threads are joined before it goes away.
        threads.emplace_back([&, t] {
            ZnIniFile file(path);  // each writer with its own object, as separate callers would
            for (int i = 0; i < kWrites; ++i) {
                const std::u16string section = WriterSection(t, i);
                const std::u16string key = WriterKey(t, i);
                EXPECT_EQ(file.WriteString(section, key, key + u"-value"), 0u);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    // All 320 keys must be there. Each write puts one key into a file the others are changing too,
    // so two writers starting from the same old text would lose one key, which then reads as
    // "missing".
    const ZnIniFile file(path);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            const std::u16string section = WriterSection(t, i);
            const std::u16string key = WriterKey(t, i);
            std::u16string out;
            file.GetString(out, section, key, u"missing", 1024);
            EXPECT_EQ(out, key + u"-value");
        }
    }
    EXPECT_EQ(CountFilesOtherThan(folder.Path(), "settings.ini"), 0);
}

// A write that the file system refuses part-way reports the failure and leaves the
// old file whole. A file-size limit makes the write fail even for root.
TEST(IniFileFailures, FailedRewriteKeepsTheOldFile) {
    TempFolder folder;
    const std::string path = folder.File("settings.ini");
    WriteBytes(path, kFixture);
    ZnIniFile ini(path);

    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. It is ignored before
    // the limit is lowered, and restored only after the limit is back, so that the write returns
    // an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The old text
    // plus 16 bytes fits, but the 4096-character title does not.
    small.rlim_cur = kFixture.size() + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, because the limit covers the whole process and should
    // be lifted before anything else writes.
    const uint32_t error = ini.WriteString(u"Settings\\Player", u"Title", std::u16string(4096, u't'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(error, 223u);
    EXPECT_EQ(ReadBytes(path), kFixture);
    EXPECT_EQ(CountFilesOtherThan(folder.Path(), "settings.ini"), 0);
}

TEST(IniFileFailures, UnreadableFileIsNeverReplaced) {
    TempFolder folder;
    const std::string path = folder.File("settings.ini");
    std::filesystem::create_directory(path);  // a folder where the file should be
    ZnIniFile ini(path);
    // Any error will do here; what matters is that the folder is not replaced and that reads fall
    // back to the default.
    EXPECT_NE(ini.WriteString(u"S", u"k", u"v"), 0u);
    EXPECT_EQ(ini.GetInt(u"S", u"k", 9), 9);
    EXPECT_TRUE(std::filesystem::is_directory(path));

    // The writer creates a missing file but not a missing folder.
    ZnIniFile missingFolder(folder.File("absent/settings.ini"));
    EXPECT_EQ(missingFolder.WriteString(u"S", u"k", u"v"), 3u);  // ERROR_PATH_NOT_FOUND
}

} // namespace
