/*
 * Checks how a node tells its peers which packet groups it can pass on, and how the receiver
 * mirrors that. BuildBlockMapEntries writes entries for the node's own caches, and ApplyBlockMap
 * reads them, finds the cache with the same alias and brings its groups in line with the decoded
 * list, the step that ApplyBlockList is tested for on its own. WantsBlockMap and IsBlockMapDue
 * decide when the next map goes out, from the peer's requests and from what NoteBlockMapSent
 * stored on the connection.
 */
#include "transceiver/ZnFtBlockMap.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBlockList.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtShareStreamState.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace {

using Groups = std::vector<std::pair<int32_t, int32_t>>; // sequence, state
constexpr int32_t R = PACKET_GROUP_STATE_READY;
constexpr int32_t Q = PACKET_GROUP_STATE_REQUESTED;
constexpr int32_t A = PACKET_GROUP_STATE_ACCEPTED;
constexpr int32_t D = PACKET_GROUP_STATE_DENIED;
constexpr int32_t C = PACKET_GROUP_STATE_CANCELLED;
constexpr int32_t K = PACKET_GROUP_STATE_COMPLETED;

// The cache is created as a child of the group, so callers only borrow the pointer. The alias is
// what ApplyBlockMap later uses to match an entry to a cache.
CZnFtStreamCache_In* AddCache(CZnFtStreamCacheGroup_In& group, int32_t aliasId)
{
    auto* cache = static_cast<CZnFtStreamCache_In*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &group));
    cache->aliasId = aliasId;
    return cache;
}

// SetState also stamps the group with the current clock, so a test that checks times has to set
// its clock before calling this.
template <class T = CZnFtStreamPacketGroup_In>
T* AddGroup(CZnFtBaseStreamCache& cache, int32_t sequence, int32_t state)
{
    auto* group = new T;
    group->SetSequence(sequence);
    group->SetState(state);
    cache.GetPacketGroups()->AddChild(group);
    return group;
}

// Groups are listed in child order, so comparing the result checks their order as well as their
// states.
Groups ListGroups(CZnFtBaseStreamCache& cache)
{
    Groups out;
    CZnFtBaseStreamPacketGroupGroup* groups = cache.GetPacketGroups();
    for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
        auto* group = static_cast<CZnFtBaseStreamPacketGroup*>(child);
        out.emplace_back(group->GetSequence(), group->GetState());
    }
    return out;
}

TEST(ApplyBlockList, MirrorsWhatThePeerOffers)
{
    struct Case {
        const char* what;
        Groups before;
        std::vector<uint32_t> offered;
        uint32_t first, last;
        Groups after;
    };
    // A group inside the window that is no longer offered goes away unless it is requested or
    // accepted: with only 12 offered, 10 (Q) and 11 (A) stay while 15 (D) is removed. That
    // protection ends outside the window and with an empty list. An offered group turns ready if
    // it was denied or cancelled, but a completed one stays completed. In the wrapped window
    // 4294960..5, sequence 0 goes between 4294966 and 1, so order follows the window and not the
    // plain number.
    const Case cases[] = {
        {"into an empty cache", {}, {10, 12, 13}, 10, 20, {{10, R}, {12, R}, {13, R}}},
        {"new ones slot in between", {{10, R}, {14, R}}, {10, 12, 14, 16}, 10, 20,
         {{10, R}, {12, R}, {14, R}, {16, R}}},
        {"no longer offered and ready: gone", {{10, R}, {11, R}, {12, R}}, {12}, 10, 20, {{12, R}}},
        {"running requests survive being dropped", {{10, Q}, {11, A}, {12, R}, {13, Q}, {14, A}, {15, D}}, {12}, 10, 20,
         {{10, Q}, {11, A}, {12, R}, {13, Q}, {14, A}}},
        {"refused and cancelled ones come back", {{10, D}, {11, C}, {12, K}}, {10, 11, 12}, 10, 20,
         {{10, R}, {11, R}, {12, K}}},
        {"outside the window: gone whatever the state", {{5, Q}, {6, A}, {10, R}, {25, Q}}, {10}, 10, 20, {{10, R}}},
        {"a wrapped window keeps its order", {{4294966, R}, {1, R}}, {4294966, 0, 1, 2}, 4294960, 5,
         {{4294966, R}, {0, R}, {1, R}, {2, R}}},
        {"an empty list deletes even requests", {{10, Q}, {11, A}, {12, R}}, {}, 10, 20, {}},
    };
    for (const Case& c : cases) {
        CZnFtStreamCacheGroup_In caches;
        CZnFtStreamCache_In* cache = AddCache(caches, 1);
        for (const auto& [sequence, state] : c.before)
            AddGroup(*cache, sequence, state);
        ApplyBlockList(*cache, c.offered, c.first, c.last);
        EXPECT_EQ(ListGroups(*cache), c.after) << c.what;
        // The count of mapped groups is checked next to the child list, because a group removed
        // from only one of them would not show in the listing.
        EXPECT_EQ(cache->GetPacketGroups()->GetMappedCount(), static_cast<int32_t>(c.after.size())) << c.what;
    }
}

TEST(ApplyBlockList, ReadyGroupsAreStampedForTheScheduler)
{
    platform::ManualClock clock(5000, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnFtStreamCacheGroup_In caches;
    CZnFtStreamCache_In* cache = AddCache(caches, 1);
    // This group gets its first stamp at clock 5000, so the later check shows that going from
    // denied to ready stamps it anew.
    AddGroup(*cache, 10, D);
    // Both clocks move by 7000 ms: the Unix time becomes 1'700'000'007 s and the running clock
    // 5000 + 7000 = 12000.
    clock.Advance(7000);
    ApplyBlockList(*cache, std::vector<uint32_t>{10, 11}, 10, 20);
    for (CZnObject* child = cache->GetPacketGroups()->GetFirstChild(); child;
         child = cache->GetPacketGroups()->GetNextChild(child)) {
        auto* group = static_cast<CZnFtBaseStreamPacketGroup*>(child);
        EXPECT_EQ(group->GetStateTime(), 1'700'000'007);
        EXPECT_EQ(group->GetStateClock(), 12000u);
    }
}

// A node's own caches: groups completed and below their quota are offered.
class BlockMapRoundTrip : public ::testing::Test {
protected:
    // Both caches carry alias 7, without which the peer's cache would not receive the entry. The
    // own cache needs its stream header and a window, here 100..160, to be put into a map. The
    // peer's age of 600 is a marker: where a test still finds 600, no entry has changed it.
    void SetUp() override
    {
        own = AddCache(ownCaches, 7);
        own->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
        own->SetReady();
        own->age = 4;
        own->firstSequence = 100;
        own->lastSequence = 160;
        peer = AddCache(peerCaches, 7);
        peer->age = 600;
    }

    // A completed group is offered while uploads is below quota, so 1 of 2 is listed and 5 of 5 is
    // not.
    CZnFtStreamPacketGroup_Media* AddMedia(int32_t sequence, int32_t state, int32_t uploads, int32_t quota)
    {
        auto* group = AddGroup<CZnFtStreamPacketGroup_Media>(*own, sequence, state);
        group->uploadCount = uploads;
        group->uploadQuota = quota;
        return group;
    }

    CZnFtStreamCacheGroup_LiveStream_In ownCaches;
    CZnFtStreamCacheGroup_In peerCaches;
    // Both point into the cache groups above and stay valid as long as the fixture does.
    CZnFtStreamCache_In* own = nullptr;
    CZnFtStreamCache_In* peer = nullptr;
};

TEST_F(BlockMapRoundTrip, OffersCompletedGroupsBelowQuota)
{
    AddMedia(99, K, 0, 5);   // before the window
    AddMedia(100, K, 0, 5);
    AddMedia(101, K, 5, 5);  // at its quota
    AddMedia(102, Q, 0, 5);  // not complete
    AddMedia(103, K, 1, 2);
    AddMedia(160, K, 0, 1);
    AddMedia(161, K, 0, 5);  // after the window
    ZnByteBuffer entries;
    // The result counts groups and not entries: one cache gives one entry here, with the three
    // groups 100, 103 and 160.
    EXPECT_EQ(BuildBlockMapEntries(ownCaches, entries), 3);
    ASSERT_EQ(ApplyBlockMap(peerCaches, entries), BLOCK_MAP_APPLIED);
    EXPECT_EQ(ListGroups(*peer), (Groups{{100, R}, {103, R}, {160, R}}));
    EXPECT_TRUE(peer->IsReady());
    EXPECT_EQ(peer->firstSequence, 100);
    EXPECT_EQ(peer->lastSequence, 160);
    // The sender's age 4 arrives as 5: one hop, counted once.
    EXPECT_EQ(peer->age, 5);
}

TEST_F(BlockMapRoundTrip, WideOrHeaderlessCachesAreLeftOut)
{
    AddMedia(100, K, 0, 5);
    // This cache is ready but has no stream header, which keeps it out of both maps built below.
    CZnFtStreamCache_In* headerless = AddCache(ownCaches, 8);
    headerless->SetReady();
    // The limit applies to last minus first. One above it drops the whole cache from the map,
    // while exactly the limit, set further down, is still accepted.
    own->lastSequence = 100 + kMaxBlockMapSpan + 1;
    ZnByteBuffer entries;
    BuildBlockMapEntries(ownCaches, entries);
    EXPECT_EQ(entries.GetUnreadCount(), 0);
    own->lastSequence = 100 + kMaxBlockMapSpan;
    BuildBlockMapEntries(ownCaches, entries);
    EXPECT_GT(entries.GetUnreadCount(), 0);
}

// Builds one encoded entry by hand, so that a test can send values and lists that
// BuildBlockMapEntries would not produce. Nothing is checked here, and the list bytes go in as
// they are.
ZnByteBuffer Entry(uint32_t alias, uint32_t age, uint32_t first, uint32_t last, const std::vector<uint8_t>& list,
                   bool withList = true)
{
    CZnParamMessage entry;
    entry.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, alias);
    entry.SetParamUInt(PARAM_STREAM_AGE, age);
    entry.SetParamUInt(PARAM_BLOCK_MAP_FIRST, first);
    entry.SetParamUInt(PARAM_BLOCK_MAP_LAST, last);
    if (withList)
        entry.SetParamBinary(PARAM_PAYLOAD, list.data(), static_cast<int32_t>(list.size()));
    ZnByteBuffer out;
    CZnParamMessage::Encode(entry, out);
    return out;
}

TEST_F(BlockMapRoundTrip, EntriesFromPeersAreChecked)
{
    AddGroup(*peer, 50, Q);
    struct Case {
        const char* what;
        ZnByteBuffer bytes;
        ZnFtBlockMapResult result;
        int32_t age;
    };
    ZnByteBuffer garbage;
    garbage.WriteUInt8(0xFF);
    ZnByteBuffer noWindow;
    {
        CZnParamMessage entry;
        entry.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, 7);
        CZnParamMessage::Encode(entry, noWindow);
    }
    // The window is present but the list is a string instead of binary data, so the entry itself
    // is accepted and the result is BLOCK_MAP_BAD_LIST.
    ZnByteBuffer textList;
    {
        CZnParamMessage entry;
        entry.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, 7);
        entry.SetParamUInt(PARAM_BLOCK_MAP_FIRST, 1);
        entry.SetParamUInt(PARAM_BLOCK_MAP_LAST, 2);
        entry.SetParamString(PARAM_PAYLOAD, u"x");
        CZnParamMessage::Encode(entry, textList);
    }
    // The receiver takes the age as sent, 7 for 7, because the sender has already added the hop,
    // and bounds it by kMaxClaimedCacheAge. Cache 9 is unknown and its entry is skipped before its
    // list matters: the same {0x0F} that fails for cache 7 is no error there. A refused entry
    // leaves the age at 600, so the list has to be accepted before the cache is changed.
    const Case cases[] = {
        {"age as sent", Entry(7, 7, 10, 20, {0x00}), BLOCK_MAP_APPLIED, 7},
        {"an absurd age is bounded", Entry(7, 0xFFFFFFFFu, 10, 20, {0x00}), BLOCK_MAP_APPLIED, kMaxClaimedCacheAge},
        {"unknown cache skipped", Entry(9, 1, 10, 20, {0x0F}), BLOCK_MAP_APPLIED, 600},
        {"bytes that are no entry", garbage, BLOCK_MAP_BAD_ENTRY, 600},
        {"entry without its window", noWindow, BLOCK_MAP_BAD_ENTRY, 600},
        {"list of the wrong type", textList, BLOCK_MAP_BAD_LIST, 600},
        {"malformed list", Entry(7, 1, 10, 20, {0x0F}), BLOCK_MAP_BAD_LIST, 600},
        {"list outside the window", Entry(7, 1, 10, 20, {0x08, 0x05}), BLOCK_MAP_BAD_LIST, 600},
    };
    for (const Case& c : cases) {
        // Reset for each row, or an age applied by an earlier row could pass for the result of
        // this one.
        peer->age = 600;
        EXPECT_EQ(ApplyBlockMap(peerCaches, c.bytes), c.result) << c.what;
        EXPECT_EQ(peer->age, c.age) << c.what;
    }
}

// A peer that has never asked this node for a group hears from it every 16 s,
// but one whose last block map listed no group hears again 2 s later once there
// is a group to list: it never asked because there was nothing to ask for.
TEST_F(BlockMapRoundTrip, AnEmptyBlockMapIsFollowedOnceThereAreGroups)
{
    const int64_t now = 1'700'000'000;
    struct Case {
        const char* what;
        int32_t sent;      // block maps sent on the connection
        int64_t lastAgo;   // seconds since the last
        int32_t lastGroups; // groups it listed
        int64_t changeAgo; // seconds since this node's streams changed
        bool hasGroup;     // this node holds a group to list now
        bool wanted;
    };
    // The second row has the change and the last map in the same second, which still counts as a
    // change since that map. The fourth has the same timing with an old change and has to wait
    // until 2 s have passed. The sixth differs from the third only in the 5 groups listed last
    // time, and that puts the peer back on the 16 s interval.
    const Case cases[] = {
        {"the first", 0, 0, 0, 100, false, true},
        {"after a change of the streams", 1, 1, 5, 1, true, true},
        {"the last listed nothing, now a group", 1, 2, 0, 100, true, true},
        {"the last listed nothing, 1 s ago", 1, 1, 0, 100, true, false},
        {"the last listed nothing, nor would this one", 1, 2, 0, 100, false, false},
        {"the last listed groups", 1, 2, 5, 100, true, false},
        {"idle interval passed", 1, 16, 5, 100, true, true},
    };
    for (const Case& c : cases) {
        // The own cache is shared by all rows, so the group of an earlier row has to go first.
        own->GetPacketGroups()->DeleteAllChildren();
        if (c.hasGroup)
            AddMedia(120, K, 0, 5);
        // A new servent has received no requests, which selects the idle interval of 16 s.
        CZnFtServent_Peer servent;
        ZnFtShareStreamState connection;
        connection.blockMapsSent = c.sent;
        connection.lastBlockMapTime = now - c.lastAgo;
        connection.lastBlockMapGroups = c.lastGroups;
        // The pass is created after the groups of this row are in place, since it reports on what
        // the caches hold.
        ZnFtBlockMapPass maps(&ownCaches);
        EXPECT_EQ(WantsBlockMap(now, servent, connection, now - c.changeAgo, maps), c.wanted) << c.what;
    }
    ZnFtShareStreamState connection;
    ZnFtBlockMapPass maps(&ownCaches);
    // The last row left group 120 in the cache, so the pass lists one group. Sending records the
    // count, the time and the number of groups, the three values that WantsBlockMap reads back.
    NoteBlockMapSent(connection, now, maps.Groups());
    EXPECT_EQ(connection.blockMapsSent, 1);
    EXPECT_EQ(connection.lastBlockMapTime, now);
    EXPECT_EQ(connection.lastBlockMapGroups, 1);
}

TEST_F(BlockMapRoundTrip, ManyEntriesAreRefused)
{
    ZnByteBuffer entries;
    // The loop runs once more than the limit. The aliases from 100 up are unknown to the peer's
    // caches and would merely be skipped, so it is the number of entries that causes the refusal.
    for (int32_t k = 0; k <= kMaxBlockMapEntries; ++k)
        ZnByteBuffer::AppendUnread(Entry(100 + static_cast<uint32_t>(k), 1, 10, 20, {}), entries);
    EXPECT_EQ(ApplyBlockMap(peerCaches, entries), BLOCK_MAP_BAD_ENTRY);
}

// A peer that asks this node for groups close to its newest follows the live edge
// through it: a block map every 2 s, whatever the peer passes on.
TEST(IsBlockMapDue, APeerFollowingTheEdgeThroughThisNodeHearsEveryTwoSeconds)
{
    const int64_t now = 1'700'000'000;
    struct Case { int32_t behindEdge; int64_t lastRequestAgo; int32_t capacity; int64_t interval; };
    // The 2 s interval needs a request less than 10 s old and at most 15 groups behind the newest.
    // Otherwise capacity decides, so 600 gives 4 s and 0 gives 8 s. A distance of -1 does not
    // count as close, and after 60 s without a request the peer is idle at 16 s.
    const Case cases[] = {
        {0, 1, 0, 2},
        {15, 9, 499, 2},
        {16, 1, 0, 8},   // further back: by its capacity
        {5, 10, 0, 8},   // asked 10 s ago
        {5, 10, 600, 4},
        {-1, 1, 0, 8},   // unknown
        {5, 60, 0, 16},  // idle
    };
    for (const Case& c : cases) {
        CZnFtServent_Peer peer;
        // Any count above zero will do; with zero the peer would be treated as one that has not
        // asked.
        peer.stats.requestsReceived = 3;
        peer.lastRequestReceivedTime = now - c.lastRequestAgo;
        peer.lastRequestBehindEdge = c.behindEdge;
        peer.stats.transferCapacity = c.capacity;
        ZnFtShareStreamState connection;
        connection.lastBlockMapTime = now - c.interval;
        EXPECT_TRUE(IsBlockMapDue(now, peer, connection)) << c.behindEdge << " " << c.lastRequestAgo;
        // A map is due once the full interval has passed, and one second less is too early.
        // Testing both sides pins the interval exactly.
        connection.lastBlockMapTime = now - c.interval + 1;
        EXPECT_FALSE(IsBlockMapDue(now, peer, connection)) << c.behindEdge << " " << c.lastRequestAgo;
    }
}

TEST(IsBlockMapDue, IntervalFollowsThePeersDemand)
{
    const int64_t now = 1'700'000'000;
    struct Case { int32_t requests; int64_t lastRequestAgo; int32_t capacity; int64_t interval; };
    // Capacity matters only for a peer that asked less than 60 s ago: from 1000 up it gives 2 s,
    // from 500 to 999 it gives 4 s, and below that 8 s. In the first two rows a capacity of 2000
    // does not shorten the 16 s. The distance behind the edge is left at its default, which does
    // not trigger the faster rule.
    const Case cases[] = {
        {0, 0, 2000, 16},   // never asked
        {3, 60, 2000, 16},  // asked a minute ago
        {3, 59, 1000, 2},
        {3, 1, 999, 4},
        {3, 1, 500, 4},
        {3, 1, 499, 8},
        {3, 1, 0, 8},
    };
    for (const Case& c : cases) {
        CZnFtServent_Peer peer;
        peer.stats.requestsReceived = c.requests;
        peer.lastRequestReceivedTime = c.requests ? now - c.lastRequestAgo : 0;
        peer.stats.transferCapacity = c.capacity;
        ZnFtShareStreamState connection;
        connection.lastBlockMapTime = now - c.interval;
        EXPECT_TRUE(IsBlockMapDue(now, peer, connection)) << c.interval;
        connection.lastBlockMapTime = now - c.interval + 1;
        EXPECT_FALSE(IsBlockMapDue(now, peer, connection)) << c.interval;
    }
}

} // namespace
