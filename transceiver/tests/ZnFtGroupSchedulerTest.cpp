#include "transceiver/ZnFtGroupScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBlockMap.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace {

constexpr int32_t kFirst = 5000;
constexpr int64_t kStart = 1'700'000'000;
const UINT128 kHash(0x1111, 0x2222);

template <class T>
T* Create(CZnContainerObject& parent)
{
    return static_cast<T*>(CZnContainerObject::CreateChild(T::GetThisClass(), false, &parent));
}

template <class T>
T* AddGroup(CZnFtBaseStreamCache& cache, int32_t sequence, int32_t state)
{
    auto* group = new T;
    group->SetSequence(sequence);
    group->SetState(state);
    cache.GetPacketGroups()->AddChild(group);
    return group;
}

// The file's active cache A over [kFirst, kFirst + window - 1], joined long ago,
// and peers that mirror the same stream.
class GroupScheduler : public ::testing::Test {
protected:
    GroupScheduler() : clock(1000, kStart * 1000), scoped(clock) {}

    void SetUp() override
    {
        active = Create<CZnFtStreamCache_In>(fileCaches);
        active->hashId = kHash;
        active->aliasId = 3;
        auto* header = static_cast<CZnFtStreamHeader_Asf*>(
            active->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass()));
        header->GetInfo().maxBitrate = 8192;
        active->SetReady();
        active->firstSequence = kFirst;
        active->firstActiveSequence = kFirst;
        active->lastSequence = kFirst + 119;
        fileCaches.currentStreamAliasId = 3;
        clock.Advance(1000 * 1000); // joined 1000 s ago
    }

    // A peer offering the given positions of the window, offered `offeredAgo` s ago.
    CZnFtServent_Peer* AddPeer(const std::vector<int32_t>& positions, uint32_t rate = 2048, int64_t offeredAgo = 100)
    {
        peers.push_back(std::make_unique<CZnFtServent_Peer>());
        CZnFtServent_Peer* peer = peers.back().get();
        auto* caches = Create<CZnFtStreamCacheGroup_In>(*peer);
        auto* cache = Create<CZnFtStreamCache_In>(*caches);
        cache->hashId = kHash;
        cache->aliasId = 40 + static_cast<int32_t>(peers.size());
        cache->SetReady();
        const int64_t now = clock.UnixTimeMs();
        clock.SetUnixTimeMs(now - offeredAgo * 1000);
        for (int32_t position : positions)
            AddGroup<CZnFtStreamPacketGroup_In>(*cache, kFirst + position, PACKET_GROUP_STATE_READY);
        clock.SetUnixTimeMs(now);
        passes.push_back({peer, rate});
        return peer;
    }

    CZnFtStreamPacketGroup_In* PeerGroup(CZnFtServent_Peer* peer, int32_t position)
    {
        auto* caches = static_cast<CZnFtStreamCacheGroup_In*>(peer->GetFirstChild());
        auto* cache = static_cast<CZnFtStreamCache_In*>(caches->GetFirstChild());
        return static_cast<CZnFtStreamPacketGroup_In*>(cache->GetPacketGroups()->FindGroup(kFirst + position));
    }

    ZnFtSchedulerResult Run() { return ScheduleGroupRequests(fileCaches, passes, clock.UnixTimeMs() / 1000); }

    std::vector<int32_t> RequestedPositions(const ZnFtSchedulerResult& result)
    {
        std::vector<int32_t> out;
        for (const ZnFtGroupRequest& request : result.requests)
            out.push_back(request.sequence - kFirst);
        return out;
    }

    platform::ManualClock clock;
    platform::ScopedClock scoped;
    CZnFtStreamCacheGroup_LiveStream_In fileCaches;
    CZnFtStreamCache_In* active = nullptr;
    std::vector<std::unique_ptr<CZnFtServent_Peer>> peers;
    std::vector<ZnFtSchedulerPeer> passes;
};

TEST_F(GroupScheduler, AsksTheNewestGroupWithRoomOfEachPeer)
{
    CZnFtServent_Peer* peer = AddPeer({10, 60, 119});
    const ZnFtSchedulerResult result = Run();
    EXPECT_EQ(result.result, 1);
    ASSERT_EQ(RequestedPositions(result), std::vector<int32_t>{119});
    EXPECT_EQ(result.requests[0].peerAliasId, 41);
    EXPECT_EQ(result.requestsSent, 1);
    EXPECT_EQ(peer->stats.requestsSent, 1);
    EXPECT_EQ(PeerGroup(peer, 119)->GetState(), PACKET_GROUP_STATE_REQUESTED);
    CZnFtBaseStreamPacketGroup* own = active->GetPacketGroups()->FindGroup(kFirst + 119);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetState(), PACKET_GROUP_STATE_REQUESTED);
    EXPECT_EQ(active->lastRequestTime, clock.UnixTimeMs() / 1000);
    // One request at a time: the next pass asks nothing more of this peer.
    EXPECT_TRUE(Run().requests.empty());
}

// A peer of cost 8000 in a 120-long window: idx 22 lacks room, idx 23 has it.
TEST_F(GroupScheduler, CostDecidesTheRoomNeeded)
{
    struct Case { int32_t position; bool asked; };
    for (const Case& c : {Case{22, false}, Case{23, true}}) {
        peers.clear();
        passes.clear();
        fileCaches.DeleteAllChildren();
        SetUp();
        CZnFtServent_Peer* peer = AddPeer({c.position});
        peer->stats.requestsSent = 10;
        peer->stats.blocksReceived = 4;
        const ZnFtSchedulerResult result = Run();
        EXPECT_EQ(result.requests.size(), c.asked ? 1u : 0u) << c.position;
        EXPECT_EQ(peer->stats.cost, 8000);
    }
}

TEST_F(GroupScheduler, RestrictedPeersAreNotAsked)
{
    struct Case { const char* what; int32_t cancelled; int64_t refusedAgo; bool asked; };
    const Case cases[] = {
        {"free", 0, -1, true},
        {"a request was cancelled", 1, -1, false},
        {"refused 5 s ago", 0, 5, false},
        {"refused 10 s ago", 0, 10, true},
    };
    for (const Case& c : cases) {
        peers.clear();
        passes.clear();
        CZnFtServent_Peer* peer = AddPeer({100});
        peer->requestCancelled = c.cancelled;
        if (c.refusedAgo >= 0) {
            peer->stats.refusalsReceived = 1;
            peer->lastRefusalTime = clock.UnixTimeMs() / 1000 - c.refusedAgo;
        }
        EXPECT_EQ(Run().requests.size(), c.asked ? 1u : 0u) << c.what;
        active->GetPacketGroups()->DeleteAllChildren();
    }
}

// A refusal says that one group reached its upload quota at the peer: a node
// whose player plays (here at 90) still asks that peer for the groups the player
// needs within 15 s, but not for later ones, and not a peer whose request timed out.
TEST_F(GroupScheduler, APeerThatRefusedLatelyIsStillAskedForWhatThePlayerNeedsNext)
{
    struct Case { const char* what; bool playing; int32_t cancelled; int32_t offered; bool asked; };
    const Case cases[] = {
        {"playing, needed within 15 s", true, 0, 100, true},
        {"playing, needed later", true, 0, 110, false},
        {"playing, a request timed out", true, 1, 100, false},
        {"no player yet", false, 0, 100, false},
    };
    for (const Case& c : cases) {
        peers.clear();
        passes.clear();
        active->GetPacketGroups()->DeleteAllChildren();
        if (c.playing)
            AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + 90, PACKET_GROUP_STATE_COMPLETED)
                ->playerSendCount = 1;
        CZnFtServent_Peer* peer = AddPeer({c.offered});
        peer->requestCancelled = c.cancelled;
        peer->stats.refusalsReceived = 1;
        peer->lastRefusalTime = clock.UnixTimeMs() / 1000 - 5;
        const std::vector<int32_t> asked = c.asked ? std::vector<int32_t>{c.offered} : std::vector<int32_t>{};
        EXPECT_EQ(RequestedPositions(Run()), asked) << c.what;
    }
}

// Near the live edge a freshly offered group waits (8 s at capacity 0); far from
// both edges it is eligible at once.
TEST_F(GroupScheduler, FreshGroupsNearTheEdgeWait)
{
    struct Case { int32_t position, newest; int64_t offeredAgo; bool asked; };
    const Case cases[] = {
        {79, 91, 1, true},    // 40 behind the newest, 12 behind the peer's newest
        {109, 109, 1, false}, // 10 behind the newest, just offered
        {109, 109, 8, false},
        {109, 109, 9, true},
    };
    for (const Case& c : cases) {
        peers.clear();
        passes.clear();
        const std::vector<int32_t> offered =
            c.position == c.newest ? std::vector<int32_t>{c.position} : std::vector<int32_t>{c.position, c.newest};
        AddPeer(offered, 1 << 20, c.offeredAgo);
        const ZnFtSchedulerResult result = Run();
        bool asked = false;
        for (int32_t position : RequestedPositions(result))
            asked = asked || position == c.position;
        if (c.position != c.newest)
            EXPECT_EQ(asked, c.asked) << c.position;
        else
            EXPECT_EQ(result.requests.size(), c.asked ? 1u : 0u) << c.offeredAgo;
        active->GetPacketGroups()->DeleteAllChildren();
    }
}

// A stream that just replaced another (its source looped): the players go on at
// its beginning, so its first groups are asked for as soon as they are offered,
// whatever came before; a group further on near the edge waits as usual.
TEST_F(GroupScheduler, TheOpeningOfAStreamAfterALoopDoesNotWait)
{
    auto* previous = Create<CZnFtStreamCache_In>(fileCaches);
    previous->aliasId = 2;
    AddGroup<CZnFtStreamPacketGroup_Media>(*previous, 100, PACKET_GROUP_STATE_COMPLETED);
    struct Case { const char* what; int32_t previous; int32_t position; bool asked; };
    const Case cases[] = {
        {"first groups, just switched", 2, 3, true},
        {"the file's first stream", 0, 3, true},
        {"past the opening", 2, 18, false},
    };
    for (const Case& c : cases) {
        peers.clear();
        passes.clear();
        active->GetPacketGroups()->DeleteAllChildren();
        fileCaches.previousStreamAliasId = c.previous;
        active->stateTime = clock.UnixTimeMs() / 1000 - 5;
        active->firstActiveSequence = kFirst;
        active->lastSequence = kFirst + 20;
        AddPeer({c.position}, 1 << 20, 1);
        EXPECT_EQ(Run().requests.size(), c.asked ? 1u : 0u) << c.what;
    }
}

// Phase 1 asks for the minute after the playing point (oldest first), phase 2 for the
// newest groups. Every peer here answered all its requests (cost 500 ms: a group needs
// 16 s of room) and may have one request out.
TEST_F(GroupScheduler, PhaseOneFillsTheMinuteAfterThePlayingPoint)
{
    struct Case {
        const char* what;
        int64_t joinedAgo;
        int32_t firstActive;  // position of A's first active sequence
        int32_t playedUpTo;   // newest group sent to the player, -1 for none
        int32_t heldNear;     // position a busy peer holds a request for, -1 for none
        std::vector<std::vector<int32_t>> offers;
        std::vector<int32_t> asked;
    };
    const Case cases[] = {
        {"requests further on leave the near budget alone", 1000, 0, -1, -1, {{100}, {30, 110}}, {100, 30}},
        {"half the candidates ask near the playing point", 1000, 0, -1, -1, {{30, 110}, {31, 111}}, {30, 111}},
        {"near requests already out count against maxNear", 1000, 0, -1, 20, {{30, 110}, {31, 111}}, {110, 111}},
        {"one usable peer gives no near budget", 1000, 0, -1, -1, {{30, 110}}, {110}},
        {"joined60: every candidate asks near", 30, 0, -1, -1, {{30, 110}, {31, 111}, {32, 112}}, {30, 31, 32}},
        {"joined300: the first active group is the playing point", 200, 50, -1, -1,
         {{30, 60, 115}, {31, 61, 116}}, {60, 116}},
        {"joined long ago: the first active group is not", 1000, 50, -1, -1, {{30, 60, 115}, {31, 61, 116}},
         {30, 116}},
        {"the newest group the player got is the playing point", 1000, 0, 40, -1, {{30, 70, 115}, {31, 71, 116}},
         {70, 116}},
        {"a group beyond the minute is not near", 1000, 0, 40, -1, {{30, 100, 115}, {31, 71, 116}}, {115, 71}},
    };
    for (const Case& c : cases) {
        peers.clear();
        passes.clear();
        active->GetPacketGroups()->DeleteAllChildren();
        const int64_t now = clock.UnixTimeMs() / 1000;
        active->stateTime = now - c.joinedAgo;
        active->firstActiveSequence = kFirst + c.firstActive;
        if (c.playedUpTo >= 0)
            AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + c.playedUpTo, PACKET_GROUP_STATE_COMPLETED)
                ->playerSendCount = 1;
        if (c.heldNear >= 0) {
            AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + c.heldNear, PACKET_GROUP_STATE_REQUESTED);
            CZnFtServent_Peer* busy = AddPeer({c.heldNear});
            PeerGroup(busy, c.heldNear)->SetState(PACKET_GROUP_STATE_REQUESTED);
        }
        for (const std::vector<int32_t>& offer : c.offers) {
            CZnFtServent_Peer* peer = AddPeer(offer);
            peer->stats.requestsSent = 10;
            peer->stats.blocksReceived = 10;
        }
        const ZnFtSchedulerResult result = Run();
        EXPECT_EQ(RequestedPositions(result), c.asked) << c.what;
        EXPECT_EQ(result.requestsSent, static_cast<int32_t>(c.asked.size())) << c.what;
    }
}

// A peer's first block map offers 104 to 119 of the window 0..119, at a transfer
// capacity of 0 (waiting time 8 s), to a joiner (joined 10 s ago) or to a node
// that plays. The groups its player needs in the next 15 s wait for nothing, nor
// do groups at least 8 behind the peer's newest (in the swarm that long); 112 to
// 119 beyond that still wait. Until its player has had a group, a peer may have
// three requests out near the playing point; then one. A joiner whose first
// active group lies nearer the edge starts from the run of 16 the peer offers.
TEST_F(GroupScheduler, GroupsThePlayerNeedsSoonDoNotWait)
{
    struct Case {
        const char* what;
        int64_t joinedAgo;
        int32_t firstActive;
        int32_t played; // position of a group sent to the player, -1 for none
        std::vector<int32_t> asked;
    };
    const Case cases[] = {
        {"joining: three near the playing point at once", 10, 104, -1, {104, 105, 106}},
        {"joining near the edge: from the run the peer holds", 10, 113, -1, {104, 105, 106}},
        {"playing: the next 15 s", 1000, 0, 100, {115}},
        {"playing: fresh groups further on wait", 1000, 0, 90, {111}},
    };
    for (const Case& c : cases) {
        peers.clear();
        passes.clear();
        active->GetPacketGroups()->DeleteAllChildren();
        active->stateTime = clock.UnixTimeMs() / 1000 - c.joinedAgo;
        active->firstActiveSequence = kFirst + c.firstActive;
        if (c.played >= 0)
            AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + c.played, PACKET_GROUP_STATE_COMPLETED)
                ->playerSendCount = 1;
        std::vector<int32_t> offered;
        for (int32_t position = 104; position <= 119; ++position)
            offered.push_back(position);
        AddPeer(offered, 1 << 20, 0);
        EXPECT_EQ(RequestedPositions(Run()), c.asked) << c.what;
    }
}

// Before its player starts, a joiner (joined 10 s ago, window 0..119, its first
// active group 15 behind the newest) fetches the oldest run of 16 groups that
// begins at most 45 behind the newest and that it has, fetches or is offered
// whole: one request per peer and round, three rounds, oldest first, fresh groups
// (offered just now, waiting time 8 s) included. The run's start becomes its first
// active group. Without a whole run on offer the groups are asked for as before.
// A peer's refusal says that one group reached its quota there: the run is still
// asked of it, though not of a peer whose request timed out (that one waits for
// its next block map).
TEST_F(GroupScheduler, AJoinerFetchesARunItCanStartFrom)
{
    struct Case {
        const char* what;
        std::vector<int32_t> offered; // by each of `peerCount` peers
        int32_t peerCount;
        std::vector<int32_t> complete; // groups the joiner has
        std::vector<int32_t> asked;
        int32_t firstActive;
        int64_t refusedAgo = -1; // the peers' last refusal, -1 for none
        int32_t cancelled = 0;   // the peers' request-cancelled flag
    };
    const auto range = [](int32_t from, int32_t to) {
        std::vector<int32_t> out;
        for (int32_t position = from; position <= to; ++position)
            out.push_back(position);
        return out;
    };
    const Case cases[] = {
        {"one peer: its three oldest of the run", range(60, 119), 1, {}, {74, 75, 76}, 74},
        {"three peers: the run spreads over them", range(60, 119), 3, {}, {74, 75, 76, 77, 78, 79, 80, 81, 82}, 74},
        {"groups it has are not asked for", range(60, 119), 1, range(74, 80), {81, 82, 83}, 74},
        {"the peers' oldest within the look-back", range(80, 119), 1, {}, {80, 81, 82}, 80},
        {"the run begins where the peers hold 16 in a row", range(95, 119), 1, {}, {95, 96, 97}, 95},
        {"no run on offer: the first active group on", range(100, 114), 1, {}, {104, 105, 106}, 104},
        {"a peer that refused lately", range(60, 119), 1, {}, {74, 75, 76}, 74, 5},
        {"a peer whose request timed out", range(60, 119), 1, {}, {}, 104, -1, 1},
    };
    for (const Case& c : cases) {
        peers.clear();
        passes.clear();
        active->GetPacketGroups()->DeleteAllChildren();
        active->stateTime = clock.UnixTimeMs() / 1000 - 10;
        active->firstActiveSequence = kFirst + 104;
        for (int32_t position : c.complete)
            AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + position, PACKET_GROUP_STATE_COMPLETED);
        for (int32_t k = 0; k < c.peerCount; ++k) {
            CZnFtServent_Peer* peer = AddPeer(c.offered, 1 << 20, 0);
            peer->requestCancelled = c.cancelled;
            if (c.refusedAgo >= 0) {
                peer->stats.refusalsReceived = 1;
                peer->lastRefusalTime = clock.UnixTimeMs() / 1000 - c.refusedAgo;
            }
        }
        EXPECT_EQ(RequestedPositions(Run()), c.asked) << c.what;
        EXPECT_EQ(active->firstActiveSequence, kFirst + c.firstActive) << c.what;
    }
}

// A node fed by a media server for 10 s holds 110..119 from it, its window
// beginning with the server's first group. Before its player starts its window
// reaches back to what the peers offer, 45 at most behind the newest, and it
// fetches a run from there, though the media server's range (105..149) would
// otherwise leave those groups to the server, which never sends them.
TEST_F(GroupScheduler, ANodeFedByAMediaServerStartsFromThePeersPast)
{
    struct Case {
        const char* what;
        int32_t played; // position of a group sent to the player, -1 for none
        int32_t first;  // the window's first position after the pass
        std::vector<int32_t> asked;
    };
    const Case cases[] = {
        {"not started", -1, 74, {74, 75, 76}},
        {"playing", 112, 110, {}},
    };
    for (const Case& c : cases) {
        peers.clear();
        passes.clear();
        active->GetPacketGroups()->DeleteAllChildren();
        active->stateTime = clock.UnixTimeMs() / 1000 - 10;
        active->firstSequence = active->firstActiveSequence = kFirst + 110;
        active->lastSequence = kFirst + 119;
        active->lastSourceInsertTime = clock.UnixTimeMs() / 1000;
        active->lastSourceSequence = kFirst + 119;
        for (int32_t position = 110; position <= 119; ++position)
            AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + position,
                                                   position < 119 ? PACKET_GROUP_STATE_COMPLETED
                                                                  : PACKET_GROUP_STATE_INCOMPLETE)
                ->playerSendCount = position == c.played ? 1 : 0;
        std::vector<int32_t> offered;
        for (int32_t position = 60; position <= 118; ++position)
            offered.push_back(position);
        AddPeer(offered, 1 << 20);
        EXPECT_EQ(RequestedPositions(Run()), c.asked) << c.what;
        EXPECT_EQ(active->firstSequence, kFirst + c.first) << c.what;
    }
}

// A group of the run that one peer was asked for 3 s ago or more is asked of a
// second peer too, before the player starts; a younger request, one two peers
// hold already, or any once the player plays, is left to run.
TEST_F(GroupScheduler, ARunGroupAPeerIsSlowToServeIsAskedOfAnother)
{
    struct Case {
        const char* what;
        int32_t state; // of the joiner's group 95 and of the first peer's
        int64_t askedAgo;
        int32_t played; // position of a group sent to the player, -1 for none
        int32_t holders; // peers asked for 95
        bool askedAgain;
    };
    const Case cases[] = {
        {"requested 2 s ago", PACKET_GROUP_STATE_REQUESTED, 2, -1, 1, false},
        {"requested 3 s ago", PACKET_GROUP_STATE_REQUESTED, 3, -1, 1, true},
        {"accepted 3 s ago", PACKET_GROUP_STATE_ACCEPTED, 3, -1, 1, true},
        {"requested 3 s ago of two peers", PACKET_GROUP_STATE_REQUESTED, 3, -1, 2, false},
        {"requested 3 s ago, playing", PACKET_GROUP_STATE_REQUESTED, 3, 94, 1, false},
    };
    for (const Case& c : cases) {
        peers.clear();
        passes.clear();
        active->GetPacketGroups()->DeleteAllChildren();
        active->stateTime = clock.UnixTimeMs() / 1000 - 10;
        active->firstActiveSequence = kFirst + 89;
        for (int32_t position = 89; position <= 104; ++position)
            if (position != 95)
                AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + position, PACKET_GROUP_STATE_COMPLETED)
                    ->playerSendCount = position == c.played ? 1 : 0;
        const int64_t now = clock.UnixTimeMs();
        clock.SetUnixTimeMs(now - c.askedAgo * 1000);
        AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + 95, c.state);
        clock.SetUnixTimeMs(now);
        for (int32_t k = 0; k < c.holders; ++k)
            PeerGroup(AddPeer({95}), 95)->SetState(c.state);
        CZnFtServent_Peer* other = AddPeer({95});
        const ZnFtSchedulerResult result = Run();
        EXPECT_EQ(RequestedPositions(result), c.askedAgain ? std::vector<int32_t>{95} : std::vector<int32_t>{})
            << c.what;
        // The next pass asks no third peer.
        AddPeer({95});
        EXPECT_TRUE(Run().requests.empty()) << c.what;
        if (c.askedAgain) {
            EXPECT_EQ(result.requests[0].servent, other) << c.what;
            EXPECT_EQ(active->GetPacketGroups()->FindGroup(kFirst + 95)->GetState(), PACKET_GROUP_STATE_REQUESTED);
        }
    }
}

TEST_F(GroupScheduler, RequestsNoPeerHoldsAreCancelled)
{
    auto* orphan = AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + 50, PACKET_GROUP_STATE_ACCEPTED);
    auto* held = AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + 51, PACKET_GROUP_STATE_REQUESTED);
    CZnFtServent_Peer* peer = AddPeer({51, 100});
    PeerGroup(peer, 51)->SetState(PACKET_GROUP_STATE_REQUESTED);
    Run();
    EXPECT_EQ(orphan->GetState(), PACKET_GROUP_STATE_CANCELLED);
    EXPECT_EQ(held->GetState(), PACKET_GROUP_STATE_REQUESTED);
}

TEST_F(GroupScheduler, TwentyBusyPeersStopThePass)
{
    for (int32_t k = 0; k < 20; ++k) {
        CZnFtServent_Peer* busy = AddPeer({k, 100 + k % 10});
        PeerGroup(busy, k)->SetState(PACKET_GROUP_STATE_REQUESTED);
    }
    AddPeer({90});
    EXPECT_TRUE(Run().requests.empty());
    passes.erase(passes.begin());
    EXPECT_FALSE(Run().requests.empty());
}

TEST_F(GroupScheduler, GroupsTheMediaServerBringsAreLeftToIt)
{
    active->lastSourceInsertTime = clock.UnixTimeMs() / 1000 - 10;
    active->lastSourceSequence = kFirst + 100;
    AddPeer({94, 95, 119}, 1 << 20);
    AddPeer({94, 95, 119}, 1 << 20);
    // 95 to 130 are the media server's; a group already asked of one peer is not
    // asked of the other.
    EXPECT_EQ(RequestedPositions(Run()), (std::vector<int32_t>{94}));
}

TEST_F(GroupScheduler, TimedOutRequestsAreCancelledWithTheFilesGroup)
{
    CZnFtServent_Peer* peer = AddPeer({10, 11, 12});
    peer->buildNumber = 75;
    PeerGroup(peer, 10)->SetState(PACKET_GROUP_STATE_REQUESTED);
    PeerGroup(peer, 11)->SetState(PACKET_GROUP_STATE_ACCEPTED);
    auto* own10 = AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + 10, PACKET_GROUP_STATE_REQUESTED);
    auto* own11 = AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + 11, PACKET_GROUP_STATE_ACCEPTED);

    clock.Advance(14999);
    EXPECT_EQ(CancelTimedOutRequests(*peer, &fileCaches, clock.TickCount(), -1), 0);
    clock.Advance(1);
    EXPECT_EQ(CancelTimedOutRequests(*peer, &fileCaches, clock.TickCount(), -1), 1);
    EXPECT_EQ(PeerGroup(peer, 10)->GetState(), PACKET_GROUP_STATE_CANCELLED);
    EXPECT_EQ(own10->GetState(), PACKET_GROUP_STATE_CANCELLED);
    EXPECT_EQ(peer->requestCancelled, 1);
    EXPECT_EQ(peer->stats.requestsTimedOut, 1);

    // Block maps keep arriving, but no part of the data does: the accepted one goes too.
    clock.Advance(15000);
    EXPECT_EQ(CancelTimedOutRequests(*peer, &fileCaches, clock.TickCount(), -1), 1);
    EXPECT_EQ(PeerGroup(peer, 11)->GetState(), PACKET_GROUP_STATE_CANCELLED);
    EXPECT_EQ(own11->GetState(), PACKET_GROUP_STATE_CANCELLED);
    EXPECT_EQ(PeerGroup(peer, 12)->GetState(), PACKET_GROUP_STATE_READY);
}

} // namespace

namespace {

// The scheduler looks a peer's groups up at the slots this node lacks when the
// peer offers more groups than that, else walks the peer's groups: both ways,
// a group marked eligible in one pass is not taken in the next when its slot
// has since begun to fill (TRANSFERRING), and a peer that leaves with a request
// out frees its slot for another peer.
struct MarkCase {
    const char* what;
    bool ownHasTheRest; // this node holds every other slot: the peer's groups are looked up
};

class SchedulerPasses : public GroupScheduler, public ::testing::WithParamInterface<MarkCase> {
protected:
    void SetUp() override
    {
        GroupScheduler::SetUp();
        std::vector<int32_t> offered;
        for (int32_t position = 0; position < 120; ++position) {
            const bool lacked = position == 100 || position == 110;
            if (GetParam().ownHasTheRest && !lacked)
                AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + position, PACKET_GROUP_STATE_COMPLETED);
            if (GetParam().ownHasTheRest || lacked)
                offered.push_back(position);
        }
        peer = AddPeer(offered, 1 << 20);
        peer->buildNumber = 75;
    }

    CZnFtServent_Peer* peer = nullptr;
};

TEST_P(SchedulerPasses, AMarkLastsOnePass)
{
    // 100 and 110 are eligible; one request per peer: the newest goes out.
    ASSERT_EQ(RequestedPositions(Run()), std::vector<int32_t>{110});
    // 110 arrives; 100 begins to arrive from elsewhere.
    active->GetPacketGroups()->FindGroup(kFirst + 110)->SetState(PACKET_GROUP_STATE_COMPLETED);
    PeerGroup(peer, 110)->SetState(PACKET_GROUP_STATE_READY);
    AddGroup<CZnFtStreamPacketGroup_Media>(*active, kFirst + 100, PACKET_GROUP_STATE_TRANSFERRING);
    EXPECT_TRUE(Run().requests.empty());
}

TEST_P(SchedulerPasses, RequestsEndWithThePeerOrTheirPlaceInItsWindow)
{
    ASSERT_EQ(RequestedPositions(Run()), std::vector<int32_t>{110});
    // A block map whose window no longer holds 110 drops the running request: the
    // peer has none out and is asked for the other group, and the time-out pass
    // finds nothing of it.
    auto* mirror = static_cast<CZnFtBaseStreamPacketGroupGroup*>(PeerGroup(peer, 100)->GetParent());
    auto* peerCache = static_cast<CZnFtStreamCache_In*>(mirror->GetParent());
    const std::vector<uint32_t> offered{kFirst + 100};
    ApplyBlockList(*peerCache, offered, kFirst + 90, kFirst + 105);
    EXPECT_TRUE(mirror->GetRunningGroups().empty());
    clock.Advance(60000);
    EXPECT_EQ(CancelTimedOutRequests(*peer, &fileCaches, clock.TickCount(), -1), 0);
    // The file's group 110 lost its holder: the pass cancels it and asks for 100.
    EXPECT_EQ(RequestedPositions(Run()), std::vector<int32_t>{100});
    EXPECT_EQ(active->GetPacketGroups()->FindGroup(kFirst + 110)->GetState(), PACKET_GROUP_STATE_CANCELLED);

    // The peer leaves with its request for 100 out: the next pass cancels the
    // file's group, the one after asks another peer for it.
    peers.erase(peers.begin());
    passes.erase(passes.begin());
    AddPeer({100}, 1 << 20);
    EXPECT_TRUE(Run().requests.empty());
    EXPECT_EQ(active->GetPacketGroups()->FindGroup(kFirst + 100)->GetState(), PACKET_GROUP_STATE_CANCELLED);
    EXPECT_EQ(RequestedPositions(Run()), std::vector<int32_t>{100});
}

INSTANTIATE_TEST_SUITE_P(BothWays, SchedulerPasses,
                         ::testing::Values(MarkCase{"walked", false}, MarkCase{"looked up", true}),
                         [](const ::testing::TestParamInfo<MarkCase>& info) {
                             return std::string(info.param.ownHasTheRest ? "LookedUp" : "Walked");
                         });

} // namespace
