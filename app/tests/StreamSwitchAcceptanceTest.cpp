// A channel whose media server loops: VLC serves an ffmpeg-made file with --loop
// --sout-keep, so that every loop starts with a new header (and stream numbers that
// may change) on the same connection. A player (ffmpeg) on a node's local player
// server, started again whenever the server lets it go, keeps getting new frames
// past the loops: on the publishing node itself (a four-second file), on a second
// node that watches the channel through the publisher only (a 15-s file: a watcher
// lets a stream go once its origin has been quiet for some seconds), and on five
// watchers that found the channel through Kad while one of them is replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LoopingPlayer.h"
#include "NodeKad.h"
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

// Plays the channel from `url` with a player started at once (the server holds it
// until the channel has a stream) and again each time it ends (the server lets it
// go when the channel's stream is replaced), until `growingRuns` runs brought media
// seconds not seen before or `bound` passed. The number of such runs; what each
// run got goes to `described`. `afterRun` is called after each run.
int RunPlayers(const std::string& url, int growingRuns, std::chrono::seconds bound, std::string& described,
               const std::function<void()>& afterRun = {}) {
    node_test::LoopingPlayer player(url, kPlayerBound);
    player.Start();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (int runs = 0; !player.WaitForGrowingRuns(growingRuns, std::chrono::milliseconds(0)) &&
                       std::chrono::steady_clock::now() < deadline;) {
        // The nodes' states are taken after each run that ended.
        if (player.WaitForRuns(runs + 1, std::chrono::seconds(1))) {
            ++runs;
            if (afterRun)
                afterRun();
        }
    }
    player.Stop();
    described += player.Described();
    return player.GrowingRuns();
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

// B watches A's channel, given A as its only peer and set never to connect to the
// media server itself, and plays it from its own local player server: its players
// go on past A's stream switches, with frames of the new streams that B fetched
// from A.
TEST(StreamSwitchAcceptanceTest, AWatchersPlayerGetsNewFramesAfterThePublishersStreamSwitches) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "stream-switch-watched.asf", "-t " + std::to_string(kWatchedLoopSeconds));

    TempFolder folderA, folderB;
    TestNode a, b;
    ASSERT_TRUE(a.Start(folderA.Path(), NodeOptions{"127.0.9.11", "tcp"})) << a.Output();
    ASSERT_TRUE(b.Start(folderB.Path(), NodeOptions{"127.0.9.12", "tcp", node_test::FromPeersOnly()})) << b.Output();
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


// The short form of a swarm as users meet it. K only boots the others; A publishes
// a channel whose media server loops every kSwarmLoopSeconds and hides its source,
// so that every watcher takes the stream from the swarm; five watchers that know
// only K find the channel by a word of its name and open it, with a player each
// that is started again whenever its local server lets it go. Then one watcher
// quits while another joins the running swarm the same way. The player of every
// watcher that stays, and of the one that joined, gets new frames after a stream
// switch (a loop of the media server), and none but A connects to the media server.
struct SwarmWatcher {
    TempFolder folder;
    TestNode node;
    int file = 0;
    std::unique_ptr<node_test::LoopingPlayer> player;
    std::string failure; // why it did not get to play
};

constexpr int kSwarmLoopSeconds = 20;
constexpr int kSwarmWatchers = 5;
constexpr auto kSwarmStartBound = std::chrono::seconds(120);
// A player's first run, then a run after a stream switch that brings new frames.
constexpr int kSwarmGrowingRuns = 2;
constexpr auto kSwarmPlayBound = std::chrono::seconds(120);

// Starts `w` on the network that `boot` names, finds the channel `hash` through
// Kad, opens and starts it and starts its player; why not in `w.failure`.
void JoinThroughKad(SwarmWatcher& w, const std::string& address, const std::string& boot, const std::string& hash) {
    if (!w.node.Start(w.folder.Path(), NodeOptions{address, "both", {"--kad-boot", boot}}) ||
        !node_test::WaitForKad(w.node)) {
        w.failure = "the node did not start or reach Kad";
        return;
    }
    const auto found = node_test::FindByKeyword(w.node, "Looping", hash, 20);
    const auto added = found ? w.node.AddFile("open " + *found) : std::nullopt;
    if (!added || !w.node.Command("start " + std::to_string(added->number))) {
        w.failure = found ? "the channel did not open" : "the channel was not found";
        return;
    }
    w.file = added->number;
    w.player = std::make_unique<node_test::LoopingPlayer>(w.node.PlayerUrl(added->localId));
    w.player->Start();
}

TEST(StreamSwitchAcceptanceTest, WatchersFoundThroughKadPlayPastTheLoopsAndAChurnFromTheSwarm) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "stream-switch-swarm.asf", "-t " + std::to_string(kSwarmLoopSeconds));

    const std::string subnet = "127.0.20.";
    TempFolder folderK, folderA;
    TestNode k, a;
    ASSERT_TRUE(k.Start(folderK.Path(), NodeOptions{subnet + "1", "both"})) << k.Output();
    const std::string boot = "udp://" + subnet + "1:" + std::to_string(k.UdpPort());
    ASSERT_TRUE(a.Start(folderA.Path(), NodeOptions{subnet + "2", "both", {"--kad-boot", boot}})) << a.Output();
    ASSERT_TRUE(node_test::WaitForKad(a)) << a.Output();
    const auto fa = node_test::PublishSearchable(a, "mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live",
                                                 "Looping_Swarm", "swarm.example", "hidden");
    ASSERT_TRUE(fa) << a.Output();

    // kSwarmWatchers of the first wave, then the one that joins.
    std::vector<std::unique_ptr<SwarmWatcher>> watchers;
    for (int i = 0; i <= kSwarmWatchers; ++i)
        watchers.push_back(std::make_unique<SwarmWatcher>());
    const auto outputs = [&] {
        std::string all = "A:\n" + a.Output();
        for (size_t i = 0; i < watchers.size(); ++i)
            all += "\nwatcher " + std::to_string(i) + ": " + watchers[i]->failure + "\n" +
                   watchers[i]->node.Output() + "\nits players:\n" +
                   (watchers[i]->player ? watchers[i]->player->Described() : "");
        return all + "\nVLC:\n" + vlc.GetLog();
    };
    // Each node is driven by one thread only: its own while it joins, then this one.
    const auto join = [&](int i) { JoinThroughKad(*watchers[i], subnet + std::to_string(11 + i), boot, fa->hash); };
    {
        std::vector<std::thread> arriving;
        for (int i = 0; i < kSwarmWatchers; ++i)
            arriving.emplace_back(join, i);
        for (std::thread& t : arriving)
            t.join();
    }
    for (int i = 0; i < kSwarmWatchers; ++i)
        ASSERT_TRUE(watchers[i]->player && watchers[i]->player->WaitForSeconds(1, kSwarmStartBound))
            << "watcher " << i << " did not play\n" << outputs();

    // Churn: the last watcher of the first wave quits while a new one joins.
    SwarmWatcher& leaving = *watchers[kSwarmWatchers - 1];
    leaving.player->Stop();
    int left = -1;
    {
        std::thread quitting([&] { left = leaving.node.Stop(); });
        join(kSwarmWatchers);
        quitting.join();
    }
    EXPECT_EQ(left, 0) << leaving.node.Output();
    ASSERT_TRUE(watchers[kSwarmWatchers]->player) << outputs();

    for (const auto& w : watchers) {
        if (w.get() != &leaving) {
            EXPECT_TRUE(w->player->WaitForGrowingRuns(kSwarmGrowingRuns, kSwarmPlayBound))
                << "a player did not get new frames after a stream switch\n" << outputs();
        }
    }
    for (const auto& w : watchers)
        w->player->Stop();

    // Only A took the stream from the media server; the watchers had it from the swarm.
    EXPECT_EQ(node_test::MostServers(a, fa->number), 1);
    for (const auto& w : watchers) {
        EXPECT_EQ(node_test::MostServers(w->node, w->file), 0) << w->node.Output();
    }

    // The nodes quit side by side.
    std::vector<std::thread> quitting;
    for (TestNode* node : {&k, &a})
        quitting.emplace_back([node] { node->Stop(); });
    for (const auto& w : watchers)
        quitting.emplace_back([node = &w->node] { node->Stop(); });
    for (std::thread& t : quitting)
        t.join();
}

} // namespace
