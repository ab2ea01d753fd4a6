// The parsed settings text is kept between reads; every way a file can change on
// disk must still be seen by the next read.
#include "core/ZnIniFile.h"
#include "core/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

// Sets both file times to a fixed moment long ago, so that the file does not count
// as just changed.
void MakeOld(const std::string& path) {
    const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

struct ChangeCase {
    const char* name;
    std::function<void(const std::string& path)> change;
    int expected;  // Volume afterwards; -1 for the default
    bool identityTells = true;  // false: only the bytes tell the versions apart within one clock tick
};

// Once with files just changed (compared by their bytes), once trusting the file
// identity alone.
class IniFileCache : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ZnIniFile::SetRecentChangeSeconds(GetParam()); }
    void TearDown() override { ZnIniFile::SetRecentChangeSeconds(3); }
};
INSTANTIATE_TEST_SUITE_P(RecentWindow, IniFileCache, ::testing::Values(3, 0));

TEST_P(IniFileCache, EveryChangeOnDiskIsSeenByTheNextRead) {
    const ChangeCase cases[] = {
        {"rewritten in place, same size", [](const std::string& p) { WriteBytes(p, "[S]\r\nVolume=2"); }, 2},
        {"rewritten in place, same size and the same old times",
         [](const std::string& p) {
             WriteBytes(p, "[S]\r\nVolume=3");
             MakeOld(p);
         },
         3, false},
        {"replaced by a rename",
         [](const std::string& p) {
             WriteBytes(p + ".new", "[S]\r\nVolume=4");
             fs::rename(p + ".new", p);
             MakeOld(p);
         },
         4},
        {"rewritten larger", [](const std::string& p) { WriteBytes(p, "[T]\r\nVolume=6\r\n[S]\r\nVolume=5\r\n"); }, 5},
        {"appended to",
         [](const std::string& p) {
             std::ofstream(p, std::ios::app) << "0\r\n";  // the value line grows to 10
         },
         10},
        {"emptied", [](const std::string& p) { WriteBytes(p, ""); }, -1},
        {"deleted", [](const std::string& p) { fs::remove(p); }, -1},
        {"replaced by a folder",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         -1},
    };
    for (const ChangeCase& c : cases) {
        if (GetParam() == 0 && !c.identityTells)
            continue;
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("settings.ini");
        WriteBytes(path, "[S]\r\nVolume=1");  // no line break at the end
        MakeOld(path);
        const ZnIniFile file(path);
        ASSERT_EQ(file.GetInt(u"S", u"Volume", -1), 1);
        ASSERT_EQ(file.GetInt(u"S", u"Volume", -1), 1);  // now from the kept text
        c.change(path);
        EXPECT_EQ(file.GetInt(u"S", u"Volume", -1), c.expected);
        EXPECT_EQ(ZnIniFile(path).GetInt(u"S", u"Volume", -1), c.expected);  // another object, the same file
    }
}

TEST_P(IniFileCache, AWriteIsSeenByEveryReaderAndTheFileHoldsIt) {
    TempFolder folder;
    const std::string path = folder.File("settings.ini");
    WriteBytes(path, "[S]\r\nVolume=1\r\n");
    MakeOld(path);
    const ZnIniFile reader(path);
    ASSERT_EQ(reader.GetInt(u"S", u"Volume", -1), 1);
    ZnIniFile writer(path);
    ASSERT_EQ(writer.WriteString(u"S", u"Volume", u"8"), 0u);
    EXPECT_EQ(reader.GetInt(u"S", u"Volume", -1), 8);
    EXPECT_EQ(ReadBytes(path), "[S]\r\nVolume=8\r\n");
    EXPECT_EQ(CountFilesOtherThan(folder.Path(), "settings.ini"), 0);
}

TEST(IniFileLimit, AFileAboveTheLimitIsNeitherReadNorReplaced) {
    TempFolder folder;
    const std::string path = folder.File("settings.ini");
    WriteBytes(path, "[S]\r\nVolume=1\r\n");
    fs::resize_file(path, ZnIniFile::kMaxBytes + 1);  // sparse: nothing is written
    ZnIniFile file(path);
    EXPECT_EQ(file.GetInt(u"S", u"Volume", -1), -1);
    EXPECT_EQ(file.WriteString(u"S", u"Volume", u"2"), 223u);  // ERROR_FILE_TOO_LARGE
    EXPECT_EQ(fs::file_size(path), ZnIniFile::kMaxBytes + 1);
}

} // namespace
