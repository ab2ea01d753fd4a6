// A channel whose media server loops: VLC serves an ffmpeg-made file with --loop
// --sout-keep, so that every loop starts with a new header (and stream numbers that
// may change) on the same connection. A player (ffmpeg) on a node's local player
// server, started again whenever the server lets it go, keeps getting new frames
// past the loops: on the publishing node itself (a four-second file), and on a
// second node that watches the channel through the publisher only (a 15-s file: a
// watcher lets a stream go once its origin has been quiet for some seconds).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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
constexpr int kWatchedLoopSeconds = 15;
constexpr auto kWatchedRunBound = std::chrono::seconds(70);
constexpr int kWatchedGrowingRuns = 3; // past at least two of A's stream switches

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

// Plays the channel from `url` with a player started at once (the server holds it
// until the channel has a stream) and again each time it ends (the server lets it
// go when the channel's stream is replaced), until `growingRuns` runs brought media
// seconds not seen before or `bound` passed. The number of such runs; what each
// run got goes to `described`. `afterRun` is called after each run.
int RunPlayers(const std::string& url, int growingRuns, std::chrono::seconds bound, std::string& described,
               const std::function<void()>& afterRun = {}) {
    std::set<long> seen;
    int growing = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (growing < growingRuns && std::chrono::steady_clock::now() < deadline) {
        test_support::ChildProgram player;
        if (!player.Start("ffmpeg", {}, true,
                          {"-nostdin", "-v", "error", "-i", url, "-map", "0:v", "-copyts", "-f", "framemd5", "-"})) {
            described += "the player did not start\n";
            return growing;
        }
        player.WaitForExit(kPlayerBound);
        const std::set<long> got = MediaSeconds(player.Output());
        const size_t before = seen.size();
        seen.insert(got.begin(), got.end());
        growing += seen.size() > before ? 1 : 0;
        if (afterRun)
            afterRun();
        described += std::to_string(got.size()) + " media seconds, " + std::to_string(seen.size() - before) +
                     " new\n" + player.Output().substr(0, 600) + "\n";
    }
    return growing;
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

    std::string described;
    const int growing = RunPlayers(a.PlayerUrl(fa->localId), kGrowingRuns, kRunBound, described);
    EXPECT_GE(growing, kGrowingRuns) << "player runs:\n" << described << "node:\n" << a.Output() << "\nVLC:\n"
                                     << vlc.GetLog();
}

// B watches A's channel, given A as its only peer, and plays it from its own local
// player server: its players go on past A's stream switches, with frames of the
// new streams that B fetched from A.
TEST(StreamSwitchAcceptanceTest, AWatchersPlayerGetsNewFramesAfterThePublishersStreamSwitches) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "stream-switch-watched.asf", "-t " + std::to_string(kWatchedLoopSeconds));

    TempFolder folderA, folderB;
    TestNode a, b;
    ASSERT_TRUE(a.Start(folderA.Path(), NodeOptions{"127.0.9.11", "tcp"})) << a.Output();
    ASSERT_TRUE(b.Start(folderB.Path(), NodeOptions{"127.0.9.12", "tcp"})) << b.Output();
    const auto fa = a.AddFile("publish mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live Looping Watched");
    ASSERT_TRUE(fa) << a.Output();
    ASSERT_TRUE(a.Command("start " + std::to_string(fa->number))) << a.Output();
    ASSERT_TRUE(a.WaitFor([](const std::string& line) { return line.find(" header ") != std::string::npos; }))
        << a.Output() << "\nVLC:\n" << vlc.GetLog();
    const auto fb = b.AddFile("open " + fa->link);
    ASSERT_TRUE(fb) << b.Output();
    ASSERT_TRUE(b.Command("start " + std::to_string(fb->number))) << b.Output();
    ASSERT_TRUE(b.WaitForLine("file " + std::to_string(fb->number) + " state STATE_RUNNING")) << b.Output();
    ASSERT_TRUE(b.Command("peers " + std::to_string(fb->number) + " " + a.PeerText())) << b.Output();

    std::string described;
    // The nodes' states after each run, for the record of a failure.
    const auto afterRun = [&] {
        a.Command("files");
        b.Command("files");
        b.Command("peerstats " + std::to_string(fb->number));
        a.Command("caches " + std::to_string(fa->number));
        b.Command("caches " + std::to_string(fb->number));
    };
    const int growing =
        RunPlayers(b.PlayerUrl(fb->localId), kWatchedGrowingRuns, kWatchedRunBound, described, afterRun);
    EXPECT_GE(growing, kWatchedGrowingRuns) << "player runs:\n" << described << "A:\n" << a.Output() << "\nB:\n"
                                            << b.Output() << "\nVLC:\n" << vlc.GetLog();
    // B had the stream from A only.
    EXPECT_EQ(b.WaitFor([](const std::string& line) { return line.find("servents servers 1") != std::string::npos; },
                        std::chrono::milliseconds(0)),
              std::nullopt);
}

} // namespace
