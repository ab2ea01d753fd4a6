// Channels published and found through Kad, with three full nodes as processes:
// K only boots the others; A publishes a channel; B, which knows only K, finds the
// channel by a word of its name, opens it and is offered A as a source by its own
// Kad source search. No peer list is handed over by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>
#include <string>

#include "TestNode.h"
#include "core/tests/TempFolder.h"

namespace {

using node_test::After;
using node_test::NodeOptions;
using node_test::TestNode;

// Waits for "kad state <n>" with a connected network (2 to 11).
bool WaitForKad(TestNode& node) {
    return node
        .WaitFor([](const std::string& line) {
            const auto rest = After(line, "kad state ");
            const long state = rest ? std::strtol(rest->c_str(), nullptr, 10) : 0;
            return state >= 2 && state <= 11;
        })
        .has_value();
}

TEST(KadAcceptanceTest, AWatcherKnowingOnlyABootNodeFindsAChannelByNameAndItsPublisherAsASource) {
    const std::string subnet = "127.0.9.";
    TempFolder folderK, folderA, folderB;
    TestNode k, a, b;
    ASSERT_TRUE(k.Start(folderK.Path(), NodeOptions{subnet + "1", "udp"})) << k.Output();
    const std::string boot = "udp://" + subnet + "1:" + std::to_string(k.UdpPort());
    ASSERT_TRUE(a.Start(folderA.Path(), NodeOptions{subnet + "2", "udp", {"--kad-boot", boot}})) << a.Output();
    ASSERT_TRUE(b.Start(folderB.Path(), NodeOptions{subnet + "3", "udp", {"--kad-boot", boot}})) << b.Output();
    ASSERT_TRUE(WaitForKad(a)) << a.Output();
    ASSERT_TRUE(WaitForKad(b)) << b.Output();

    // A publishes a registered channel that counts as settled, so that its
    // keywords, details and A as a source are stored at once. The media server
    // need not answer: what is stored in Kad does not depend on it.
    const auto fa = a.AddFile("publish mmsh://" + subnet + "2:1/live Harbour_Radio kad.example");
    ASSERT_TRUE(fa) << a.Output();
    const std::string na = std::to_string(fa->number);
    ASSERT_TRUE(a.Command("start " + na)) << a.Output();
    ASSERT_TRUE(a.WaitForLine("file " + na + " state STATE_RUNNING")) << a.Output();
    ASSERT_TRUE(a.Command("register " + na + " 4")) << a.Output();
    ASSERT_TRUE(a.Command("running-for " + na + " 300")) << a.Output();

    // B searches until the keyword store has reached the network.
    std::optional<std::string> found;
    for (int attempt = 0; attempt < 8 && !found; ++attempt) {
        std::vector<std::string> answer;
        ASSERT_TRUE(b.Command("search Harbour", &answer)) << b.Output();
        std::string search;
        for (const std::string& line : answer)
            if (const auto rest = After(line, "searching "))
                search = *rest;
        ASSERT_FALSE(search.empty()) << b.Output();
        ASSERT_TRUE(b.WaitForLine("search " + search + " done")) << b.Output();
        found = b.WaitFor([&](const std::string& line) {
            return After(line, "found " + search + " " + fa->hash + " ").has_value();
        }, std::chrono::milliseconds(0));
    }
    ASSERT_TRUE(found) << "A:\n" << a.Output() << "\nB:\n" << b.Output() << "\nK:\n" << k.Output();
    EXPECT_EQ(found->substr(found->find(fa->hash)), fa->hash + " Harbour_Radio kad.example");

    const auto fb = b.AddFile("open " + fa->hash + " Harbour_Radio kad.example");
    ASSERT_TRUE(fb) << b.Output();
    const std::string nb = std::to_string(fb->number);
    ASSERT_TRUE(b.Command("start " + nb)) << b.Output();
    EXPECT_TRUE(b.WaitForLine("file " + nb + " peer list " + a.ContactId()))
        << "A:\n" << a.Output() << "\nB:\n" << b.Output() << "\nK:\n" << k.Output();
    // B never offers itself as a source of its own.
    EXPECT_EQ(b.Output().find("file " + nb + " peer list " + b.ContactId()), std::string::npos);
}

} // namespace
