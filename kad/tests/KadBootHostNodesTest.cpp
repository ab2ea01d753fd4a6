// Kad nodes as processes of their own on 127.0.0.x: a node that knows nothing but one
// boot host URL joins through its own bootstrap and, like the others, becomes healthy.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/Uint128.h"
#include "platform/tests/ChildProgram.h"
#include "platform/tests/LoopbackPort.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;

struct Node {
    std::string ip;
    UINT128 id;
    test_support::ChildProgram program;
};

bool Start(Node& node, int port, const std::vector<std::string>& more = {})
{
    std::vector<std::string> env = {"KAD_NODE_IP=" + node.ip, "KAD_NODE_PORT=" + std::to_string(port),
                                    "KAD_NODE_ID=" + node.id.FormatAnsi()};
    env.insert(env.end(), more.begin(), more.end());
    return node.program.Start(VELMORA_BINARY_DIR "/kad/kad_test_node", env);
}

TEST(KadBootHostNodes, ANodeThatKnowsOnlyABootHostUrlBecomesHealthyLikeTheOthers)
{
    const int port = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    constexpr int kDrivers = 4;
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < kDrivers + 2; ++i) {
        auto node = std::make_unique<Node>();
        node->ip = "127.0.0." + std::to_string(61 + i);
        node->id = UINT128(0x9E3779B97F4A7C15ull * uint64_t(i + 1), uint64_t(i + 1));
        nodes.push_back(std::move(node));
    }
    Node& boot = *nodes[0];
    Node& joiner = *nodes[kDrivers + 1];
    const std::string bootAddress = boot.ip + ":" + std::to_string(port);
    ASSERT_TRUE(Start(boot, port, {}));
    ASSERT_TRUE(boot.program.WaitForText("ready", kWait)) << boot.program.Output();
    // The others ask the boot node until each knows four nodes.
    for (int i = 1; i <= kDrivers; ++i)
        ASSERT_TRUE(Start(*nodes[i], port, {"KAD_NODE_BOOT=" + bootAddress, "KAD_NODE_WANT=4"}));
    ASSERT_TRUE(boot.program.WaitForText("health 4", kWait)) << boot.program.Output();
    // The last one knows nothing but the boot node's URL.
    ASSERT_TRUE(Start(joiner, port, {"KAD_NODE_BOOT_URL=udp://" + bootAddress}));
    EXPECT_TRUE(joiner.program.WaitForText("health 4", kWait)) << joiner.program.Output();
    for (int i = 1; i <= kDrivers; ++i)
        EXPECT_TRUE(nodes[i]->program.WaitForText("health 4", kWait)) << nodes[i]->program.Output();
    EXPECT_TRUE(boot.program.WaitForText("knows " + joiner.id.FormatAnsi(), kWait)) << boot.program.Output();
}

// Two nodes on one address, each with its own port: the one that names the other as
// its boot host reaches it, though the address is one of its own.
TEST(KadBootHostNodes, TwoNodesOnOneAddressFindEachOtherThroughABootHostUrl)
{
    const int firstPort = test_support::FreeLoopbackPort();
    ASSERT_GT(firstPort, 0);
    Node first{"127.0.0.1", UINT128(0x1111222233334444ull, 1), {}};
    ASSERT_TRUE(Start(first, firstPort));
    ASSERT_TRUE(first.program.WaitForText("ready", kWait)) << first.program.Output();
    int secondPort = 0;
    for (int i = 0; i < 8 && (secondPort == 0 || secondPort == firstPort); ++i)
        secondPort = test_support::FreeLoopbackPort();
    ASSERT_NE(secondPort, firstPort);
    Node second{"127.0.0.1", UINT128(0x9999888877776666ull, 2), {}};
    ASSERT_TRUE(Start(second, secondPort, {"KAD_NODE_BOOT_URL=udp://127.0.0.1:" + std::to_string(firstPort)}));
    EXPECT_TRUE(second.program.WaitForText("knows " + first.id.FormatAnsi(), kWait)) << second.program.Output();
    EXPECT_TRUE(first.program.WaitForText("knows " + second.id.FormatAnsi(), kWait)) << first.program.Output();
}

// A node that joins no network says why: which boot host does not resolve and which
// did not answer, one line each.
TEST(KadBootHostNodes, ANodeNamesTheBootHostsThatDoNotResolveOrDoNotAnswer)
{
    const int port = test_support::FreeLoopbackPort();
    const int silent = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    ASSERT_GT(silent, 0);
    Node lonely{"127.0.0.1", UINT128(0x5555666677778888ull, 3), {}};
    const std::string silentUrl = "udp://127.0.0.1:" + std::to_string(silent == port ? silent + 1 : silent);
    ASSERT_TRUE(Start(lonely, port, {"KAD_NODE_BOOT_URL=udp://nowhere.invalid:34567;" + silentUrl}));
    constexpr auto kFailureWait = 90s;
    EXPECT_TRUE(lonely.program.WaitForText("Kad: boot host udp://nowhere.invalid:34567 does not resolve", kFailureWait))
        << lonely.program.Output();
    EXPECT_TRUE(lonely.program.WaitForText("Kad: boot host " + silentUrl + " did not answer", kFailureWait))
        << lonely.program.Output();
}

} // namespace
