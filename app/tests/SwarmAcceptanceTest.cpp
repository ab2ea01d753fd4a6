// The swarm end to end, with three full nodes as processes: A publishes a channel
// whose media server is VLC serving an ffmpeg-made file over MMS over HTTP; B opens
// it and learns only A; C opens it and learns only B. B and C are set never to
// connect to a media server themselves (a watcher may, when few take the stream
// from its source), so all they hold came from their peers. A player (ffmpeg) decodes a
// minute of the channel from C's local player server without an error, and the
// header and every completed packet group that C holds are byte for byte A's.
// Once with peers over TCP only, once over reliable UDP only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestNode.h"
#include "core/tests/TempFolder.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/VlcTestServer.h"

namespace {

using node_test::After;
using node_test::MostServers;
using node_test::NodeOptions;
using node_test::TestNode;

constexpr int kPlaySeconds = 60;
// The media server's file: longer than a whole run (the nodes' setup, C's first
// seconds and the player's minute took about 95 s on quiet cores and up to 126 s
// on busy ones), so that VLC does not loop, and start the channel's stream over
// under a new header, before the nodes are compared.
constexpr int kFileSeconds = 240;

// "group <n> <sequence> <md5> <size>" lines of a "groups" answer, by sequence.
std::map<long, std::string> CompletedGroups(TestNode& node, int file) {
    std::vector<std::string> answer;
    EXPECT_TRUE(node.Command("groups " + std::to_string(file), &answer)) << node.Output();
    std::map<long, std::string> groups;
    const std::string prefix = "group " + std::to_string(file) + " ";
    for (const std::string& line : answer)
        if (const auto rest = After(line, prefix)) {
            const size_t blank = rest->find(' ');
            groups[std::stol(rest->substr(0, blank))] = rest->substr(blank + 1);
        }
    return groups;
}

std::string HeaderOf(TestNode& node, int file) {
    std::vector<std::string> answer;
    if (!node.Command("header " + std::to_string(file), &answer))
        return {};
    for (const std::string& line : answer)
        if (const auto rest = After(line, "header " + std::to_string(file) + " "))
            return *rest;
    return {};
}

// The most distinct peer nodes that the node's file ever had at once, from its
// "servents" lines.
int MostPeerNodes(const TestNode& node, int file) {
    int most = 0;
    const std::string prefix = "file " + std::to_string(file) + " servents ";
    for (const std::string& line : node_test::LinesFrom(node.Output(), 0))
        if (After(line, prefix)) {
            const size_t at = line.find(" nodes ");
            if (at != std::string::npos)
                most = std::max(most, std::atoi(line.c_str() + at + 7));
        }
    return most;
}

// The contact ids of the file's peer servents now ("-" for one without a contact).
std::set<std::string> PeerContacts(TestNode& node, int file) {
    std::vector<std::string> answer;
    EXPECT_TRUE(node.Command("servents " + std::to_string(file), &answer)) << node.Output();
    std::set<std::string> contacts;
    for (const std::string& line : answer)
        if (After(line, "servent " + std::to_string(file) + " ") && line.find("Peer ") != std::string::npos)
            if (const size_t at = line.find(" contact "); at != std::string::npos)
                contacts.insert(line.substr(at + 9, line.find(' ', at + 9) - (at + 9)));
    return contacts;
}

void RunThreeNodes(const std::string& peers, const std::string& subnet) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "swarm-acceptance.asf", "-t " + std::to_string(kFileSeconds));

    TempFolder folderA, folderB, folderC;
    TestNode a, b, c;
    ASSERT_TRUE(a.Start(folderA.Path(), NodeOptions{subnet + ".1", peers})) << a.Output();
    ASSERT_TRUE(b.Start(folderB.Path(), NodeOptions{subnet + ".2", peers, node_test::FromPeersOnly()})) << b.Output();
    ASSERT_TRUE(c.Start(folderC.Path(), NodeOptions{subnet + ".3", peers, node_test::FromPeersOnly()})) << c.Output();

    const auto fa = a.AddFile("publish mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live Swarm Publisher");
    ASSERT_TRUE(fa) << a.Output();
    ASSERT_TRUE(a.Command("start " + std::to_string(fa->number))) << a.Output();
    const auto fb = b.AddFile("open " + fa->link);
    ASSERT_TRUE(fb) << b.Output();
    ASSERT_TRUE(b.Command("start " + std::to_string(fb->number))) << b.Output();
    ASSERT_TRUE(b.WaitForLine("file " + std::to_string(fb->number) + " state STATE_RUNNING")) << b.Output();
    ASSERT_TRUE(b.Command("peers " + std::to_string(fb->number) + " " + a.PeerText())) << b.Output();
    const auto fc = c.AddFile("open " + fa->link);
    ASSERT_TRUE(fc) << c.Output();
    ASSERT_TRUE(c.Command("start " + std::to_string(fc->number))) << c.Output();
    ASSERT_TRUE(c.WaitForLine("file " + std::to_string(fc->number) + " state STATE_RUNNING")) << c.Output();
    ASSERT_TRUE(c.Command("peers " + std::to_string(fc->number) + " " + b.PeerText())) << c.Output();

    // C holds the stream once it has a few seconds of it.
    ASSERT_TRUE(c.WaitForCount("file " + std::to_string(fc->number) + " groups ", 3))
        << "A:\n" << a.Output() << "\nB:\n" << b.Output() << "\nC:\n" << c.Output() << "\nVLC:\n" << vlc.GetLog();

    // The stream C joined: A holds it until the comparison below.
    const std::string joined = HeaderOf(a, fa->number);
    ASSERT_FALSE(joined.empty()) << a.Output();

    test_support::ChildProgram player;
    ASSERT_TRUE(player.Start("ffmpeg", {}, true,
                             {"-nostdin", "-v", "error", "-i", c.PlayerUrl(fc->localId), "-t",
                              std::to_string(kPlaySeconds), "-f", "null", "-"}));
    const int played = player.WaitForExit(std::chrono::seconds(kPlaySeconds + 45));
    EXPECT_EQ(played, 0) << player.Output();
    EXPECT_EQ(node_test::PlayerErrors(player.Output()), "") << "the player reported errors";

    const std::string headerA = HeaderOf(a, fa->number);
    ASSERT_EQ(headerA, joined) << "the media server started its stream over during the run:\n" << vlc.GetLog();
    EXPECT_EQ(HeaderOf(c, fc->number), headerA);
    const auto groupsA = CompletedGroups(a, fa->number);
    const auto groupsC = CompletedGroups(c, fc->number);
    int compared = 0;
    for (const auto& [sequence, bytes] : groupsC) {
        const auto it = groupsA.find(sequence);
        if (it == groupsA.end())
            continue;  // A may have let an old group go already
        EXPECT_EQ(bytes, it->second) << "group " << sequence;
        ++compared;
    }
    EXPECT_GE(compared, kPlaySeconds / 2) << groupsA.size() << " groups at A, " << groupsC.size() << " at C";

    // Only A fetched from the media server: B and C were set not to. C was given
    // only B; the nodes it heard of later (B passes on the contacts it knows) came
    // through B.
    EXPECT_EQ(MostServers(a, fa->number), 1);
    EXPECT_EQ(MostServers(b, fb->number), 0);
    EXPECT_EQ(MostServers(c, fc->number), 0);
    EXPECT_GE(MostPeerNodes(c, fc->number), 1);
    EXPECT_EQ(PeerContacts(c, fc->number).count(b.ContactId()), 1u);
    // A's record as B passed it on names where A listens, so C reaches A too.
    EXPECT_EQ(PeerContacts(c, fc->number).count(a.ContactId()), 1u) << c.Output();
}

TEST(SwarmAcceptanceTest, AThirdNodePlaysWhatThePublisherGotOverTcp) { RunThreeNodes("tcp", "127.0.7"); }

TEST(SwarmAcceptanceTest, AThirdNodePlaysWhatThePublisherGotOverReliableUdp) { RunThreeNodes("udp", "127.0.8"); }

} // namespace
