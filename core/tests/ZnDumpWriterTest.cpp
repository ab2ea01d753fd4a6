/*
 * Checks where debug texts end up: in a file named after program and local date, or in a pending
 * queue while no file can be written. A later write that succeeds puts the queued texts out first,
 * so their order is kept. A manual clock fixes the date.
 */
#include "core/ZnDumpWriter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Clock.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Calendar time of a local date at noon, in milliseconds.
int64_t LocalNoonMs(int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    // A negative value lets mktime work out whether daylight saving applies on that date.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

// The folder, pending texts and program name are global to the writer, so the fixture resets
// folder and queue before and after a test.
class DumpWriter : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(::testing::TempDir()) /
                 ("dumps_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        SetDumpDataFolder("");
        ClearPendingDumps();
        SetDumpProgramName("app");
    }
    void TearDown() override {
        SetDumpDataFolder("");
        ClearPendingDumps();
        fs::remove_all(folder);
    }

    platform::ManualClock clock{1000, LocalNoonMs(2010, 3, 2)};
    // Declared after the clock, so it is destroyed first and never refers to a dead clock.
    platform::ScopedClock scope{clock};
    fs::path folder;
};

} // namespace

TEST_F(DumpWriter, AppendsLinesToTheDatedFileInTheLogsFolder) {
    SetDumpDataFolder(folder.string());
    const fs::path file = folder / "logs" / "app_20100302_dmp.txt";
    EXPECT_EQ(CurrentDumpFilePath(), file.string());

    WriteDebugDump("first line");
    WriteDebugDumpFormat("second %s %d", "line", 2);
    WriteDebugDump(std::u16string(u"wide \u00e9"));
    // Lines end in CR LF, and the wide text is stored as UTF-8: U+00E9 becomes the bytes C3 A9.
    EXPECT_EQ(ReadFile(file), "first line\r\nsecond line 2\r\nwide \xc3\xa9\r\n");
    EXPECT_EQ(PendingDumpTextCount(), 0);

    // Next day, next file; the old one is left as it is.
    clock.SetUnixTimeMs(LocalNoonMs(2010, 3, 3));
    WriteDebugDump("tomorrow");
    EXPECT_EQ(ReadFile(folder / "logs" / "app_20100303_dmp.txt"), "tomorrow\r\n");
    EXPECT_EQ(ReadFile(file), "first line\r\nsecond line 2\r\nwide \xc3\xa9\r\n");
}

TEST_F(DumpWriter, KeepsTextsUntilTheDataFolderIsKnown) {
    WriteDebugDump("early");
    EXPECT_EQ(PendingDumpTextCount(), 2); // kind and text
    EXPECT_EQ(CurrentDumpFilePath(), "");
    // A folder given in the program's backslash form works as well.
    SetDumpDataFolder(folder.string() + "\\");
    // The folder alone is set above; this write brings out the waiting text ahead of its own.
    WriteDebugDump("late");
    EXPECT_EQ(ReadFile(folder / "logs" / "app_20100302_dmp.txt"), "early\r\nlate\r\n");
}

TEST_F(DumpWriter, DropsNewTextsWhileTenThousandArePending) {
    for (int i = 0; i < 4999; ++i)
        WriteDebugDump("x");
    // A text takes two entries, so 4999 texts make 9998. One more reaches 10000, and the next is
    // dropped.
    EXPECT_EQ(PendingDumpTextCount(), 9998);
    WriteDebugDump("fits");
    EXPECT_EQ(PendingDumpTextCount(), 10000);
    WriteDebugDump("dropped");
    EXPECT_EQ(PendingDumpTextCount(), 10000);
}

TEST_F(DumpWriter, AFileThatCannotBeOpenedKeepsTheTextForLater) {
    // A folder where "logs" is a file: nothing can be created under it.
    fs::create_directories(folder);
    std::ofstream(folder / "logs") << "in the way";
    SetDumpDataFolder(folder.string());
    WriteDebugDump("waits");
    EXPECT_EQ(PendingDumpTextCount(), 2);
    fs::remove(folder / "logs");
    // With the obstacle gone, this write creates the folder and saves the waiting text too.
    WriteDebugDump("then");
    EXPECT_EQ(ReadFile(folder / "logs" / "app_20100302_dmp.txt"), "waits\r\nthen\r\n");
}
