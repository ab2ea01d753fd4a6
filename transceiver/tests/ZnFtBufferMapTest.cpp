/*
 * Checks the one-letter-per-group picture of a live stream's buffer and the quality figure derived
 * from it. The fixture builds the object tree that the code walks: the file holds its own cache
 * group with the active cache, and next to it the peers with their caches of the same stream.
 * BuildLiveStreamBufferMap turns this into letters, a held count, a percentage and the longest
 * completed run, and ComputeBufferQualityMulti1000 gives the completed share in thousandths. Time
 * comes from a manual clock, so the age of a state is exact.
 */
#include "transceiver/ZnFtBufferMap.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace {

constexpr int64_t kNowMs = 1'800'000'000'000;
constexpr int64_t kNow = kNowMs / 1000;
constexpr int32_t kFirst = 1000;
const UINT128 kStream(0xABC, 0xDEF);

// The position is an offset from kFirst and not a sequence: position 5 is sequence 1005.
struct Group {
    int32_t position;
    int32_t state;
    int32_t origin = PACKET_GROUP_ORIGIN_SHARE_STREAM;
    int32_t playerSends = 0;
    int64_t secondsAgo = 0; // when it entered its state
};

class BufferMapTest : public ::testing::Test {
protected:
    // The file's active cache spanning `span` groups from kFirst.
    CZnFtStreamCache_In* MakeActive(int32_t span, int32_t age = 0) {
        auto* caches = new CZnFtStreamCacheGroup_LiveStream_In;
        // The cache counts as active because its alias equals this one. A test that calls
        // MakeActive again first clears the file's children, so that there is one such cache group
        // at a time.
        caches->currentStreamAliasId = 3;
        file.AddChild(caches);
        auto* cache = NewCache(span, age);
        cache->aliasId = 3;
        caches->AddChild(cache);
        return cache;
    }

    // The own cache and those of the peers get the same hashId, which makes them caches of one
    // stream.
    CZnFtStreamCache_In* NewCache(int32_t span, int32_t age = 0) {
        auto* cache = new CZnFtStreamCache_In;
        cache->hashId = kStream;
        cache->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
        cache->SetReady();
        cache->age = age;
        cache->firstSequence = kFirst;
        // The span counts both ends, so 30 groups from 1000 end 29 steps further on.
        cache->lastSequence = static_cast<int32_t>(Ring().Advance(kFirst, span - 1));
        return cache;
    }

    // Live sequences wrap at kLiveRingSize and not at 2^32, so positions are turned into sequences
    // by the ring.
    static ZnFtSequenceRing Ring() { return ZnFtSequenceRing{ZnFtSequenceRing::kLiveRingSize}; }

    void AddGroups(CZnFtStreamCache_In* cache, const std::vector<Group>& groups) {
        for (const Group& g : groups) {
            auto* group = new CZnFtStreamPacketGroup_AsfMedia;
            group->SetSequence(static_cast<int32_t>(Ring().Advance(kFirst, g.position)));
            group->origin = g.origin;
            group->playerSendCount = g.playerSends;
            // SetState takes its time from the clock, so the clock is set back for that call and
            // restored right after, before the map is built with kNow.
            clock.SetUnixTimeMs(kNowMs - g.secondsAgo * 1000);
            group->SetState(g.state);
            clock.SetUnixTimeMs(kNowMs);
            cache->GetPacketGroups()->AddChild(group);
        }
    }

    // A peer whose cache of the stream offers ready groups at `positions`.
    void AddPeer(const std::vector<int32_t>& positions) {
        // The container for peers is made on the first call and kept for later ones. Clearing the
        // file's children does not reset the pointer, so AddPeer belongs in tests that leave the
        // file's tree in place.
        if (!peers) {
            auto* groups = new CZnFtBaseServentGroupGroup;
            file.AddChild(groups);
            peers = new CZnFtServentGroup_Peer;
            groups->AddChild(peers);
        }
        auto* peer = new CZnFtServent_ActivePeer;
        peers->AddChild(peer);
        auto* caches = new CZnFtStreamCacheGroup_In;
        peer->AddChild(caches);
        // With 360 groups the peer's window covers the longest map that can be built.
        CZnFtStreamCache_In* cache = NewCache(360);
        caches->AddChild(cache);
        std::vector<Group> groups;
        for (int32_t position : positions)
            groups.push_back({position, PACKET_GROUP_STATE_READY});
        AddGroups(cache, groups);
    }

    // The order of these members matters: they are destroyed in reverse, so the file and its
    // groups go while the manual clock is still installed.
    platform::ManualClock clock{1000, kNowMs};
    platform::ScopedClock scoped{clock};
    CZnFtFile_WmsLiveStream file;
    CZnFtServentGroup_Peer* peers = nullptr;
};

TEST_F(BufferMapTest, BufferedSecondsAreTheLongestRunOfCompletedGroups) {
    struct Case {
        std::vector<int32_t> completed;
        int32_t seconds;
    };
    // One completed group stands for one second, and a gap ends a run: 3, 4, 5, 9, 10 has runs of
    // 3 and 2, so 3 s. Position 119 is the last of a 120-letter map and still counts, although the
    // cache spans only 30 groups.
    const Case cases[] = {
        {{}, 0},
        {{3, 4, 5, 9, 10}, 3},
        {{3, 5, 6, 7}, 3},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12},
        {{119}, 1},
    };
    for (const Case& c : cases) {
        file.DeleteAllChildren();
        CZnFtStreamCache_In* cache = MakeActive(30);
        std::vector<Group> groups;
        for (int32_t position : c.completed)
            groups.push_back({position, PACKET_GROUP_STATE_COMPLETED});
        AddGroups(cache, groups);
        ZnFtBufferMap map;
        ASSERT_TRUE(BuildLiveStreamBufferMap(file, kNow, map));
        EXPECT_EQ(map.bufferedSeconds, c.seconds) << c.completed.size();
        EXPECT_EQ(map.held, static_cast<int32_t>(c.completed.size()));
        // Adding 60, half of 120, rounds to the nearest percent: 1 group is 160 / 120 = 1, and 5
        // groups are 560 / 120 = 4.
        EXPECT_EQ(map.percent, (map.held * 100 + 60) / 120);
    }
}

TEST_F(BufferMapTest, SpansFrom120To360Groups) {
    struct Case {
        int32_t span;
        bool built;
        size_t letters;
    };
    // Short caches are padded to 120 letters, and from there to 360 the map is as long as the
    // span. At 361 nothing is built and the letters stay empty. With no groups here or at peers,
    // each letter is B.
    for (const Case& c : {Case{1, true, 120}, Case{30, true, 120}, Case{200, true, 200}, Case{360, true, 360},
                          Case{361, false, 0}, Case{400, false, 0}}) {
        file.DeleteAllChildren();
        MakeActive(c.span);
        ZnFtBufferMap map;
        EXPECT_EQ(BuildLiveStreamBufferMap(file, kNow, map), c.built) << c.span;
        EXPECT_EQ(map.letters.size(), c.letters) << c.span;
        if (c.built) {
            EXPECT_EQ(map.letters, std::string(c.letters, 'B')) << c.span;
        }
    }
}

TEST_F(BufferMapTest, EachGroupStateHasItsLetter) {
    CZnFtStreamCache_In* cache = MakeActive(30);
    // A group that has been sent to the player gets another letter than one that has not: L
    // becomes M, and G becomes I. Denied and cancelled groups show R and Q only for a while; after
    // 10 s and 6 s they are back to B, like a timed-out group or an empty position.
    AddGroups(cache, {
                         {0, PACKET_GROUP_STATE_INCOMPLETE},
                         {1, PACKET_GROUP_STATE_INCOMPLETE, PACKET_GROUP_ORIGIN_SHARE_STREAM, 1},
                         {2, PACKET_GROUP_STATE_COMPLETED, PACKET_GROUP_ORIGIN_SOURCE_STREAM},
                         {3, PACKET_GROUP_STATE_COMPLETED, PACKET_GROUP_ORIGIN_SHARE_STREAM},
                         {4, PACKET_GROUP_STATE_COMPLETED, PACKET_GROUP_ORIGIN_SOURCE_STREAM, 2},
                         {5, PACKET_GROUP_STATE_REQUESTED},
                         {6, PACKET_GROUP_STATE_ACCEPTED},
                         {7, PACKET_GROUP_STATE_DENIED, PACKET_GROUP_ORIGIN_SHARE_STREAM, 0, 3},
                         {8, PACKET_GROUP_STATE_DENIED, PACKET_GROUP_ORIGIN_SHARE_STREAM, 0, 10},
                         {9, PACKET_GROUP_STATE_CANCELLED, PACKET_GROUP_ORIGIN_SHARE_STREAM, 0, 1},
                         {10, PACKET_GROUP_STATE_CANCELLED, PACKET_GROUP_ORIGIN_SHARE_STREAM, 0, 6},
                         {11, PACKET_GROUP_STATE_TIMEOUT},
                         {200, PACKET_GROUP_STATE_COMPLETED}, // beyond the map
                     });
    ZnFtBufferMap map;
    ASSERT_TRUE(BuildLiveStreamBufferMap(file, kNow, map));
    EXPECT_EQ(map.letters.substr(0, 13), "LMGHIENRBQBBB");
    // Held counts the two incomplete groups and the three completed ones, while the buffered run
    // covers only the completed positions 2, 3 and 4.
    EXPECT_EQ(map.held, 5);
    EXPECT_EQ(map.bufferedSeconds, 3);

    // A stale cache shows its completed groups as old.
    file.DeleteAllChildren();
    // With an age of 301 the completed group changes from H to O, and the incomplete one keeps its
    // L.
    AddGroups(MakeActive(30, 301), {{0, PACKET_GROUP_STATE_COMPLETED}, {1, PACKET_GROUP_STATE_INCOMPLETE}});
    ASSERT_TRUE(BuildLiveStreamBufferMap(file, kNow, map));
    EXPECT_EQ(map.letters.substr(0, 3), "OLB");
}

TEST_F(BufferMapTest, PeersCountAsLettersWhereThisNodeHasNothing) {
    CZnFtStreamCache_In* cache = MakeActive(30);
    AddGroups(cache, {{0, PACKET_GROUP_STATE_COMPLETED}});
    // Position 0 is held here; 1 offered by 1 peer, 2 by 2, 3 by 10, 4 by 12.
    std::map<int32_t, int32_t> offers = {{0, 3}, {1, 1}, {2, 2}, {3, 10}, {4, 12}};
    for (int32_t peer = 0; peer < 12; ++peer) {
        std::vector<int32_t> positions;
        // Peer number n offers the positions whose count is above n, so peer 0 offers all five and
        // peers 10 and 11 only position 4.
        for (const auto& [position, count] : offers)
            if (peer < count)
                positions.push_back(position);
        AddPeer(positions);
    }
    ZnFtBufferMap map;
    ASSERT_TRUE(BuildLiveStreamBufferMap(file, kNow, map));
    EXPECT_EQ(map.letters.substr(0, 6), "HST\\\\B");
    EXPECT_EQ(map.held, 1);
}

TEST_F(BufferMapTest, QualityNeedsARestingFileAndAFreshLongEnoughCache) {
    struct Case {
        int64_t stateSecondsAgo;
        int32_t span;
        int32_t age;
        bool computed;
        uint32_t quality;
    };
    // The first row passes each check, and 25 of 100 groups give 250 thousandths. The others
    // change one value each, and a refusal has to leave the quality at 0.
    const Case cases[] = {
        {120, 100, 0, true, 250},  // 25 of 100 groups completed
        {119, 100, 0, false, 0},   // state changed too recently
        {120, 59, 0, false, 0},    // too short
        {120, 100, 301, false, 0}, // stale
        {120, 361, 0, false, 0},   // too long
    };
    for (const Case& c : cases) {
        file.DeleteAllChildren();
        file.stateTime = kNow - c.stateSecondsAgo;
        CZnFtStreamCache_In* cache = MakeActive(c.span, c.age);
        std::vector<Group> groups;
        // Using every second position keeps the longest run at one group, so 250 can only come
        // from counting completed groups.
        for (int32_t position = 0; position < 25; ++position)
            groups.push_back({position * 2, PACKET_GROUP_STATE_COMPLETED});
        AddGroups(cache, groups);
        uint32_t quality = 0;
        EXPECT_EQ(ComputeBufferQualityMulti1000(file, kNow, quality), c.computed) << c.span;
        EXPECT_EQ(quality, c.quality) << c.span;
    }
}

} // namespace
