#include "app/ZnSettingsFiles.h"
#include "core/ZnAppProfile.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "resources/ZnResources.h"

#include <gtest/gtest.h>

#include <cryptopp/osrng.h>

#include <cstring>

namespace {

// Every random byte zero: the smallest value of any range.
class ZeroRandom : public CryptoPP::RandomNumberGenerator {
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override { std::memset(output, 0, size); }
};

class SettingsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        profile.SetDataFolder(platform::Utf8ToUtf16(folder.Path().string()) + u"\\");
        UseSettingsFileInDataFolder(profile);
    }
    std::string SettingsPath() const { return folder.File("config/settings.ini"); }
    std::string BuiltIn() const { return std::string(*FindBuiltInResource("settings.ini")); }

    TempFolder folder;
    ZnAppProfile profile;
};

// The built-in text with the four peer-sharing ranges moved to port..port+99.
std::string WithPeerSharingRange(std::string text, int port) {
    const std::string from = "MinPort=15800\r\nMaxPort=15899\r\n";
    const std::string to = "MinPort=" + std::to_string(port) + "\r\nMaxPort=" + std::to_string(port + 99) + "\r\n";
    int replaced = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++replaced;
    }
    EXPECT_EQ(replaced, 4);
    return text;
}

TEST_F(SettingsFilesTest, FirstStartWritesTheBuiltInTextWithOneRandomRange) {
    ASSERT_TRUE(PrepareSettingsFiles(profile));
    const std::string written = ReadBytes(SettingsPath());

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

    ASSERT_EQ(profile.WriteInt(u"Settings\\Player", u"Volume", 35), 0u);
    const std::string before = ReadBytes(SettingsPath());
    ASSERT_TRUE(PrepareSettingsFiles(profile));
    EXPECT_EQ(ReadBytes(SettingsPath()), before);
}

TEST(PeerSharingPort, UniformOverItsRange) {
    ZeroRandom zero;
    EXPECT_EQ(DrawPeerSharingPort(zero), 30000u);
    CryptoPP::AutoSeededRandomPool random;
    uint32_t lowest = 60000;
    uint32_t highest = 0;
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

    WriteBytes(folder.File("not-a-folder"), "x");
    profile.SetDataFolder(platform::Utf8ToUtf16(folder.File("not-a-folder")) + u"\\");
    UseSettingsFileInDataFolder(profile);
    EXPECT_FALSE(PrepareSettingsFiles(profile));
}

} // namespace
