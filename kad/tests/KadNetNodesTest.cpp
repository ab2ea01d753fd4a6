// Kad nodes as separate processes on 127.0.0.x, talking over real reliable-UDP
// streams through their comm pools.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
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
    node.program.KeepInput();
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

// The word after `key` on the first output line that starts with `prefix`.
std::string FieldOf(const std::string& output, const std::string& prefix, const std::string& key) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::istringstream words(line.substr(prefix.size()));
        for (std::string word; words >> word;)
            if (word == key && words >> word)
                return word;
    }
    return "";
}

TEST(KadNetNodes, EightNodesFindTheClosestNodeAndAKeywordStoredOnAnother) {
    const int port = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    constexpr int kCount = 8;
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < kCount; ++i) {
        auto node = std::make_unique<Node>();
        node->ip = "127.0.0." + std::to_string(61 + i);
        node->port = port;
        node->id = UINT128(0x9E3779B97F4A7C15ull * uint64_t(i + 1), 0xC2B2AE3D27D4EB4Full * uint64_t(i + 7));
        nodes.push_back(std::move(node));
    }
    ASSERT_TRUE(StartNode(*nodes[0], nullptr, 0));
    for (int i = 1; i < kCount; ++i)
        ASSERT_TRUE(StartNode(*nodes[size_t(i)], nodes[0].get(), kCount - 1));
    // Every node knows every other one: the first learns them from their boot
    // requests, the others from the first's answers.
    for (const auto& node : nodes) {
        for (const auto& other : nodes) {
            if (node != other) {
                ASSERT_TRUE(node->program.WaitForText(node->Knows(*other), kWait)) << node->program.Output();
            }
        }
    }

    // A node's own id, and an id that is no node's: the lookup ends at the node
    // closest to it by XOR distance.
    const UINT128 absent(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
    struct Case {
        size_t from;
        UINT128 target;
    } cases[] = {{1, nodes[5]->id}, {6, absent}};
    for (const Case& c : cases) {
        UINT128 closest = nodes[0]->id;
        for (const auto& node : nodes) {
            UINT128 a, b;
            UINT128::Xor(node->id, c.target, a);
            UINT128::Xor(closest, c.target, b);
            if (a < b)
                closest = node->id;
        }
        Node& from = *nodes[c.from];
        const std::string prefix = "find " + Hex(c.target) + " ";
        ASSERT_TRUE(from.program.WriteInput("find " + Hex(c.target) + "\n"));
        ASSERT_TRUE(from.program.WaitForText(prefix, kWait)) << from.program.Output();
        EXPECT_EQ(FieldOf(from.program.Output(), prefix, "reached"), Hex(closest)) << from.program.Output();
    }

    // A keyword stored by one node is found by another's keyword search.
    ASSERT_TRUE(nodes[2]->program.WriteInput("store lookuptest lookuptest-channel\n"));
    ASSERT_TRUE(nodes[2]->program.WaitForText("store lookuptest ", kWait)) << nodes[2]->program.Output();
    EXPECT_NE(FieldOf(nodes[2]->program.Output(), "store lookuptest ", "stored"), "0") << nodes[2]->program.Output();
    ASSERT_TRUE(nodes[7]->program.WriteInput("search lookuptest\n"));
    ASSERT_TRUE(nodes[7]->program.WaitForText("search lookuptest ", kWait)) << nodes[7]->program.Output();
    EXPECT_EQ(FieldOf(nodes[7]->program.Output(), "search lookuptest ", "names"), "lookuptest-channel")
        << nodes[7]->program.Output();
}

} // namespace
