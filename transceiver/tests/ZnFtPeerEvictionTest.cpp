#include "transceiver/ZnFtPeerEviction.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "transceiver/ZnFtServent_Peer.h"

namespace {

// A group described as text: one letter per servent, oldest first. The letter
// names the node; upper case carried groups, lower case none; a trailing "'"
// marks a passive servent.
class Group {
public:
    explicit Group(const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\'')
                continue;
            m_servents.push_back(std::make_unique<CZnFtServent_PassivePeer>());
            ZnFtEvictionCandidate candidate;
            candidate.servent = m_servents.back().get();
            candidate.contact = UINT128(0, uint64_t(std::tolower(c)));
            candidate.serving = std::isupper(c) != 0;
            candidate.passive = i + 1 < text.size() && text[i + 1] == '\'';
            m_candidates.push_back(candidate);
        }
    }
    const std::vector<ZnFtEvictionCandidate>& Candidates() const { return m_candidates; }
    // The position of the chosen servent, or -1 for none.
    int IndexOf(const CZnFtServent_Peer* servent) const {
        for (size_t i = 0; i < m_candidates.size(); ++i)
            if (m_candidates[i].servent == servent)
                return int(i);
        return -1;
    }
    void Remove(int index) { m_candidates.erase(m_candidates.begin() + index); }

private:
    std::vector<std::unique_ptr<CZnFtServent_Peer>> m_servents;
    std::vector<ZnFtEvictionCandidate> m_candidates;
};

UINT128 Node(char c) { return UINT128(0, uint64_t(c)); }

// Which servent a fresh rule gives up for newcomer `n`.
TEST(PeerEviction, ChoosesADuplicateOfANodeThatServesNothingFirstAndNeverANodesLastServent) {
    struct Case {
        const char* group;
        bool passiveOnly;
        int chosen; // index in the group, -1: none
    };
    const Case cases[] = {
        {"abc", false, -1},    // every node holds one servent
        {"aab", false, 1},     // the newest of the node holding two
        {"aAbbb", false, 4},   // the node holding the most
        {"AAAAbb", false, 5},  // a node that serves nothing before one that serves, whatever they hold
        {"AABBBc", false, 4},  // only serving nodes hold two: the newest of the one holding the most
        {"ABbB", false, 2},    // of that node, a servent that carried no groups first
        {"ab'a'b", false, 3},  // passive and active alike
        {"ab'a'b", true, 2},   // the newest passive duplicate
        {"aba'b", true, 2},
        {"abab", true, -1},    // no passive servent at all
        {"AAn", false, -1},    // the newcomer streams here already
    };
    for (const Case& c : cases) {
        Group group(c.group);
        CZnFtPeerEviction rule;
        EXPECT_EQ(group.IndexOf(rule.Choose(group.Candidates(), Node('n'), c.passiveOnly, 1000)), c.chosen)
            << c.group << (c.passiveOnly ? " passive only" : "");
    }
}

// Newcomers take the duplicates of nodes that serve nothing at any pace, but
// those of serving nodes only a tenth of them (one at least) per minute.
TEST(PeerEviction, GivesUpServingNodesServentsOnlyAtABoundedPacePerMinute) {
    // 3 serving nodes with 24 servents (a tenth: 2 a minute), 2 idle nodes with 2 each.
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += "ABC";
    text += "xyxy";
    Group group(text);
    CZnFtPeerEviction rule;
    const int64_t now = 5000;
    auto evict = [&](int64_t at) {
        const int index = group.IndexOf(rule.Choose(group.Candidates(), UINT128(0, 1000 + uint64_t(at)), false, at));
        if (index >= 0)
            group.Remove(index);
        return index;
    };
    for (int i = 0; i < 2; ++i)
        EXPECT_GE(evict(now), 24) << "the idle nodes' duplicates go first";
    EXPECT_GE(evict(now), 0);
    EXPECT_GE(evict(now + 10), 0);
    EXPECT_EQ(evict(now + 20), -1) << "this minute's share is spent";
    EXPECT_EQ(evict(now + 59), -1);
    EXPECT_GE(evict(now + 60), 0) << "a minute after the first";
    EXPECT_EQ(evict(now + 61), -1);
    EXPECT_GE(evict(now + 70), 0);
    EXPECT_EQ(evict(now + 71), -1);
    EXPECT_EQ(group.Candidates().size(), 22u);
}

// A small group still gives one serving servent a minute to a newcomer, so a new
// node is never shut out of a settled swarm for good.
TEST(PeerEviction, ASmallGroupGivesOneServingServentAMinute) {
    Group group("AABB");
    CZnFtPeerEviction rule;
    const CZnFtServent_Peer* first = rule.Choose(group.Candidates(), Node('x'), false, 100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(group.IndexOf(first), 3);
    group.Remove(3);
    EXPECT_EQ(rule.Choose(group.Candidates(), Node('y'), false, 159), nullptr);
    EXPECT_EQ(group.IndexOf(rule.Choose(group.Candidates(), Node('y'), false, 160)), 1);
}

} // namespace
