/*
 * Checks packet groups and the list that holds them. A group carries a sequence, an age and a
 * state with the time of its last change. The list keeps two views in step with its children: a
 * map from sequence to group, and a running list of groups whose request is under way. Adding,
 * removing and deleting children and changing their states must update these views, and
 * FindInsertPositionBySequence tells where a new group belongs on the sequence ring.
 */
#include "transceiver/ZnFtBaseStreamPacketGroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "AsfTestFiles.h"

#include "core/ZnObjectAssert.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace {

TEST(CZnFtBaseStreamPacketGroup, StateNames)
{
    const std::pair<int32_t, const char*> cases[] = {
        {0, "STATE_INIT"}, {1, "STATE_TRANSFERRING"}, {2, "STATE_INCOMPLETE"}, {3, "STATE_COMPLETED"},
        {4, "STATE_READY"}, {5, "STATE_NOT_READY"}, {6, "STATE_REQUESTED"}, {7, "STATE_ACCEPTED"},
        {8, "STATE_DENIED"}, {9, "STATE_CANCELLED"}, {10, "STATE_TIMEOUT"}, {11, "Unknown 11"}, {-3, "Unknown -3"},
    };
    for (const auto& [state, name] : cases)
        EXPECT_EQ(CZnFtBaseStreamPacketGroup::GetStateName(state), name);
}

TEST(CZnFtBaseStreamPacketGroup, SetStateStampsOnlyChanges)
{
    // The first value is the running millisecond clock behind GetStateClock, the second the wall
    // time in milliseconds behind GetStateTime, which is kept in seconds.
    platform::ManualClock clock(5000, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnFtStreamPacketGroup_AsfMedia group;
    group.SetState(PACKET_GROUP_STATE_INCOMPLETE);
    EXPECT_EQ(group.GetState(), PACKET_GROUP_STATE_INCOMPLETE);
    EXPECT_EQ(group.GetStateTime(), 1'700'000'000);
    EXPECT_EQ(group.GetStateClock(), 5000u);

    clock.Advance(3000);
    group.SetState(PACKET_GROUP_STATE_INCOMPLETE);
    EXPECT_EQ(group.GetStateClock(), 5000u) << "an unchanged state is not stamped again";

    group.SetState(PACKET_GROUP_STATE_COMPLETED);
    // Three seconds after the first stamp, 5000 becomes 8000 on the clock and the wall time goes
    // up by 3.
    EXPECT_EQ(group.GetStateClock(), 8000u);
    EXPECT_EQ(group.GetStateTime(), 1'700'000'003);

    // Leaving COMPLETED is noted but done.
    group.SetState(PACKET_GROUP_STATE_READY);
    EXPECT_EQ(group.GetState(), PACKET_GROUP_STATE_READY);
    // The change out of COMPLETED raises a debug flag but is not blocked, so the new state holds.
    EXPECT_GE(GetRaisedDebugFlagCount(), 1u);
}

TEST(CZnFtBaseStreamPacketGroup, OnlyMediaGroupsTakeAnObjectIndex)
{
    CZnFtBaseStreamPacketGroup plain;
    CZnFtStreamPacketGroup_In in;
    CZnFtStreamPacketGroup_Media media;
    CZnFtStreamPacketGroup_AsfMedia asfMedia;
    // Zero stands for no index. Media groups get one when constructed, and two of them never share
    // it here.
    EXPECT_EQ(plain.GetObjectIndex(), 0u);
    EXPECT_EQ(in.GetObjectIndex(), 0u);
    EXPECT_NE(media.GetObjectIndex(), 0u);
    EXPECT_NE(asfMedia.GetObjectIndex(), 0u);
    EXPECT_NE(media.GetObjectIndex(), asfMedia.GetObjectIndex());
    EXPECT_TRUE(asfMedia.IsKindOf(CZnFtStreamPacketGroup_Media::GetThisClass()));
    EXPECT_EQ(in.GetEligible(), 0);
}

TEST(CZnFtBaseStreamPacketGroup, DumpLeavesOutWhatIsNotSet)
{
    CZnFtStreamPacketGroup_In group;
    auto lines = asftest::DumpLines(group);
    for (const auto& line : lines)
        EXPECT_EQ(line.find("Group Sequence"), std::string::npos) << line;
    group.SetSequence(42);
    group.SetAge(3);
    group.SetState(PACKET_GROUP_STATE_REQUESTED);
    lines = asftest::DumpLines(group);
    const std::vector<std::string> expected = {"Group Sequence:\t42", "Age:\t3", "State:\tSTATE_REQUESTED"};
    // Guards the iterator arithmetic below, which steps back three lines from the end. Only the
    // tail is compared, because other lines may come before the group's own.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), lines.end() - static_cast<ptrdiff_t>(expected.size())));
}

// Appends a group at the end whatever its sequence is, so callers must add in the order they want.
// The sequence is set before AddChild, since the list enters the group in its map when it is
// added. The list owns the group afterwards, and the returned pointer is only for comparing and
// for changing state.
CZnFtBaseStreamPacketGroup* AddGroup(CZnFtBaseStreamPacketGroupGroup& groups, int32_t sequence)
{
    auto* group = static_cast<CZnFtBaseStreamPacketGroup*>(
        CZnContainerObject::CreateChild(CZnFtStreamPacketGroup_AsfMedia::GetThisClass(), false, nullptr));
    if (!group)
        group = new CZnFtStreamPacketGroup_AsfMedia;
    group->SetSequence(sequence);
    groups.AddChild(group);
    return group;
}

TEST(CZnFtBaseStreamPacketGroupGroup, MapFollowsAddsAndRemoves)
{
    CZnFtBaseStreamPacketGroupGroup groups;
    auto* g5 = AddGroup(groups, 5);
    auto* g6 = AddGroup(groups, 6);
    EXPECT_EQ(groups.FindGroup(5), g5);
    EXPECT_EQ(groups.FindGroup(6), g6);
    EXPECT_EQ(groups.FindGroup(7), nullptr);

    // A second group of the same sequence takes the entry over ...
    auto* again5 = AddGroup(groups, 5);
    EXPECT_EQ(groups.FindGroup(5), again5);
    // ... and removing the older one leaves the entry of the newer one.
    groups.DeleteChild(g5);
    EXPECT_EQ(groups.FindGroup(5), again5);
    // RemoveChild only detaches, so the test owns the group from here and deletes it itself,
    // whereas DeleteChild above destroyed it.
    groups.RemoveChild(again5);
    EXPECT_EQ(groups.FindGroup(5), nullptr);
    delete again5;

    groups.DeleteAllChildren();
    EXPECT_EQ(groups.FindGroup(6), nullptr);
    EXPECT_EQ(groups.GetMappedCount(), 0);
}

// The running list names exactly the children whose request runs, through state
// changes, detaching, re-adding and deletion (also of a group still a child).
TEST(CZnFtBaseStreamPacketGroupGroup, RunningGroupsFollowStatesAndChildren)
{
    CZnFtBaseStreamPacketGroupGroup groups;
    CZnFtBaseStreamPacketGroup* g1 = AddGroup(groups, 1);
    CZnFtBaseStreamPacketGroup* g2 = AddGroup(groups, 2);
    // Group 3 is a child throughout but not running, so it must never show up in the list.
    AddGroup(groups, 3)->SetState(PACKET_GROUP_STATE_READY);
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<int32_t> running; // sequences, in the list's order
    };
    // Requested and accepted count as running; ready and cancelled do not. The steps build on each
    // other and can't be reordered. Going from requested to accepted keeps a group's place, but
    // leaving and coming back puts it at the end, so group 1 follows group 2 after the second
    // request. Group 2 is still accepted when it is added again, so the list must look at the
    // state of a child that joins and not just at later changes.
    const std::vector<Step> steps{
        {"asked", [&] { g1->SetState(PACKET_GROUP_STATE_REQUESTED); }, {1}},
        {"accepted stays", [&] { g1->SetState(PACKET_GROUP_STATE_ACCEPTED); }, {1}},
        {"a second asked", [&] { g2->SetState(PACKET_GROUP_STATE_REQUESTED); }, {1, 2}},
        {"cancelled leaves", [&] { g1->SetState(PACKET_GROUP_STATE_CANCELLED); }, {2}},
        {"asked again goes last",
         [&] {
             g1->SetState(PACKET_GROUP_STATE_READY);
             g1->SetState(PACKET_GROUP_STATE_REQUESTED);
         },
         {2, 1}},
        {"detached leaves", [&] { groups.RemoveChild(g2); }, {1}},
        {"a change while detached is not seen", [&] { g2->SetState(PACKET_GROUP_STATE_ACCEPTED); }, {1}},
        {"added while running joins", [&] { groups.AddChild(g2); }, {1, 2}},
        {"deleted while a child leaves", [&] { delete g1; }, {2}},
        {"all deleted", [&] { groups.DeleteAllChildren(); }, {}},
    };
    for (const Step& step : steps) {
        // The lambdas hold references to the locals above. Once g1 is deleted no later step uses
        // it.
        step.act();
        std::vector<int32_t> running;
        for (const CZnFtBaseStreamPacketGroup* group : groups.GetRunningGroups())
            running.push_back(group->GetSequence());
        EXPECT_EQ(running, step.running) << step.what;
    }
}

TEST(CZnFtBaseStreamPacketGroupGroup, ManyGroupsAreFoundBySequence)
{
    CZnFtBaseStreamPacketGroupGroup groups;
    std::vector<CZnFtBaseStreamPacketGroup*> made;
    // Sequences run from 0 to 6993 in steps of 7, so a lookup by position in the list would give
    // the wrong group.
    for (int32_t s = 0; s < 1000; ++s)
        made.push_back(AddGroup(groups, s * 7));
    for (int32_t s = 0; s < 1000; ++s)
        ASSERT_EQ(groups.FindGroup(s * 7), made[static_cast<size_t>(s)]);
    EXPECT_EQ(groups.GetMappedCount(), 1000);
}

struct InsertCase {
    const char* what;
    std::vector<int32_t> sequences; // ascending on the ring
    int32_t sequence;
    // The group at this index is the one the new group has to be put in front of.
    int32_t expected; // index into sequences, -1 for the end
};

TEST(FindInsertPositionBySequence, WalksBackOnTheRing)
{
    constexpr int32_t R = static_cast<int32_t>(ZnFtSequenceRing::kLiveRingSize);
    // The search runs from the back to the first group that is before the new sequence. For 0 in
    // {R-2, R-1, 1, 2} it passes 2 and 1, stops at R-1 and returns the group of 1, index 2. An
    // equal sequence is passed as well, so 6 goes in front of the existing 6 at index 1.
    const InsertCase cases[] = {
        {"empty", {}, 3, -1},
        {"after the last", {5, 6, 8, 9}, 10, -1},
        {"into a gap", {5, 6, 8, 9}, 7, 2},
        {"equal sequence", {5, 6, 8, 9}, 6, 1},
        {"before the first", {5, 6, 8, 9}, 3, 0},
        {"after the wrap", {R - 2, R - 1, 0, 1}, 2, -1},
        {"across the wrap", {R - 2, R - 1, 1, 2}, 0, 2},
        {"before the wrap", {R - 2, R - 1, 0, 1}, R - 3, 0},
    };
    CZnFtStreamHeader_Asf header; // a broadcast: the live ring
    // The cases near the wrap are built from R, so they hold only if the header really uses a ring
    // of that size.
    ASSERT_EQ(header.GetSequenceRingSize(), ZnFtSequenceRing::kLiveRingSize);
    for (const auto& c : cases) {
        CZnFtBaseStreamPacketGroupGroup groups;
        std::vector<CZnFtBaseStreamPacketGroup*> made;
        for (int32_t s : c.sequences)
            made.push_back(AddGroup(groups, s));
        // The -1 has to be turned into null before the cast, as it would become a huge index in
        // size_t.
        CZnFtBaseStreamPacketGroup* expected = c.expected < 0 ? nullptr : made[static_cast<size_t>(c.expected)];
        EXPECT_EQ(FindInsertPositionBySequence(groups, header, c.sequence), expected) << c.what;
    }
}

} // namespace
