// A channel whose media server loops: VLC serves a four-second ffmpeg-made file
// with --loop --sout-keep, so that every loop starts with a new header (and stream
// numbers that may change) on the same connection. A node publishes it, and a
// player (ffmpeg) on the node's local player server, started again whenever the
// server lets it go, keeps getting new frames past two loops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "TestNode.h"
#include "core/tests/TempFolder.h"
#include "platform/tests/ChildProgram.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/VlcTestServer.h"

namespace {

using node_test::NodeOptions;
using node_test::TestNode;

constexpr auto kRunBound = std::chrono::seconds(45);
constexpr auto kPlayerBound = std::chrono::seconds(20);
constexpr int kGrowingRuns = 3; // the stream before the first loop's end, and two loops after

// The whole media seconds of the video frames in a framemd5 listing ("0, dts, pts, ..."
// lines, the stream's own times kept, in 25ths of a second).
std::set<long> MediaSeconds(const std::string& listing) {
    std::set<long> seconds;
    for (const std::string& line : node_test::LinesFrom(listing, 0)) {
        if (line.rfind("0,", 0) != 0)
            continue;
        const size_t second = line.find(',', 2);
        if (second != std::string::npos)
            seconds.insert(std::strtol(line.c_str() + second + 1, nullptr, 10) / 25);
    }
    return seconds;
}

TEST(StreamSwitchAcceptanceTest, APlayerGetsNewFramesAfterEachLoopOfTheMediaServer) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "stream-switch.asf", "-t 4");

    TempFolder folder;
    TestNode a;
    ASSERT_TRUE(a.Start(folder.Path(), NodeOptions{"127.0.9.1", "tcp"})) << a.Output();
    const auto fa = a.AddFile("publish mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live Looping Publisher");
    ASSERT_TRUE(fa) << a.Output();
    ASSERT_TRUE(a.Command("start " + std::to_string(fa->number))) << a.Output();

    // The player is started at once (the server holds it until the channel has a
    // stream) and again each time it ends: the server lets it go at each loop.
    std::set<long> seen;
    std::vector<std::string> runs;
    int growing = 0;
    const auto deadline = std::chrono::steady_clock::now() + kRunBound;
    while (growing < kGrowingRuns && std::chrono::steady_clock::now() < deadline) {
        test_support::ChildProgram player;
        ASSERT_TRUE(player.Start("ffmpeg", {}, true,
                                 {"-nostdin", "-v", "error", "-i", a.PlayerUrl(fa->localId), "-map", "0:v", "-copyts",
                                  "-f", "framemd5", "-"}));
        player.WaitForExit(kPlayerBound);
        const std::set<long> got = MediaSeconds(player.Output());
        const size_t before = seen.size();
        seen.insert(got.begin(), got.end());
        growing += seen.size() > before ? 1 : 0;
        runs.push_back(std::to_string(got.size()) + " media seconds, " + std::to_string(seen.size() - before) +
                       " new\n" + player.Output().substr(0, 600));
    }
    std::string described;
    for (const std::string& run : runs)
        described += run + "\n";
    EXPECT_GE(growing, kGrowingRuns) << "player runs:\n" << described << "node:\n" << a.Output() << "\nVLC:\n"
                                     << vlc.GetLog();
}

} // namespace
