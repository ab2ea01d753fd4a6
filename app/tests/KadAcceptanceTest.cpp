// Channels published and found through Kad, with three full nodes as processes:
// K only boots the others; A publishes a channel; B, which knows only K, finds the
// channel by a word of its name, opens it and is offered A as a source by its own
// Kad source search. No peer list is handed over by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NodeKad.h"
#include "TestNode.h"
#include "core/tests/TempFolder.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/VlcTestServer.h"

namespace {

using node_test::After;
using node_test::NodeOptions;
using node_test::TestNode;
using node_test::WaitForKad;

// K boots A and B; A publishes the channel of `source` as a registered, settled
// one; B finds it by a word of its name, opens and starts it, and is offered A as a
// source by its own Kad source search. The file numbers at A and B.
// The three nodes and their data folders (which outlive the nodes).
struct KadNodes {
    TempFolder folderK, folderA, folderB;
    TestNode k, a, b;
};

std::optional<std::pair<int, int>> FindThroughKad(KadNodes& nodes, const std::string& subnet, const std::string& peers,
                                                  const std::string& source) {
    TestNode& k = nodes.k;
    TestNode& a = nodes.a;
    TestNode& b = nodes.b;
    EXPECT_TRUE(k.Start(nodes.folderK.Path(), NodeOptions{subnet + "1", peers})) << k.Output();
    const std::string boot = "udp://" + subnet + "1:" + std::to_string(k.UdpPort());
    EXPECT_TRUE(a.Start(nodes.folderA.Path(), NodeOptions{subnet + "2", peers, {"--kad-boot", boot}})) << a.Output();
    EXPECT_TRUE(b.Start(nodes.folderB.Path(), NodeOptions{subnet + "3", peers, {"--kad-boot", boot}})) << b.Output();
    if (::testing::Test::HasFailure() || !WaitForKad(a) || !WaitForKad(b)) {
        ADD_FAILURE() << "A:\n" << a.Output() << "\nB:\n" << b.Output();
        return std::nullopt;
    }

    // A's channel counts as registered and settled, so that its keywords, details
    // and A as a source are stored at once.
    const auto fa = node_test::PublishSearchable(a, source, "Harbour_Radio", "kad.example");
    if (!fa) {
        ADD_FAILURE() << a.Output();
        return std::nullopt;
    }
    // B searches until the keyword store has reached the network.
    const auto found = node_test::FindByKeyword(b, "Harbour", fa->hash, 8);
    if (!found) {
        ADD_FAILURE() << "A:\n" << a.Output() << "\nB:\n" << b.Output() << "\nK:\n" << k.Output();
        return std::nullopt;
    }
    EXPECT_EQ(*found, fa->hash + " Harbour_Radio kad.example");

    const auto fb = b.AddFile("open " + fa->hash + " Harbour_Radio kad.example");
    if (!fb || !b.Command("start " + std::to_string(fb->number))) {
        ADD_FAILURE() << b.Output();
        return std::nullopt;
    }
    const std::string nb = std::to_string(fb->number);
    EXPECT_TRUE(b.WaitForLine("file " + nb + " peer list " + a.ContactId()))
        << "A:\n" << a.Output() << "\nB:\n" << b.Output() << "\nK:\n" << k.Output();
    // B is never offered to itself.
    EXPECT_EQ(b.Output().find("file " + nb + " peer list " + b.ContactId()), std::string::npos);
    // The source Kad offered is where A listens: B's connection reaches A and A
    // admits B as a peer.
    const std::string aPeers = "file " + std::to_string(fa->number) + " servents servers ";
    EXPECT_TRUE(a.WaitFor([&](const std::string& line) {
        int servers = 0, peers = 0, players = 0, contacts = 0;
        return line.rfind(aPeers, 0) == 0 &&
               std::sscanf(line.c_str() + aPeers.size(), "%d peers %d players %d nodes %d", &servers, &peers, &players,
                           &contacts) == 4 &&
               peers > 0 && contacts > 0;
    })) << "A:\n" << a.Output() << "\nB:\n" << b.Output();
    return std::make_pair(fa->number, fb->number);
}

TEST(KadAcceptanceTest, AWatcherKnowingOnlyABootNodeFindsAChannelByNameAndItsPublisherAsASource) {
    KadNodes nodes;
    // The media server need not answer: what is stored in Kad does not depend on it.
    EXPECT_TRUE(FindThroughKad(nodes, "127.0.9.", "udp", "mmsh://127.0.9.2:1/live"));
}

TEST(KadAcceptanceTest, AWatcherPlaysAMinuteOfAChannelItFoundThroughKad) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "kad-acceptance.asf", "-t 120");

    KadNodes nodes;
    TestNode& a = nodes.a;
    TestNode& b = nodes.b;
    const auto files =
        FindThroughKad(nodes, "127.0.10.", "udp", "mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live");
    ASSERT_TRUE(files);
    const std::string nb = std::to_string(files->second);
    ASSERT_TRUE(b.WaitForCount("file " + nb + " groups ", 3))
        << "A:\n" << a.Output() << "\nB:\n" << b.Output() << "\nVLC:\n" << vlc.GetLog();
    std::optional<int> localId;
    for (const std::string& line : node_test::LinesFrom(b.Output(), 0))
        if (line.rfind("added " + nb + " ", 0) == 0) {
            int number = 0, local = 0;
            char hash[64] = {};
            if (std::sscanf(line.c_str(), "added %d hash %63s local %d", &number, hash, &local) == 3)
                localId = local;
        }
    ASSERT_TRUE(localId);
    test_support::ChildProgram player;
    ASSERT_TRUE(player.Start("ffmpeg", {}, true,
                             {"-nostdin", "-v", "error", "-i", b.PlayerUrl(*localId), "-t", "60", "-f", "null", "-"}));
    const int played = player.WaitForExit(std::chrono::seconds(60 + 45));
    EXPECT_EQ(played, 0) << player.Output();
    EXPECT_EQ(node_test::PlayerErrors(player.Output()), "") << "the player reported errors";
}

} // namespace
