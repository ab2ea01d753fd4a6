// The MMS-over-TCP test server proven against the MMS clients of ffmpeg and VLC
// before our own client relies on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "AsfTestFiles.h"
#include "MmsTcpTestServer.h"

namespace {

// The packets ffprobe counted per stream.
std::vector<std::string> PacketCounts(const std::string& json)
{
    std::vector<std::string> counts;
    for (size_t at = json.find("\"nb_read_packets\""); at != std::string::npos; at = json.find("\"nb_read_packets\"", at + 1))
        counts.push_back(asftest::JsonValue(json, "nb_read_packets", at));
    return counts;
}

TEST(MmsTcpTestServer, FfprobeReadsTheReplayedFile)
{
    ASF_REQUIRE_FFMPEG();
    const std::string path = asftest::MakeAsf("complete.asf", "");
    ASSERT_FALSE(path.empty());
    asftest::MmsTcpTestServer server(asftest::SplitFile(asftest::ReadFileBytes(path), 3200), 3200);
    ASSERT_TRUE(server.Start());
    const std::string url = "mmst://127.0.0.1:" + std::to_string(server.GetPort()) + "/complete.asf";
    const std::string json = asftest::Capture("timeout 60 ffprobe -v error -show_streams -count_packets -of json '" + url + "' 2>&1");
    EXPECT_EQ(asftest::JsonValue(json, "codec_name"), "wmv2") << json;
    EXPECT_NE(json.find("\"codec_name\": \"wmav2\""), std::string::npos) << json;
    // Every packet of every stream arrives.
    const std::string local = asftest::Capture("ffprobe -v error -show_streams -count_packets -of json '" + path + "' 2>&1");
    EXPECT_EQ(PacketCounts(json), PacketCounts(local)) << json;
    EXPECT_EQ(PacketCounts(local).size(), 2u) << local;
    // Connect, (timing,) transport, open, header, stream switch, play.
    std::vector<uint16_t> commands;
    for (uint16_t number : server.GetReceivedCommands()) {
        if (number != 0x18 && number != 0x1B)
            commands.push_back(number);
    }
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(std::vector<uint16_t>(commands.begin(), commands.begin() + 6),
              (std::vector<uint16_t>{0x01, 0x02, 0x05, 0x15, 0x33, 0x07}));
}

} // namespace

namespace {

// VLC's MMS client, as an unprivileged user when the tests run as root, dumping
// what it receives into a folder of its own.
TEST(MmsTcpTestServer, VlcReceivesTheHeaderAndEveryPacket)
{
    ASF_REQUIRE_FFMPEG();
    if (asftest::Capture("command -v cvlc 2>/dev/null").empty())
        GTEST_SKIP() << "VLC (cvlc) is not installed";
    const std::string path = asftest::MakeAsf("complete.asf", "");
    ASSERT_FALSE(path.empty());
    const auto file = asftest::SplitFile(asftest::ReadFileBytes(path), 3200);
    asftest::MmsTcpTestServer server(file, 3200);
    ASSERT_TRUE(server.Start());

    // A folder of its own the unprivileged user can write, removed at the end.
    std::string folder = asftest::Capture("mktemp -d /tmp/velmora-vlc-mmst-XXXXXX");
    folder.erase(folder.find_last_not_of("\n") + 1);
    ASSERT_FALSE(folder.empty());
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removeFolder(
        &folder, [](const std::string* f) { std::filesystem::remove_all(*f); });
    const std::string dump = folder + "/dump.asf";
    const std::string user = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    const std::string command = "chmod 777 '" + folder + "' && HOME='" + folder + "' timeout 60 " + user
        + "cvlc -I dummy --no-video-title-show --play-and-exit --demux=dump --demuxdump-file='" + dump + "' 'mmst://127.0.0.1:"
        + std::to_string(server.GetPort()) + "/complete.asf' vlc://quit 2>&1";
    const std::string log = asftest::Capture(command);
    const auto bytes = asftest::ReadFileBytes(dump);
    ASSERT_GE(bytes.size(), file.header.size()) << log;
    // The header as sent, then the data packets as sent.
    const auto received = asftest::SplitFile(bytes, 3200);
    EXPECT_EQ(received.packets.size(), file.packets.size()) << log;
    EXPECT_TRUE(received.packets == file.packets) << log;
}

} // namespace
