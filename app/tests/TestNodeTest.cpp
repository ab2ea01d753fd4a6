// The test node driver: full nodes as processes on their own loopback addresses,
// a channel published on one and opened by its link on another, started, given
// a peer, stopped, and kept across a restart.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "TestNode.h"
#include "core/tests/TempFolder.h"

namespace {

using node_test::NodeOptions;
using node_test::TestNode;

// True when a TCP connect to ip:port succeeds now.
bool Accepts(const std::string& ip, int port) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(client);
    return connected;
}

std::string State(int file, const std::string& state) { return "file " + std::to_string(file) + " state " + state; }

TEST(TestNodeTest, AChannelPublishedOnOneNodeIsOpenedByItsLinkOnAnother) {
    TempFolder folderA, folderB;
    TestNode a, b;
    ASSERT_TRUE(a.Start(folderA.Path(), NodeOptions{"127.0.0.2"})) << a.Output();
    ASSERT_TRUE(b.Start(folderB.Path(), NodeOptions{"127.0.0.3"})) << b.Output();
    // Each listens on its own address: peers over TCP and UDP, and its local player server.
    for (TestNode* node : {&a, &b}) {
        EXPECT_GT(node->TcpPort(), 0) << node->Output();
        EXPECT_GT(node->UdpPort(), 0) << node->Output();
        EXPECT_EQ(node->ContactId().size(), 32u) << node->Output();
    }
    EXPECT_TRUE(Accepts("127.0.0.2", a.TcpPort()));
    EXPECT_EQ(b.PlayerBase().rfind("http://127.0.0.3:", 0), 0u) << b.Output();
    EXPECT_TRUE(Accepts("127.0.0.3", std::stoi(b.PlayerBase().substr(b.PlayerBase().rfind(':') + 1))));

    const auto published = a.AddFile("publish mms://127.0.0.1:9/live Evening Publisher");
    ASSERT_TRUE(published) << a.Output();
    EXPECT_EQ(published->link.rfind("VM:", 0), 0u) << published->link;
    const auto opened = b.AddFile("open " + published->link);
    ASSERT_TRUE(opened) << b.Output();
    EXPECT_EQ(opened->hash, published->hash);
    EXPECT_GT(opened->localId, 0);
    // The same channel by its id, name and owner is the file already open.
    std::vector<std::string> again;
    EXPECT_TRUE(b.Command("open " + opened->hash + " Evening Publisher", &again));

    const std::string fa = std::to_string(published->number), fb = std::to_string(opened->number);
    EXPECT_TRUE(a.WaitForLine(State(published->number, "STATE_STOPPED"))) << a.Output();
    ASSERT_TRUE(a.Command("start " + fa)) << a.Output();
    ASSERT_TRUE(b.Command("start " + fb)) << b.Output();
    EXPECT_TRUE(a.WaitForLine(State(published->number, "STATE_RUNNING"))) << a.Output();
    EXPECT_TRUE(b.WaitForLine(State(opened->number, "STATE_RUNNING"))) << b.Output();
    // Stopped and started again.
    const size_t stop = b.Mark();
    ASSERT_TRUE(b.Command("stop " + fb)) << b.Output();
    EXPECT_TRUE(b.WaitForLine(State(opened->number, "STATE_STOPPED"), node_test::kNodeWait, stop)) << b.Output();
    const size_t restart = b.Mark();
    ASSERT_TRUE(b.Command("start " + fb)) << b.Output();
    EXPECT_TRUE(b.WaitForLine(State(opened->number, "STATE_RUNNING"), node_test::kNodeWait, restart)) << b.Output();
    // B opens active peers to the one node it was given, and to no other.
    EXPECT_TRUE(b.Command("peers " + fb + " " + a.PeerText())) << b.Output();
    EXPECT_TRUE(b.WaitFor([&](const std::string& line) {
        return line.rfind("file " + fb + " servents ", 0) == 0 && line.find(" nodes 1") != std::string::npos;
    })) << b.Output();
    std::vector<std::string> servents;
    ASSERT_TRUE(b.Command("servents " + fb, &servents));
    int activePeers = 0;
    for (const std::string& line : servents)
        if (const auto rest = node_test::After(line, "servent " + fb + " CZnFtServent_ActivePeer ")) {
            ++activePeers;
            EXPECT_NE(rest->find(" contact " + a.ContactId()), std::string::npos) << line;
        }
    EXPECT_GT(activePeers, 0) << b.Output();
    std::vector<std::string> listed;
    ASSERT_TRUE(b.Command("files", &listed));
    EXPECT_NE(std::find(listed.begin(), listed.end(), State(opened->number, "STATE_RUNNING")), listed.end());

    EXPECT_EQ(a.Stop(), 0) << a.Output();
    EXPECT_EQ(b.Stop(), 0) << b.Output();
    EXPECT_NE(b.Output().find("\nstopped\n"), std::string::npos) << b.Output();

    // The channel stays with the node's data folder.
    TestNode again2;
    ASSERT_TRUE(again2.Start(folderB.Path(), NodeOptions{"127.0.0.3"})) << again2.Output();
    ASSERT_TRUE(again2.Command("files"));
    EXPECT_TRUE(again2.WaitFor([&](const std::string& line) { return line.rfind("file ", 0) == 0; }))
        << again2.Output();
}

// How many files a node lists.
size_t CountFiles(TestNode& node) {
    std::vector<std::string> listed;
    if (!node.Command("files", &listed))
        return 0;
    return size_t(std::count_if(listed.begin(), listed.end(), [](const std::string& line) {
        return line.rfind("file ", 0) == 0 && line.find(" state ") != std::string::npos;
    }));
}

// A node killed at any moment after it answered a publish or an open keeps the
// channel: the store is saved as channels come and change, not only at a stop. The
// channels are started as well, so that kills also land among the saves of their
// changing states.
TEST(TestNodeTest, ChannelsOutliveAKillAtAnyMomentAfterTheyWereAdded) {
    TempFolder folder;
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delayMs(0, 1500);
    constexpr int kRounds = 5;
    for (int round = 0; round <= kRounds; ++round) {
        SCOPED_TRACE("start " + std::to_string(round));
        TestNode node;
        ASSERT_TRUE(node.Start(folder.Path(), NodeOptions{"127.0.0.7"})) << node.Output();
        EXPECT_EQ(CountFiles(node), size_t(2 * round)) << node.Output();
        if (round == kRounds)
            break;
        const std::string n = std::to_string(round);
        const auto published = node.AddFile("publish mms://127.0.0.1:9/live" + n + " Channel" + n + " Publisher");
        ASSERT_TRUE(published) << node.Output();
        const auto opened = node.AddFile("open " + std::string(31, '0') + std::to_string(round + 1) + " Other" + n +
                                         " example.org");
        ASSERT_TRUE(opened) << node.Output();
        ASSERT_TRUE(node.Command("start " + std::to_string(published->number))) << node.Output();
        ASSERT_TRUE(node.Command("start " + std::to_string(opened->number))) << node.Output();
        pollfd none{-1, 0, 0};
        poll(&none, 0, delayMs(random));  // the moment of the kill is what varies, not a wait for anything
        EXPECT_EQ(node.Kill(), 128 + SIGKILL) << node.Output();
    }
}

TEST(TestNodeTest, BadCommandsAreAnsweredWithAnError) {
    TempFolder folder;
    TestNode node;
    ASSERT_TRUE(node.Start(folder.Path(), NodeOptions{"127.0.0.4"})) << node.Output();
    const std::vector<std::string> refused = {
        "nonsense",
        "start",
        "start 4000000000",
        "stop x",
        "open VM:not-base64!",
        "open 123 name",
        "publish",
        "peers 1 127.0.0.9",
        "peers 1 127.0.0.9:0:0",
        "peers 1 example:1:1",
        "header 4000000000",
        "groups 4000000000",
    };
    for (const std::string& command : refused) {
        std::vector<std::string> answer;
        EXPECT_FALSE(node.Command(command, &answer)) << command;
        const std::string name = command.substr(0, command.find(' '));
        bool errorLine = false;
        for (const std::string& line : answer)
            errorLine = errorLine || line.rfind("error " + name + ": ", 0) == 0;
        EXPECT_TRUE(errorLine) << command << "\n" << node.Output();
    }
    // Still serving commands after all that.
    EXPECT_TRUE(node.Command("help"));
    EXPECT_EQ(node.Stop(), 0) << node.Output();
}

TEST(TestNodeTest, ASecondNodeOnTheSameDataFolderIsRefused) {
    TempFolder folder;
    TestNode first, second;
    ASSERT_TRUE(first.Start(folder.Path(), NodeOptions{"127.0.0.5"})) << first.Output();
    EXPECT_FALSE(second.Start(folder.Path(), NodeOptions{"127.0.0.6"}));
    EXPECT_EQ(second.Stop(), 1) << second.Output();
    EXPECT_EQ(first.Stop(), 0) << first.Output();
}

} // namespace
