/*
 * Checks the rules that keep a node's swarm going: which candidate contacts are held, how many
 * connections are started and when, and how stream cache windows and ages move. Most checks call a
 * free function with plain values or a small container and compare the result with numbers worked
 * out by hand. The cache window tests share a fixture whose cache starts as sequences 1000 to 1100
 * at age 50, and they pass the current time in as an argument. The adjusting functions change the
 * cache in place, so the order of calls within a test matters.
 */
#include "transceiver/ZnFtSwarmUpkeep.h"

#include <gtest/gtest.h>

#include "core/ZnKadContactInfo.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactGroup_Candidate.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace {

// Every record gets the same time to live, so records in these tests differ by id and age alone.
ZnKadContactInfo Contact(uint64_t id, uint32_t age)
{
    ZnKadContactInfo record;
    record.contactId = UINT128(0, id);
    record.age = age;
    record.timeToLive = 600;
    return record;
}

TEST(SwarmUpkeep, CandidatesKeepTheFreshestRecord)
{
    CZnKadContactGroup_Candidate candidates;
    // A zero contact id is refused even on an empty list.
    EXPECT_FALSE(AddCandidateContact(candidates, Contact(0, 1)));
    EXPECT_TRUE(AddCandidateContact(candidates, Contact(7, 150)));
    EXPECT_FALSE(AddCandidateContact(candidates, Contact(7, 100))); // 100 + 60 >= 150
    EXPECT_EQ(candidates.FindContact(UINT128(0, 7))->GetContactInfo().age, 150u);
    EXPECT_TRUE(AddCandidateContact(candidates, Contact(8, 161)));
    EXPECT_TRUE(AddCandidateContact(candidates, Contact(8, 100)));  // 160 < 161
    EXPECT_EQ(candidates.FindContact(UINT128(0, 8))->GetContactInfo().age, 100u);
    // Three additions succeeded but only two ids are held, because the second record for contact 8
    // replaced the first instead of joining it.
    EXPECT_EQ(candidates.GetCount(), 2);
}

// The peer that named a candidate goes with the record kept: a fresher record
// from another peer brings its addresses and its namer.
TEST(SwarmUpkeep, ACandidateKeepsTheNamerOfItsRecord)
{
    CZnKadContactGroup_Candidate candidates;
    // The lengths are given because the strings contain zero bytes. Built from the bare literals,
    // both would end after two bytes and compare equal, and the test could not tell the namers
    // apart.
    const std::string first("\4\177\0\0\3", 5), second("\4\177\0\0\4", 5);
    ASSERT_TRUE(AddCandidateContact(candidates, Contact(7, 150), first));
    EXPECT_FALSE(AddCandidateContact(candidates, Contact(7, 100), second));
    EXPECT_EQ(CandidateNamer(*candidates.FindContact(UINT128(0, 7))), first);
    // 10 + 60 is below the held age of 150, so this record wins and its namer replaces the first
    // one.
    EXPECT_TRUE(AddCandidateContact(candidates, Contact(7, 10), second));
    EXPECT_EQ(CandidateNamer(*candidates.FindContact(UINT128(0, 7))), second);
    ASSERT_TRUE(AddCandidateContact(candidates, Contact(8, 10)));
    EXPECT_EQ(CandidateNamer(*candidates.FindContact(UINT128(0, 8))), "") << "found by the node itself";
}

TEST(SwarmUpkeep, FullCandidateListReplacesItsOldest)
{
    // The same rule as at the program's 10000, on a short list.
    constexpr int32_t kLimit = 50;
    CZnKadContactGroup_Candidate candidates;
    // The aged contact sits in the middle of the ids, so dropping the first or the last entry
    // instead of the oldest would fail the test.
    for (uint64_t id = 1; id <= kLimit; ++id)
        ASSERT_TRUE(AddCandidateContact(candidates, Contact(id, id == 30 ? 9000 : 10), {}, kLimit));
    EXPECT_TRUE(AddCandidateContact(candidates, Contact(20000, 5), {}, kLimit));
    EXPECT_EQ(candidates.GetCount(), kLimit);
    EXPECT_EQ(candidates.FindContact(UINT128(0, 30)), nullptr);
    ASSERT_NE(candidates.FindContact(UINT128(0, 20000)), nullptr);
}

TEST(SwarmUpkeep, ConnectionsPerContact)
{
    // Pairs of known contacts and connections allowed to each, picked around the points where the
    // allowance drops: 3 known still give 6, 4 give 5, 19 still give 2, and from 20 on it stays at
    // 1.
    const std::pair<size_t, int32_t> cases[] = {{0, 6}, {3, 6}, {4, 5}, {5, 4}, {6, 4}, {7, 3}, {8, 3},
                                                {9, 2}, {19, 2}, {20, 1}, {21, 1}, {5000, 1}};
    for (const auto& [known, perContact] : cases)
        EXPECT_EQ(ActivePeersPerContact(known), perContact) << known;
    // The results fit the smaller of 100 minus the first count and 60 minus the second, never
    // below zero: 40 and 10 leave min(60, 50) = 50, while 10 and 70 leave 0 and not -10.
    EXPECT_EQ(ActivePeerRoom(99, 59), 1);
    EXPECT_EQ(ActivePeerRoom(40, 10), 50);
    EXPECT_EQ(ActivePeerRoom(100, 10), 0);
    EXPECT_EQ(ActivePeerRoom(10, 70), 0);
}

TEST(SwarmUpkeep, StaggeredActiveStarts)
{
    // Starts are 3000 ms apart and alternate in preferring UDP. Existing connections shift the
    // alternation but not the delay: with 1 of 2 present, the one start left comes at 0 ms and
    // does not prefer UDP. Room cuts the list short, and a contact already at its full count gets
    // no start.
    struct Case { int32_t existing, perContact, room; std::vector<std::pair<int32_t, bool>> starts; };
    const Case cases[] = {
        {0, 6, 10, {{0, true}, {3000, false}, {6000, true}, {9000, false}, {12000, true}, {15000, false}}},
        {0, 6, 1, {{0, true}}},
        {1, 2, 10, {{0, false}}},
        {6, 6, 10, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int32_t, bool>> got;
        for (const ZnFtActivePeerStart& start : PlanActivePeerStarts(c.existing, c.perContact, c.room))
            got.emplace_back(start.startDelayMs, start.preferUdp);
        EXPECT_EQ(got, c.starts) << c.existing << "/" << c.perContact << "/" << c.room;
    }
}

TEST(SwarmUpkeep, AdjustClockGate)
{
    // The gate takes the stamp by reference and moves it to the time passed in, so each call below
    // is measured from the one before.
    uint32_t stamp = 1000;
    EXPECT_TRUE(PassAdjustClockGate(stamp, 2000));
    EXPECT_FALSE(PassAdjustClockGate(stamp, 2000)); // same millisecond
    EXPECT_FALSE(PassAdjustClockGate(stamp, 8000)); // a pause: only stamps
    EXPECT_EQ(stamp, 8000u);
    // This passes because the refused call moved the stamp to 8000, leaving 1000 ms. Measured from
    // 2000 the gap would be 7000 ms, longer than the 6000 just refused.
    EXPECT_TRUE(PassAdjustClockGate(stamp, 9000));
    // Unsigned subtraction gives 0x100 - 0xFFFFFF00 = 0x200, or 512 ms, so the wrap looks like an
    // ordinary short step.
    stamp = 0xFFFFFF00u;
    EXPECT_TRUE(PassAdjustClockGate(stamp, 0x100)); // across the wrap
}

class ActiveWindow : public ::testing::Test {
protected:
    ActiveWindow() : clock(1000, kNow * 1000), scoped(clock) {}

    // Puts the cache in its starting state with 11 completed groups, 1000 to 1100 in tens. It adds
    // groups without removing old ones, so a test that calls it again must empty the container
    // first.
    void SetUp() override
    {
        cache.GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
        cache.SetReady();
        cache.firstSequence = 1000;
        cache.lastSequence = 1100;
        cache.age = 50;
        for (int32_t s = 1000; s <= 1100; s += 10)
            AddGroup(s);
    }

    void AddGroup(int32_t sequence)
    {
        auto* group = new CZnFtStreamPacketGroup_Media;
        group->SetSequence(sequence);
        group->SetState(PACKET_GROUP_STATE_COMPLETED);
        cache.GetPacketGroups()->AddChild(group);
    }

    static constexpr int64_t kNow = 1'700'000'000;
    // Members are built in this order and destroyed in reverse, so the clock exists before the
    // scoped object refers to it and outlives it.
    platform::ManualClock clock;
    platform::ScopedClock scoped;
    CZnFtStreamCache_In cache;
    int64_t changeTime = 0;
};

TEST_F(ActiveWindow, LastMovesTowardsTheEstimate)
{
    // The estimate is the cache's own window shifted by the first number. A lead of 3 is taken
    // whole, while leads of 10, 20 and 100 move the end by only 2, 4 and 8. A shift of 121 either
    // way drops the groups and jumps to the estimate, and a small step back leaves the end where
    // it was.
    struct Case { int32_t ahead; int32_t newLast; bool flushed; };
    const Case cases[] = {{100, 1108, false}, {20, 1104, false}, {10, 1102, false}, {3, 1103, false},
                          {121, 1221, true}, {-121, 979, true}, {-5, 1100, false}};
    for (const Case& c : cases) {
        // All cases share one cache, and each adjustment changes its end and age and may flush it,
        // so the starting state is rebuilt every time.
        cache.GetPacketGroups()->DeleteAllChildren();
        SetUp();
        const ZnFtWindowEstimate estimate{1000 + c.ahead, 1100 + c.ahead, 1000 + c.ahead, 1100 + c.ahead, 20, true};
        EXPECT_EQ(AdjustActiveCacheWindow(cache, estimate, kNow, changeTime), 1);
        EXPECT_EQ(cache.lastSequence, c.newLast) << c.ahead;
        EXPECT_EQ(cache.GetPacketGroups()->IsEmpty(), c.flushed) << c.ahead;
        EXPECT_EQ(cache.age, 20) << c.ahead;
    }
}

// A neighbour's distant window or old age does not flush a cache still fed.
TEST_F(ActiveWindow, OnePeersClaimDoesNotFlushAFedCache)
{
    cache.lastReceivedTime = kNow - 5;
    ZnFtWindowEstimate estimate{50000, 50100, 50000, 50100, 290, false};
    AdjustActiveCacheWindow(cache, estimate, kNow, changeTime);
    EXPECT_EQ(cache.lastSequence, 1100);
    EXPECT_EQ(cache.GetPacketGroups()->GetCount(), 11);
    // This window is only 2 ahead, so distance plays no part and the claimed age of 290 is tested
    // alone.
    estimate = {1000, 1102, 1000, 1102, 290, false};
    AdjustActiveCacheWindow(cache, estimate, kNow, changeTime);
    EXPECT_EQ(cache.age, 50); // never older through a peer
    // Once the cache has gone quiet for 30 s the distant window is taken.
    estimate = {50000, 50100, 50000, 50100, 3, false};
    AdjustActiveCacheWindow(cache, estimate, kNow + 30, changeTime);
    EXPECT_EQ(cache.lastSequence, 50100);
    EXPECT_TRUE(cache.GetPacketGroups()->IsEmpty());
    EXPECT_EQ(cache.age, 3);
}

TEST_F(ActiveWindow, FirstAdjustmentOfANewCache)
{
    CZnFtStreamCache_In fresh;
    fresh.GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
    const ZnFtWindowEstimate estimate{990, 1030, 1000, 1030, 12, false};
    EXPECT_EQ(AdjustActiveCacheWindow(fresh, estimate, kNow, changeTime), 1);
    EXPECT_TRUE(fresh.IsReady());
    // Halfway between 1000 and 1030, the estimate's second pair. The first pair, 990 to 1030,
    // would have given 1010.
    EXPECT_EQ(fresh.firstActiveSequence, 1015);
    EXPECT_EQ(fresh.firstSequence, 990);
    EXPECT_EQ(fresh.lastSequence, 1030);
    EXPECT_EQ(fresh.age, 12);
    EXPECT_EQ(changeTime, kNow);
    // A 300-second estimate is cut to 240.
    CZnFtStreamCache_In wide;
    wide.GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
    AdjustActiveCacheWindow(wide, {700, 1000, 700, 1000, 1, true}, kNow, changeTime);
    // The cut is made at the old end: 1000 - 240 = 760, with the newest sequence as the anchor.
    EXPECT_EQ(wide.firstSequence, 760);
}

TEST(SwarmUpkeep, InactiveCachesShrinkWithAge)
{
    CZnFtStreamCache_In cache;
    cache.age = 100;
    for (int32_t s = 0; s < 30; ++s) {
        auto* group = new CZnFtStreamPacketGroup_In;
        group->SetSequence(500 + s);
        cache.GetPacketGroups()->AddChild(group);
    }
    FilterInactiveCache(cache);
    // Both results fit 120 minus the age as the number of groups kept: age 100 keeps 20 and drops
    // the ten oldest, 500 to 509, and age 120 keeps none.
    EXPECT_EQ(cache.GetPacketGroups()->GetCount(), 20);
    EXPECT_EQ(cache.firstSequence, 510);
    cache.age = 120;
    FilterInactiveCache(cache);
    EXPECT_TRUE(cache.GetPacketGroups()->IsEmpty());
}

} // namespace

namespace {

TEST(SwarmUpkeep, CachesAgeOncePerTick)
{
    CZnFtStreamCacheGroup_In caches;
    auto* a = static_cast<CZnFtStreamCache_In*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &caches));
    auto* b = static_cast<CZnFtStreamCache_In*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &caches));
    a->age = 299;
    // The largest age must stay as it is, since adding one would overflow a signed integer.
    b->age = INT32_MAX;
    AgeStreamCaches(caches);
    EXPECT_EQ(a->age, 300);
    EXPECT_EQ(b->age, INT32_MAX);
}

} // namespace
