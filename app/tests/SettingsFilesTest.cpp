/*
 * Exercises the preparation of the settings file at program start, against real files in temporary
 * folders. A test points a profile at a folder, calls PrepareSettingsFiles, and compares the bytes
 * on disk with the built-in text after its port ranges have been moved. The random source is
 * either real, in which case the drawn port is read back from the file, or all zeros, which pins
 * it to 30000. Further tests check the text builder, the port draw and the table of defaults
 * without going through that start-up call.
 */
#include "app/ZnSettingsFiles.h"
#include "core/ZnAppProfile.h"
#include "core/ZnIniFile.h"
#include "core/ZnIniText.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "resources/ZnResources.h"
#include "resources/ZnSettingsDefaults.h"
#include "core/ZnStringUtils.h"

#include <gtest/gtest.h>

#include <cryptopp/osrng.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include <unistd.h>

namespace {

// Every random byte zero: the smallest value of any range.
class ZeroRandom : public CryptoPP::RandomNumberGenerator {
public:
    // Overriding this one method is enough, because the Crypto++ base class derives its words and
    // ranges from GenerateBlock.
    void GenerateBlock(CryptoPP::byte* output, size_t size) override { std::memset(output, 0, size); }
};

class SettingsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder is handed over as UTF-16 with a trailing backslash, and it is set before
        // the profile is switched to the settings file inside it.
        profile.SetDataFolder(platform::Utf8ToUtf16(folder.Path().string()) + u"\\");
        UseSettingsFileInDataFolder(profile);
    }
    std::string SettingsPath() const { return folder.File("config/settings.ini"); }
    // Returns a copy, so a test can edit the text freely; the resource must exist, as the lookup
    // is dereferenced directly.
    std::string BuiltIn() const { return std::string(*FindBuiltInResource("settings.ini")); }

    // Declared before the profile, so the profile is destroyed first, while the folder object
    // still exists. GoogleTest builds a new fixture for each test, so neither carries over.
    TempFolder folder;
    ZnAppProfile profile;
};

// The built-in text with the four peer-sharing ranges moved to port..port+99.
std::string WithPeerSharingRange(std::string text, int port) {
    const std::string from = "MinPort=15800\r\nMaxPort=15899\r\n";
    const std::string to = "MinPort=" + std::to_string(port) + "\r\nMaxPort=" + std::to_string(port + 99) + "\r\n";
    int replaced = 0;
    // The search resumes behind the inserted text. Starting over from the front would never end
    // for port 15800, where the replacement equals the pattern. Port 41234 gives MinPort=41234 and
    // MaxPort=41333.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++replaced;
    }
    // Pins the number of ranges in the input, so a built-in text with a section added, lost or
    // reformatted fails here. EXPECT is needed because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(replaced, 4);
    return text;
}

TEST_F(SettingsFilesTest, FirstStartWritesTheBuiltInTextWithOneRandomRange) {
    ASSERT_TRUE(PrepareSettingsFiles(profile));
    const std::string written = ReadBytes(SettingsPath());

    // The port is random here, so it is read back and used to build the expected text. The default
    // of 0 lies below the range, so a missing key fails the next check.
    int32_t port = 0;
    ASSERT_EQ(profile.ReadInt(port, u"Settings\\NetListeners\\TcpOverIpv4\\RadadAvored", u"MinPort", 0), 0u);
    EXPECT_GE(port, 30000);
    EXPECT_LE(port, 49999);
    EXPECT_EQ(written, WithPeerSharingRange(BuiltIn(), port));  // all four sections share it, nothing else moved

    EXPECT_EQ(CountFilesOtherThan(folder.Path() / "config", "settings.ini"), 0);
}

TEST_F(SettingsFilesTest, LaterStartsLeaveTheFileAlone) {
    ZeroRandom zero;
    ASSERT_TRUE(PrepareSettingsFiles(profile, zero));
    EXPECT_EQ(ReadBytes(SettingsPath()), WithPeerSharingRange(BuiltIn(), 30000));

    // Makes the file differ from what a first start writes, so that a second start which rebuilt
    // it would show up in the byte comparison. The second call also uses the real random source,
    // not the zero one.
    ASSERT_EQ(profile.WriteInt(u"Settings\\Player", u"Volume", 35), 0u);
    const std::string before = ReadBytes(SettingsPath());
    ASSERT_TRUE(PrepareSettingsFiles(profile));
    EXPECT_EQ(ReadBytes(SettingsPath()), before);
}

TEST(FirstStartSettings, OneTextWithTheRangeAndEveryCompletion) {
    const std::string builtIn(*FindBuiltInResource("settings.ini"));
    EXPECT_EQ(BuildFirstStartSettings(builtIn, 41234), WithPeerSharingRange(builtIn, 41234));

    // A built-in text without the Flash sections gets them in the same text.
    const std::string older = "[Settings\\NetListeners\\TcpOverIpv4\\RadadAvored]\r\nMinPort=15800\r\nMaxPort=15899\r\n";
    // The input has only one peer-sharing section, yet the UDP over IPv6 one is expected with
    // 30000 + 99 = 30099, so missing sections are completed with the same drawn range. The Flash
    // range keeps its own ports, ending at 15799.
    const std::string first = BuildFirstStartSettings(older, 30000);
    ZnIniText text(first);
    EXPECT_EQ(text.FindValue("Settings\\NetListeners\\TcpOverIpv4\\RadadAvored", "MinPort"), "30000");
    EXPECT_EQ(text.FindValue("Settings\\NetListeners\\UdpOverIpv6\\RadadAvored", "MaxPort"), "30099");
    for (const char* flash : {"Settings\\NetListeners\\TcpOverIpv4\\FlashServer",
                              "Settings\\NetListeners\\TcpOverIpv6\\FlashServer"}) {
        EXPECT_EQ(text.FindValue(flash, "enabled"), "yes") << flash;
        EXPECT_EQ(text.FindValue(flash, "DelaySeconds"), "0") << flash;
        EXPECT_EQ(text.FindValue(flash, "MaxPort"), "15799") << flash;
    }
}

TEST_F(SettingsFilesTest, LeftoverTemporaryFilesOfAnInterruptedReplaceAreRemoved) {
    std::filesystem::create_directories(folder.Path() / "config");
    WriteBytes(folder.File("config/settings.ini.tmp.Ab12Cd"), "[Settings\\NetLis");
    WriteBytes(folder.File("config/kn.dat.tmp.x9Y8z7"), "");
    // Has the same suffix as the first leftover but another base name, which shows that the
    // cleanup goes by the file it belongs to and not by ".tmp." alone.
    WriteBytes(folder.File("config/notes.txt.tmp.Ab12Cd"), "not ours");
    ASSERT_TRUE(PrepareSettingsFiles(profile));
    EXPECT_FALSE(std::filesystem::exists(folder.File("config/settings.ini.tmp.Ab12Cd")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("config/kn.dat.tmp.x9Y8z7")));
    EXPECT_TRUE(std::filesystem::exists(folder.File("config/notes.txt.tmp.Ab12Cd")));
}

// Whatever stands where the settings file belongs and cannot serve as one.
struct BrokenCase {
    const char* name;
    // Creates the obstacle at the given path; the config folder already exists by then.
    std::function<void(const std::string& path)> make;
    // Text that must occur somewhere in the notice, not the whole notice.
    const char* reason;
};

TEST_F(SettingsFilesTest, AnUnusableFileIsKeptAsideAndTheBuiltInOneWritten) {
    // The binary case passes its length, 17, because a string built from the bare literal would
    // end at the zero byte and lose the very bytes under test.
    const BrokenCase cases[] = {
        {"empty", [](const std::string& path) { WriteBytes(path, ""); }, "it is empty"},
        {"garbage", [](const std::string& path) { WriteBytes(path, "this is not\nwhat we wrote\n"); },
         "it holds no settings section"},
        {"binary", [](const std::string& path) { WriteBytes(path, std::string("[Settings]\r\nA=\0\x01\x02", 17)); },
         "it holds binary data"},
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }, "it is a folder"},
        {"dangling link", [](const std::string& path) { std::filesystem::create_symlink(path + ".gone", path); },
         "it is a link to nothing"},
        {"too large",
         [](const std::string& path) {
             WriteBytes(path, "[Settings]\r\n");
             // One byte over the limit is the smallest size to be refused. The valid section
             // header leaves size as the only ground for refusal.
             std::filesystem::resize_file(path, ZnIniFile::kMaxBytes + 1);  // sparse: nothing is written
         },
         "it is larger than any settings file"},
    };
    for (const BrokenCase& broken : cases) {
        SCOPED_TRACE(broken.name);
        // Each case gets its own folder and profile, so the count of kept files below cannot
        // include one from an earlier case.
        TempFolder data;
        ZnAppProfile fresh;
        fresh.SetDataFolder(platform::Utf8ToUtf16(data.Path().string()) + u"\\");
        UseSettingsFileInDataFolder(fresh);
        std::filesystem::create_directories(data.Path() / "config");
        const std::string path = data.File("config/settings.ini");
        broken.make(path);
        // Taken before the call, which puts a regular file at this path. symlink_status does not
        // follow links, so the dangling link is reported as a link and not as missing.
        const auto before = std::filesystem::symlink_status(path).type();

        ZeroRandom zero;
        const ZnSettingsFilesResult result = PrepareSettingsFiles(fresh, zero);
        ASSERT_TRUE(result) << result.failure;
        EXPECT_EQ(ReadBytes(path), WithPeerSharingRange(BuiltIn(), 30000));
        ASSERT_EQ(result.notices.size(), 1u);
        EXPECT_NE(result.notices[0].find(path), std::string::npos) << result.notices[0];
        EXPECT_NE(result.notices[0].find(broken.reason), std::string::npos) << result.notices[0];

        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(data.Path() / "config")) {
            const std::string name = entry.path().filename().string();
            // With a start position of 0, rfind can match only at the beginning, which makes this
            // a prefix test.
            if (name.rfind("settings.ini.broken-", 0) != 0)
                continue;
            ++kept;
            // An equal type shows that the original object was set aside as it was: a folder stays
            // a folder and a link stays a link.
            EXPECT_EQ(entry.symlink_status().type(), before) << name;
            EXPECT_NE(result.notices[0].find(entry.path().string()), std::string::npos) << result.notices[0];
        }
        EXPECT_EQ(kept, 1);
    }
}

TEST_F(SettingsFilesTest, AFileWithSettingsIsKeptEvenWithLinesOfNoMeaning) {
    std::filesystem::create_directories(folder.Path() / "config");
    // Both Flash sections are present, since a missing one would be appended and the file would no
    // longer match byte for byte.
    const std::string mine = "garbage first\r\n[Settings\\Player]\r\nVolume=10\r\n"
                             "[Settings\\NetListeners\\TcpOverIpv4\\FlashServer]\r\nenabled=no\r\n"
                             "[Settings\\NetListeners\\TcpOverIpv6\\FlashServer]\r\nenabled=no\r\n";
    WriteBytes(SettingsPath(), mine);
    const ZnSettingsFilesResult result = PrepareSettingsFiles(profile);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.notices.empty());
    EXPECT_EQ(ReadBytes(SettingsPath()), mine);
}

TEST(PeerSharingPort, UniformOverItsRange) {
    ZeroRandom zero;
    EXPECT_EQ(DrawPeerSharingPort(zero), 30000u);
    CryptoPP::AutoSeededRandomPool random;
    // Both start values lie on the far side of the range, so the first draw replaces each of them.
    uint32_t lowest = 60000;
    uint32_t highest = 0;
    // The outer 1000 of 20000 ports are 5 percent, so missing one end in every draw has odds of
    // 0.95^5000, about 1e-111.
    for (int i = 0; i < 5000; ++i) {
        const uint32_t port = DrawPeerSharingPort(random);
        ASSERT_GE(port, 30000u);
        ASSERT_LE(port, 49999u);
        lowest = std::min(lowest, port);
        highest = std::max(highest, port);
    }
    // 5000 draws miss the outer 1000 ports at either end with odds below 1e-100.
    EXPECT_LT(lowest, 31000u);
    EXPECT_GT(highest, 48999u);
}

TEST_F(SettingsFilesTest, OlderFilesGetTheFlashSections) {
    std::filesystem::create_directories(folder.Path() / "config");
    WriteBytes(SettingsPath(),
               "[Settings\\NetListeners\\TcpOverIpv6\\FlashServer]\r\nEnabled=no\r\n"
               "[Settings\\Player]\r\nVolume=10\r\n");
    ASSERT_TRUE(PrepareSettingsFiles(profile));
    // Only the absent IPv4 section is appended, at the end. The IPv6 one keeps its "Enabled=no"
    // and gains no further keys, and no peer-sharing sections are added to an existing file.
    EXPECT_EQ(ReadBytes(SettingsPath()),
              "[Settings\\NetListeners\\TcpOverIpv6\\FlashServer]\r\nEnabled=no\r\n"
              "[Settings\\Player]\r\nVolume=10\r\n"
              "[Settings\\NetListeners\\TcpOverIpv4\\FlashServer]\r\n"
              "enabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\nServices=16\r\nListenAddress=local\r\n"
              "MinPort=15700\r\nMaxPort=15799\r\nDelaySeconds=0\r\n");
}

TEST_F(SettingsFilesTest, NoDataFolderOrNoConfigFolderEndsTheStartUp) {
    ZnAppProfile empty;
    EXPECT_FALSE(PrepareSettingsFiles(empty));
    EXPECT_FALSE(PrepareSettingsFiles(empty).failure.empty());

    // A regular file in place of the data folder makes it impossible to create a config folder
    // beneath it, whatever the permissions are.
    WriteBytes(folder.File("not-a-folder"), "x");
    profile.SetDataFolder(platform::Utf8ToUtf16(folder.File("not-a-folder")) + u"\\");
    UseSettingsFileInDataFolder(profile);
    const ZnSettingsFilesResult result = PrepareSettingsFiles(profile);
    EXPECT_FALSE(result);
    EXPECT_NE(result.failure.find(folder.File("not-a-folder")), std::string::npos) << result.failure;
}

} // namespace

namespace {

// The defaults table and the built-in text say the same where both speak, and
// every key the table lists reads as its default from a file without it.
TEST(SettingsDefaults, AgreeWithTheBuiltInTextAndApplyWhenAbsent) {
    const ZnIniText builtIn{std::string(*FindBuiltInResource("settings.ini"))};
    TempFolder folder;
    ZnAppProfile profile;
    profile.SetStorageMode(ZnSettingsStore::kStorageIniFile);
    profile.SetIniFolder(platform::Utf8ToUtf16(folder.Path().string()));
    profile.SetIniFileName(u"settings.ini");
    // The file holds just an unrelated section, so the reads below find none of the table's keys
    // and must fall back to the default.
    WriteBytes(folder.File("settings.ini"), "[Settings\\Other]\r\nKey=1\r\n");
    for (const settings_defaults::Entry& entry : settings_defaults::kEntries) {
        SCOPED_TRACE(platform::Utf16ToUtf8(entry.key));
        const std::string section = platform::Utf16ToUtf8(entry.section);
        const std::string key = platform::Utf16ToUtf8(entry.key);
        const auto value = builtIn.FindValue(section, key);
        // A key missing from the built-in text is accepted. Only truth values are compared with
        // that text; integer entries are checked through the profile instead.
        if (value && entry.kind == settings_defaults::Kind::kTruth) {
            EXPECT_EQ(ParseBoolText(platform::Utf8ToUtf16(*value), -1), entry.defaultValue);
        }
        if (entry.kind == settings_defaults::Kind::kInteger) {
            // Starts at -1 so that a read which leaves the output untouched is noticed for any
            // other default.
            int32_t read = -1;
            ASSERT_EQ(profile.ReadInt(read, entry.section, entry.key, entry.defaultValue), 0u);
            EXPECT_EQ(read, entry.defaultValue);
        }
        // Compares addresses, so the lookup must return this very element. Two entries with the
        // same section and key could not both pass, which keeps the table free of duplicates.
        EXPECT_EQ(settings_defaults::Find(entry.section, entry.key), &entry);
    }
    EXPECT_EQ(settings_defaults::Find(u"Settings\\Player", u"NoSuchKey"), nullptr);
    EXPECT_EQ(settings_defaults::Get(u"Settings\\Player", u"Volume").defaultValue, 80);
}

} // namespace
