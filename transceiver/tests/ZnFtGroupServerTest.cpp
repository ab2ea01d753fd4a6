#include "transceiver/ZnFtGroupServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtGroupTransferRules.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace {

constexpr int32_t kFirst = 700;
constexpr int32_t kCurrent = 5;
constexpr int32_t kPrevious = 4;

template <class T>
T* Create(CZnContainerObject& parent)
{
    return static_cast<T*>(CZnContainerObject::CreateChild(T::GetThisClass(), false, &parent));
}

class GroupServer : public ::testing::Test {
protected:
    GroupServer() : clock(1000, 1'700'000'000'000), scoped(clock) {}

    void SetUp() override
    {
        current = AddStream(kCurrent, kFirst, kFirst + 59);
        caches.currentStreamAliasId = kCurrent;
    }

    CZnFtStreamCache_In* AddStream(int32_t alias, int32_t first, int32_t last)
    {
        auto* cache = Create<CZnFtStreamCache_In>(caches);
        cache->aliasId = alias;
        cache->hashId = UINT128(0, static_cast<uint64_t>(alias));
        cache->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
        cache->SetReady();
        cache->firstSequence = first;
        cache->lastSequence = last;
        return cache;
    }

    CZnFtStreamPacketGroup_Media* AddMedia(CZnFtStreamCache_In* cache, int32_t sequence, int32_t state, int32_t uploads = 0)
    {
        auto* group = new CZnFtStreamPacketGroup_Media;
        group->SetSequence(sequence);
        group->SetState(state);
        group->uploadCount = uploads;
        group->SetAge(7);
        cache->GetPacketGroups()->AddChild(group);
        return group;
    }

    CZnFtServent_Peer* AddPeer(uint32_t rate = 1 << 20, int32_t capacity = 1000, int32_t build = 75)
    {
        peers.push_back(std::make_unique<CZnFtServent_Peer>());
        CZnFtServent_Peer* peer = peers.back().get();
        peer->buildNumber = build;
        peer->stats.transferCapacity = capacity;
        serving.push_back({peer, rate});
        return peer;
    }

    int32_t Request(CZnFtServent_Peer* peer, int32_t alias, int32_t sequence)
    {
        return TakeStreamBlockRequest(&caches, *peer, alias, sequence, clock.UnixTimeMs() / 1000);
    }

    platform::ManualClock clock;
    platform::ScopedClock scoped;
    CZnFtStreamCacheGroup_LiveStream_In caches;
    CZnFtStreamCache_In* current = nullptr;
    std::vector<std::unique_ptr<CZnFtServent_Peer>> peers;
    std::vector<ZnFtServingPeer> serving;
};

// Each request notes how far its group lies behind this node's newest (the
// current stream's window ends at kFirst + 59).
TEST_F(GroupServer, ARequestNotesHowFarBehindTheEdgeItsGroupLies)
{
    struct Case { int32_t alias; int32_t sequence; int32_t behind; };
    const Case cases[] = {
        {kCurrent, kFirst + 59, 0},
        {kCurrent, kFirst + 50, 9},
        {kCurrent, kFirst + 60, -1}, // after the newest
        {99, kFirst + 50, -1},       // a stream this node does not have
    };
    CZnFtServent_Peer* peer = AddPeer();
    for (const Case& c : cases) {
        Request(peer, c.alias, c.sequence);
        EXPECT_EQ(peer->lastRequestBehindEdge, c.behind) << c.sequence;
    }
}

TEST_F(GroupServer, RefusesWhatItCannotServe)
{
    AddMedia(current, kFirst + 1, PACKET_GROUP_STATE_COMPLETED);
    AddMedia(current, kFirst + 2, PACKET_GROUP_STATE_COMPLETED, 5);
    AddMedia(current, kFirst + 3, PACKET_GROUP_STATE_INCOMPLETE);
    CZnFtServent_Peer* peer = AddPeer();
    struct Case { int32_t sequence; int32_t code; };
    const Case cases[] = {
        {kFirst + 2, GROUP_REFUSAL_AT_QUOTA},
        {kFirst + 3, GROUP_REFUSAL_NO_GROUP}, // only complete groups of the current stream count
        {kFirst + 4, GROUP_REFUSAL_NO_GROUP},
    };
    for (const Case& c : cases)
        ASSERT_EQ(Request(peer, kCurrent, c.sequence), 0);
    EXPECT_EQ(Request(peer, 99, kFirst + 1), GROUP_REFUSAL_UNKNOWN_CACHE);
    const ZnFtServeResult result = ServeGroupRequests(caches, serving);
    ASSERT_EQ(result.refusals.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(result.refusals[k].sequence, cases[k].sequence);
        EXPECT_EQ(result.refusals[k].code, cases[k].code);
        EXPECT_EQ(result.refusals[k].aliasId, kCurrent);
    }
    EXPECT_TRUE(result.transfers.empty());
    EXPECT_EQ(peer->stats.requestsRefused, 4);
    EXPECT_EQ(peer->stats.requestsReceived, 4);
}

// A refusal stays with the peer a minute: it is not sent again, and a request
// the peer makes after it is served.
TEST_F(GroupServer, RequestsAfterRefusalsAreServedAndRefusalsNotRepeated)
{
    AddMedia(current, kFirst + 1, PACKET_GROUP_STATE_COMPLETED);
    AddMedia(current, kFirst + 2, PACKET_GROUP_STATE_COMPLETED, 5);
    CZnFtServent_Peer* asking = AddPeer();
    CZnFtServent_Peer* refused = AddPeer();
    ASSERT_EQ(Request(asking, kCurrent, kFirst + 2), 0);
    ASSERT_EQ(Request(refused, kCurrent, kFirst + 2), 0);
    EXPECT_EQ(ServeGroupRequests(caches, serving).refusals.size(), 2u);

    ASSERT_EQ(Request(asking, kCurrent, kFirst + 1), 0);
    const ZnFtServeResult result = ServeGroupRequests(caches, serving);
    EXPECT_TRUE(result.refusals.empty());
    ASSERT_EQ(result.transfers.size(), 1u);
    EXPECT_EQ(result.transfers[0].servent, asking);
    EXPECT_EQ(result.transfers[0].sequence, kFirst + 1);
    EXPECT_EQ(refused->stats.requestsRefused, 1);
}

TEST_F(GroupServer, ServesTheBestRankedPeersAndCountsUploads)
{
    CZnFtStreamPacketGroup_Media* group = AddMedia(current, kFirst + 10, PACKET_GROUP_STATE_COMPLETED);
    CZnFtServent_Peer* slow = AddPeer(10 * 1024, 1000, 10);
    CZnFtServent_Peer* fast = AddPeer(100 * 1024, 1000, 75);
    ASSERT_EQ(Request(slow, kCurrent, kFirst + 10), 0);
    ASSERT_EQ(Request(fast, kCurrent, kFirst + 10), 0);
    const ZnFtServeResult result = ServeGroupRequests(caches, serving);
    ASSERT_EQ(result.transfers.size(), 2u);
    EXPECT_EQ(result.transfers[0].servent, fast);
    EXPECT_TRUE(result.transfers[0].acceptFirst);
    EXPECT_EQ(result.transfers[1].servent, slow);
    EXPECT_FALSE(result.transfers[1].acceptFirst); // build 10 gets the data alone
    EXPECT_EQ(result.transfers[0].age, 7);
    EXPECT_EQ(result.transfers[0].group, group);
    EXPECT_EQ(group->uploadCount, 2);
    EXPECT_EQ(fast->stats.score, 100);
    // A peer with a transfer in progress is not served again until it acknowledges.
    AddMedia(current, kFirst + 11, PACKET_GROUP_STATE_COMPLETED);
    ASSERT_EQ(Request(fast, kCurrent, kFirst + 11), 0);
    EXPECT_TRUE(ServeGroupRequests(caches, serving).transfers.empty());
}

// The upload quota near the live edge follows the swarm's transfer capacity.
TEST_F(GroupServer, QuotaAndTransferCapacity)
{
    for (int32_t k = 0; k < 10; ++k)
        AddMedia(current, kFirst + 40 + k, PACKET_GROUP_STATE_COMPLETED, k < 5 ? 3 : 0);
    AddMedia(current, kFirst + 1, PACKET_GROUP_STATE_COMPLETED);
    caches.transferCapacity = 1500;
    AddPeer();
    ServeGroupRequests(caches, serving);
    auto* edge = static_cast<CZnFtStreamPacketGroup_Media*>(current->GetPacketGroups()->FindGroup(kFirst + 49));
    auto* behind = static_cast<CZnFtStreamPacketGroup_Media*>(current->GetPacketGroups()->FindGroup(kFirst + 1));
    EXPECT_EQ(edge->uploadQuota, 2);   // 10 behind the edge at capacity 1500
    EXPECT_EQ(behind->uploadQuota, 5); // 58 behind
    EXPECT_EQ(caches.transferCapacity, 15 * 1000 / 11);
}

// The node a media server feeds is the swarm's only seed when the source is
// hidden: at the live edge, where the swarm's average would allow one upload, it
// hands a fresh group to every asking peer up to the full quota; once the media
// server has been quiet for 30 s it is a relay like any other.
TEST_F(GroupServer, SourceFedNodeServesFreshGroupsUpToTheFullQuota)
{
    struct Case { const char* what; int64_t fedAgo; size_t served; int32_t quota; };
    const Case cases[] = {
        {"fed by the media server", 1, 5, 5},
        {"fed 29 s ago", 29, 5, 5},
        {"fed 30 s ago", 30, 1, 1},
        {"never fed", -1, 1, 1},
    };
    for (const Case& c : cases) {
        current->GetPacketGroups()->DeleteAllChildren();
        peers.clear();
        serving.clear();
        caches.transferCapacity = 0;
        current->lastSourceInsertTime = c.fedAgo < 0 ? 0 : clock.UnixTimeMs() / 1000 - c.fedAgo;
        AddMedia(current, kFirst, PACKET_GROUP_STATE_COMPLETED); // keeps the serving pass going
        CZnFtStreamPacketGroup_Media* edge = AddMedia(current, kFirst + 59, PACKET_GROUP_STATE_COMPLETED);
        for (int32_t k = 0; k < 6; ++k)
            ASSERT_EQ(Request(AddPeer(), kCurrent, kFirst + 59), 0);
        EXPECT_EQ(ServeGroupRequests(caches, serving).transfers.size(), c.served) << c.what;
        EXPECT_EQ(edge->uploadQuota, c.quota) << c.what;
        // What is left of the six requests is refused at the quota on the next pass.
        EXPECT_EQ(ServeGroupRequests(caches, serving).refusals.size(), 6 - c.served) << c.what;
    }
}

// After a loop of the source the new stream's groups all lie near the live edge,
// few passed on yet: until it holds 30 completed groups, the capacity measured on
// the stream before stands when it is higher, and with it the quotas near the edge.
TEST_F(GroupServer, AfterALoopTheCapacityOfTheStreamBeforeStandsAWhile)
{
    struct Case { const char* what; int32_t completed; int32_t uploadsEach; int32_t previousCompleted; int32_t capacity; };
    const Case cases[] = {
        {"new stream of 5 groups", 5, 0, 10, 2000},
        {"new stream of 29 groups", 29, 0, 10, 2000},
        {"new stream of 30 groups", 30, 0, 10, 0},
        {"new stream passed on more", 10, 3, 10, 3000},
        {"too little of the stream before", 10, 0, 4, 0},
    };
    CZnFtStreamCache_In* previous = AddStream(kPrevious, 100, 150);
    caches.previousStreamAliasId = kPrevious;
    AddPeer();
    for (const Case& c : cases) {
        current->GetPacketGroups()->DeleteAllChildren();
        previous->GetPacketGroups()->DeleteAllChildren();
        caches.transferCapacity = 0;
        for (int32_t k = 0; k < c.completed; ++k)
            AddMedia(current, kFirst + 59 - k, PACKET_GROUP_STATE_COMPLETED, c.uploadsEach);
        for (int32_t k = 0; k < c.previousCompleted; ++k)
            AddMedia(previous, 100 + k, PACKET_GROUP_STATE_COMPLETED, 2);
        ServeGroupRequests(caches, serving);
        EXPECT_EQ(caches.transferCapacity, c.capacity) << c.what;
        ServeGroupRequests(caches, serving);
        const auto* edge = static_cast<CZnFtStreamPacketGroup_Media*>(current->GetPacketGroups()->FindGroup(kFirst + 59));
        EXPECT_EQ(edge->uploadQuota, ComputeUploadQuota(0, c.capacity)) << c.what;
    }
}

TEST_F(GroupServer, PreviousStreamIsServedTwice)
{
    CZnFtStreamCache_In* previous = AddStream(kPrevious, 100, 150);
    caches.previousStreamAliasId = kPrevious;
    CZnFtStreamPacketGroup_Media* old = AddMedia(previous, 120, PACKET_GROUP_STATE_COMPLETED, 1);
    AddMedia(previous, 121, PACKET_GROUP_STATE_INCOMPLETE);
    CZnFtServent_Peer* a = AddPeer();
    CZnFtServent_Peer* b = AddPeer();
    ASSERT_EQ(Request(a, kPrevious, 120), 0);
    ASSERT_EQ(Request(b, kPrevious, 120), 0);
    ASSERT_EQ(Request(b, kPrevious, 121), 0);
    ZnFtServeResult result = ServeGroupRequests(caches, serving);
    ASSERT_EQ(result.transfers.size(), 1u);
    EXPECT_EQ(result.transfers[0].servent, a);
    EXPECT_EQ(result.transfers[0].aliasId, kPrevious);
    EXPECT_EQ(old->uploadCount, 2);
    EXPECT_EQ(old->uploadQuota, 2);
    ASSERT_EQ(result.refusals.size(), 1u);
    EXPECT_EQ(result.refusals[0].code, GROUP_REFUSAL_INCOMPLETE);
    // The quota reached, b's request for the same group is refused on the next pass.
    AddMedia(current, kFirst + 5, PACKET_GROUP_STATE_COMPLETED);
    result = ServeGroupRequests(caches, serving);
    ASSERT_EQ(result.refusals.size(), 1u);
    EXPECT_EQ(result.refusals[0].servent, b);
    EXPECT_EQ(result.refusals[0].code, GROUP_REFUSAL_AT_QUOTA);
}

TEST_F(GroupServer, UnservedRequestsExpire)
{
    CZnFtServent_Peer* peer = AddPeer();
    ASSERT_EQ(Request(peer, kCurrent, kFirst + 30), 0);
    std::vector<ZnFtGroupAnswer> refusals;
    clock.Advance(4999);
    ExpireServedRequests(*peer, clock.TickCount(), refusals);
    EXPECT_TRUE(refusals.empty());
    clock.Advance(1);
    ExpireServedRequests(*peer, clock.TickCount(), refusals);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].code, GROUP_REFUSAL_NOT_SERVED_IN_TIME);
    EXPECT_EQ(peer->stats.sendsFailed, 1);
    ExpireServedRequests(*peer, clock.TickCount(), refusals);
    EXPECT_EQ(refusals.size(), 1u);
}

TEST_F(GroupServer, FloodsOfRequestsAreBounded)
{
    CZnFtServent_Peer* peer = AddPeer();
    int32_t refused = 0;
    for (int32_t k = 0; k < 10000; ++k)
        refused += Request(peer, kCurrent, k) != 0 ? 1 : 0;
    EXPECT_GT(refused, 9000);
    // A repeated request moves to the end of the queue instead of adding one.
    EXPECT_EQ(Request(peer, kCurrent, 3), 0);
}

} // namespace
