// Kad nodes as separate processes on 127.0.0.x, talking over real reliable-UDP
// streams through their comm pools.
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
constexpr auto kWait = 20s;

struct Node {
    std::string ip;
    int port = 0;
    UINT128 id;
    test_support::ChildProgram program;

    std::string Address() const { return ip + ":" + std::to_string(port); }
    std::string Knows(const Node& other) const { return "knows " + other.id.FormatAnsi(); }
};

std::string Hex(const UINT128& id) { return id.FormatAnsi(); }

bool StartNode(Node& node, const Node* boot, int want) {
    std::vector<std::string> env = {"KAD_NODE_IP=" + node.ip, "KAD_NODE_PORT=" + std::to_string(node.port),
                                    "KAD_NODE_ID=" + Hex(node.id), "KAD_NODE_WANT=" + std::to_string(want),
                                    "KAD_NODE_BOOT=" + (boot ? boot->Address() : std::string())};
    return node.program.Start(VELMORA_BINARY_DIR "/kad/kad_test_node", env);
}

TEST(KadNetNodes, ThreeNodesWhereTwoKnowOnlyTheFirstFindEachOther) {
    // Ids far apart in every bit, so that each lands in another bucket.
    const int port = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    std::vector<std::unique_ptr<Node>> nodes;
    const UINT128 ids[] = {UINT128(0x1111111111111111ull, 1), UINT128(0x8888888888888888ull, 2),
                           UINT128(0x4444444444444444ull, 3)};
    for (int i = 0; i < 3; ++i) {
        auto node = std::make_unique<Node>();
        node->ip = "127.0.0." + std::to_string(41 + i);
        node->port = port;
        node->id = ids[i];
        nodes.push_back(std::move(node));
    }
    Node& first = *nodes[0];
    // All three start at once; a boot request to a node not yet listening fails
    // and is sent again.
    ASSERT_TRUE(StartNode(first, nullptr, 0));
    ASSERT_TRUE(StartNode(*nodes[1], &first, 2));
    ASSERT_TRUE(StartNode(*nodes[2], &first, 2));
    for (const auto& node : nodes)
        ASSERT_TRUE(node->program.WaitForText("ready", kWait)) << node->program.Output();
    // Each learns the first from its answer and the first learns both from their
    // requests; the two others learn each other from the first's later answers.
    EXPECT_TRUE(nodes[1]->program.WaitForText(nodes[1]->Knows(first), kWait)) << nodes[1]->program.Output();
    EXPECT_TRUE(first.program.WaitForText(first.Knows(*nodes[1]), kWait)) << first.program.Output();
    EXPECT_TRUE(first.program.WaitForText(first.Knows(*nodes[2]), kWait)) << first.program.Output();
    EXPECT_TRUE(nodes[2]->program.WaitForText(nodes[2]->Knows(*nodes[1]), kWait)) << nodes[2]->program.Output();
    EXPECT_TRUE(nodes[1]->program.WaitForText(nodes[1]->Knows(*nodes[2]), kWait)) << nodes[1]->program.Output();
}

} // namespace
