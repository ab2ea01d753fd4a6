#include "transceiver/ZnFtActiveStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AsfTestFiles.h"
#include "core/ZnByteBuffer.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

constexpr int64_t kNow = 1'700'000'000;

ZnByteBuffer Header(uint8_t variant = 0) { return asftest::VlcHeader(variant); }

CZnFtStreamCache_In* Announce(CZnFtStreamCacheGroup_In& peer, const UINT128& hash, int32_t alias, int32_t age)
{
    auto* cache = static_cast<CZnFtStreamCache_In*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &peer));
    cache->hashId = hash;
    cache->aliasId = alias;
    cache->age = age;
    return cache;
}

const UINT128 kOldHash(0, 1);
const UINT128 kNewHash(0, 2);

// A peer that lists an old (alias 1) and a new (alias 2) live broadcast and names
// `named` of them as its own (0: neither), with its offers; as a media server
// (`media`) it offers the new one only.
void AddOfferingPeer(std::vector<std::unique_ptr<CZnFtStreamCacheGroup_In>>& peers,
                     std::vector<ZnFtStreamOffer>& offers, int32_t named, bool media = false)
{
    peers.push_back(std::make_unique<CZnFtStreamCacheGroup_In>());
    CZnFtStreamCache_In* oldCache = Announce(*peers.back(), kOldHash, 1, 9);
    CZnFtStreamCache_In* newCache = Announce(*peers.back(), kNewHash, 2, 1);
    oldCache->isBroadcast = newCache->isBroadcast = 1;
    peers.back()->announcedCurrentAliasId = named;
    if (!media)
        offers.push_back({nullptr, oldCache, false});
    offers.push_back({nullptr, newCache, media});
}

// The offers of `onOld` and `onNew` peers naming each stream as their own and of
// `unnamed` peers naming neither.
std::vector<ZnFtStreamOffer> OffersOf(std::vector<std::unique_ptr<CZnFtStreamCacheGroup_In>>& peers, int32_t onOld,
                                      int32_t onNew, int32_t unnamed)
{
    std::vector<ZnFtStreamOffer> offers;
    for (int32_t i = 0; i < onOld; ++i)
        AddOfferingPeer(peers, offers, 1);
    for (int32_t i = 0; i < onNew; ++i)
        AddOfferingPeer(peers, offers, 2);
    for (int32_t i = 0; i < unnamed; ++i)
        AddOfferingPeer(peers, offers, 0);
    return offers;
}

TEST(ActiveStream, HeadersAreFiledByTheirHash)
{
    CZnFtStreamCacheGroup_LiveStream_In caches;
    CZnFtStreamCache_In* first = FileStreamHeader(caches, Header(), nullptr, kNow);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->aliasId, 1);
    EXPECT_NE(first->GetStreamHeader(), nullptr);
    EXPECT_EQ(caches.changeTime, kNow);
    EXPECT_EQ(FileStreamHeader(caches, Header(), nullptr, kNow + 1), first);
    CZnFtStreamCache_In* second = FileStreamHeader(caches, Header(1), nullptr, kNow);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->aliasId, 2);
    EXPECT_FALSE(UINT128::IsEqual(first->hashId, second->hashId));

    ZnByteBuffer garbage;
    garbage.WriteUInt32(0x12345678);
    EXPECT_EQ(FileStreamHeader(caches, garbage, nullptr, kNow), nullptr);
    EXPECT_EQ(caches.GetCount(), 2);
}

TEST(ActiveStream, APeerMayOnlyBringAStreamItAnnounced)
{
    CZnFtStreamCacheGroup_LiveStream_In probe;
    const UINT128 hash = FileStreamHeader(probe, Header(2), nullptr, kNow)->hashId;

    CZnFtStreamCacheGroup_LiveStream_In caches;
    CZnFtStreamCacheGroup_In peer;
    Announce(peer, UINT128(9, 9), 4, 3);
    EXPECT_EQ(FileStreamHeader(caches, Header(2), &peer, kNow), nullptr);
    Announce(peer, hash, 5, 17);
    CZnFtStreamCache_In* cache = FileStreamHeader(caches, Header(2), &peer, kNow);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->age, 17);
}

TEST(ActiveStream, AliasIdsSkipZero)
{
    CZnFtStreamCacheGroup_LiveStream_In caches;
    caches.lastStreamAliasId = -1;
    EXPECT_EQ(TakeNextStreamAliasId(caches), 1);
    EXPECT_EQ(TakeNextStreamAliasId(caches), 2);
}

TEST(ActiveStream, CacheListsAnnounceAndMirror)
{
    CZnFtStreamCacheGroup_LiveStream_In caches;
    CZnFtStreamCache_In* a = FileStreamHeader(caches, Header(), nullptr, kNow);
    CZnFtStreamCache_In* b = FileStreamHeader(caches, Header(1), nullptr, kNow);
    caches.currentStreamAliasId = a->aliasId;
    a->age = 10;
    b->age = 20;
    ZnByteBuffer list;
    BuildStreamCacheList(caches, list);
    std::vector<ZnFtStreamCacheListEntry> entries;
    ASSERT_TRUE(ReadStreamCacheList(list, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].aliasId, a->aliasId);
    EXPECT_EQ(entries[1].aliasId, b->aliasId);

    CZnFtStreamCacheGroup_In peer;
    ApplyStreamCacheList(peer, entries);
    ASSERT_EQ(peer.GetCount(), 2);
    EXPECT_EQ(static_cast<CZnFtStreamCache_In*>(peer.GetFirstChild())->age, kAnnouncedCacheAge);

    // A stale stream is not announced; the mirror drops what is no longer listed.
    b->age = 300;
    list.Clear();
    BuildStreamCacheList(caches, list);
    ASSERT_TRUE(ReadStreamCacheList(list, entries));
    ASSERT_EQ(entries.size(), 1u);
    ApplyStreamCacheList(peer, entries);
    EXPECT_EQ(peer.GetCount(), 1);
    ApplyStreamCacheList(peer, {});
    EXPECT_EQ(peer.GetCount(), 0);
}

// After the source looped, the stream before stays listed next to the new one, so
// that peers that follow later can still fetch what they lack of it.
TEST(ActiveStream, CacheListKeepsThePreviousStreamAfterASwitch)
{
    CZnFtStreamCacheGroup_LiveStream_In caches;
    CZnFtStreamCache_In* old = FileStreamHeader(caches, Header(), nullptr, kNow);
    CZnFtStreamCache_In* fresh = FileStreamHeader(caches, Header(1), nullptr, kNow);
    caches.currentStreamAliasId = old->aliasId;
    ASSERT_TRUE(FollowSourceStream(caches, *fresh));
    ZnByteBuffer list;
    BuildStreamCacheList(caches, list);
    std::vector<ZnFtStreamCacheListEntry> entries;
    ASSERT_TRUE(ReadStreamCacheList(list, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].aliasId, fresh->aliasId);
    EXPECT_EQ(entries[1].aliasId, old->aliasId);

    // Once stale it goes.
    old->age = 300;
    list.Clear();
    BuildStreamCacheList(caches, list);
    ASSERT_TRUE(ReadStreamCacheList(list, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].aliasId, fresh->aliasId);
}

TEST(ActiveStream, ChoiceTakesTheYoungestLiveBroadcast)
{
    CZnFtStreamCacheGroup_In group;
    CZnFtStreamCache_In* archive = Announce(group, UINT128(0, 1), 1, 1);
    archive->isArchive = 1;
    archive->isBroadcast = 1;
    CZnFtStreamCache_In* live = Announce(group, UINT128(0, 2), 2, 50);
    live->isBroadcast = 1;
    CZnFtStreamCache_In* liveYounger = Announce(group, UINT128(0, 3), 3, 40);
    liveYounger->isBroadcast = 1;
    CZnFtStreamCache_In* liveSameAge = Announce(group, UINT128(0, 4), 4, 40);
    liveSameAge->isBroadcast = 1;
    std::vector<ZnFtStreamOffer> offers = {{nullptr, archive}, {nullptr, live}, {nullptr, liveYounger}, {nullptr, liveSameAge}};
    EXPECT_EQ(ChooseStreamOffer(offers)->cache, liveYounger);
    offers = {{nullptr, archive}};
    EXPECT_EQ(ChooseStreamOffer(offers)->cache, archive);
    EXPECT_EQ(ChooseStreamOffer({}), nullptr);
}

// A node that joins just after its source looped: three peers still play the old
// stream (they name it first in their cache lists and offer the new one after it),
// one moved on. A joiner takes the stream most of its peers play and follows
// with them; without a majority, with a media server among its offers, or once it
// has a stream of its own, it goes by age as before.
TEST(ActiveStream, AJoinerTakesTheStreamMostOfItsPeersPlay)
{
    struct Case {
        const char* what;
        int32_t onOld, onNew; // peers that name each stream as their own
        bool joining, mediaServer;
        bool takesOld;
    };
    const Case cases[] = {
        {"most peers still play the old stream", 3, 1, true, false, true},
        {"as many on each", 2, 2, true, false, false},
        {"most moved on", 1, 3, true, false, false},
        {"no peer named its own yet", 0, 0, true, false, false},
        {"a media server offers the new one", 3, 1, true, true, false},
        {"a node that has a stream", 3, 1, false, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<CZnFtStreamCacheGroup_In>> peers;
        std::vector<ZnFtStreamOffer> offers = OffersOf(peers, c.onOld, c.onNew, c.onOld + c.onNew == 0 ? 1 : 0);
        if (c.mediaServer)
            AddOfferingPeer(peers, offers, 2, true);
        const ZnFtStreamOffer* chosen = ChooseStreamOffer(offers, c.joining);
        ASSERT_NE(chosen, nullptr) << c.what;
        EXPECT_TRUE(UINT128::IsEqual(chosen->cache->hashId, c.takesOld ? kOldHash : kNewHash)) << c.what;
    }
}

// A joiner waits, while it settles, for the block maps of peers that listed
// streams, unless three or more peers already name the same stream as their own
// and none names another.
TEST(ActiveStream, AJoinerWaitsForBlockMapsUnlessItsPeersAgree)
{
    struct Case {
        const char* what;
        int32_t onOld, onNew, unnamed; // peers naming each stream as their own, peers naming none
        bool chooses;
    };
    const Case cases[] = {
        {"three agree", 3, 0, 0, true},
        {"three agree, one names none", 3, 0, 1, true},
        {"two agree", 2, 0, 1, false},
        {"three and one disagree", 3, 1, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<CZnFtStreamCacheGroup_In>> peers;
        std::vector<ZnFtStreamOffer> offers = OffersOf(peers, c.onOld, c.onNew, c.unnamed);
        EXPECT_EQ(OffersAgree(offers), c.chooses) << c.what;
        CZnFtStreamCacheGroup_LiveStream_In caches;
        const ZnFtActiveStreamPass pass = RunActiveStreamChoice(
            caches, offers, kNow, [](const ZnFtStreamOffer*) { return false; }, [] { return true; });
        EXPECT_EQ(pass.stepped, c.chooses) << c.what;
    }
}

class StreamSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        current = FileStreamHeader(caches, Header(), nullptr, kNow - 100);
        other = FileStreamHeader(caches, Header(1), nullptr, kNow - 100);
        caches.currentStreamAliasId = current->aliasId;
        current->age = 5;
        peerCaches = static_cast<CZnFtStreamCacheGroup_In*>(
            CZnContainerObject::CreateChild(CZnFtStreamCacheGroup_In::GetThisClass(), false, &peer));
        offered = Announce(*peerCaches, other->hashId, 77, 0);
        offered->isBroadcast = 1;
        offers = {{&peer, offered, false}};
    }

    CZnFtStreamCacheGroup_LiveStream_In caches;
    CZnFtStreamCache_In* current = nullptr;
    CZnFtStreamCache_In* other = nullptr;
    CZnFtServent_Peer peer;
    CZnFtStreamCacheGroup_In* peerCaches = nullptr;
    CZnFtStreamCache_In* offered = nullptr;
    std::vector<ZnFtStreamOffer> offers;
};

// A neighbour's stream claiming to be the youngest does not replace the one a
// media server feeds, nor one that peers' data still feeds.
TEST_F(StreamSwitch, AFedStreamStays)
{
    struct Case { const char* what; int64_t sourceAgo, receivedAgo, requestedAgo; bool switches; };
    const Case cases[] = {
        {"fed by the media server", 1, -1, -1, false},
        {"fed by peers", -1, 10, -1, false},
        {"asked of peers recently", -1, -1, 10, false},
        {"quiet for 30 s", -1, 30, 30, true},
        {"never fed", -1, -1, -1, true},
    };
    for (const Case& c : cases) {
        caches.currentStreamAliasId = current->aliasId;
        caches.previousStreamAliasId = 0;
        current->lastSourceInsertTime = c.sourceAgo >= 0 ? kNow - c.sourceAgo : 0;
        current->lastReceivedTime = c.receivedAgo >= 0 ? kNow - c.receivedAgo : 0;
        current->lastRequestTime = c.requestedAgo >= 0 ? kNow - c.requestedAgo : 0;
        EXPECT_EQ(IsCurrentStreamHeld(caches, &offers[0], kNow), c.sourceAgo >= 0 || (c.receivedAgo >= 0 && c.receivedAgo < 30))
            << c.what;
        const ZnFtActiveStreamStep step = TryStreamOffer(caches, offers, offers[0], kNow);
        EXPECT_EQ(step.result, c.switches ? 1 : 0) << c.what;
        EXPECT_EQ(caches.currentStreamAliasId, c.switches ? other->aliasId : current->aliasId) << c.what;
        if (c.switches) {
            EXPECT_EQ(caches.previousStreamAliasId, current->aliasId) << c.what;
            EXPECT_EQ(other->age, 0) << c.what;
        }
    }
}

// A file that took a stream whose players have had nothing of it yet, and that
// never switched, still goes where its peers are: fed or not, its current stream
// gives way at once to the stream more of its peers name as their own, and is not
// kept as the one before. Once a player had a group of it, after a switch, or when
// no more peers name the other stream, it stays while fed.
TEST_F(StreamSwitch, AJoinerGoesWhereItsPeersAreUntilItsPlayerHadAGroup)
{
    struct Case { const char* what; bool played, switchedBefore, named; bool switches; };
    const Case cases[] = {
        {"nothing played yet", false, false, true, true},
        {"no peer names the other stream its own", false, false, false, false},
        {"a player had a group", true, false, true, false},
        {"the file switched streams before", false, true, true, false},
    };
    for (const Case& c : cases) {
        peerCaches->announcedCurrentAliasId = c.named ? offered->aliasId : 0;
        caches.currentStreamAliasId = current->aliasId;
        caches.previousStreamAliasId = c.switchedBefore ? other->aliasId : 0;
        current->lastReceivedTime = kNow - 1;
        current->GetPacketGroups()->DeleteAllChildren();
        auto* group = new CZnFtStreamPacketGroup_Media;
        group->SetSequence(1);
        group->SetState(PACKET_GROUP_STATE_COMPLETED);
        group->playerSendCount = c.played ? 1 : 0;
        current->GetPacketGroups()->AddChild(group);
        EXPECT_EQ(IsJoiningStream(caches), !c.played && !c.switchedBefore) << c.what;
        const bool regroups = RegroupsElsewhere(caches, offers, &offers[0]);
        EXPECT_EQ(regroups, c.switches) << c.what;
        EXPECT_EQ(IsCurrentStreamHeld(caches, &offers[0], kNow, regroups), !c.switches) << c.what;
        if (!c.switches)
            continue;
        EXPECT_EQ(TryStreamOffer(caches, offers, offers[0], kNow, regroups).result, 1) << c.what;
        EXPECT_EQ(caches.currentStreamAliasId, other->aliasId) << c.what;
        EXPECT_EQ(caches.previousStreamAliasId, 0) << c.what;
    }
    caches.currentStreamAliasId = 0;
    EXPECT_TRUE(IsJoiningStream(caches));
}

// When the source loops or restarts, the stream after it is a younger live
// broadcast while the age of the current one shows that its origin sends nothing
// new: five quiet seconds let it go.
TEST_F(StreamSwitch, AnEndedStreamGivesWayToTheStreamAfterItWithinSeconds)
{
    struct Case { const char* what; int32_t currentAge, offeredAge; int64_t quietFor; bool broadcast, switches; };
    const Case cases[] = {
        {"ended, quiet for 5 s", 12, 1, 5, true, true},
        {"ended, quiet for 4 s", 12, 1, 4, true, false},
        {"origin still feeding it (age 7)", 7, 1, 5, true, false},
        {"offer not younger", 12, 12, 5, true, false},
        {"offer not a broadcast", 12, 1, 5, false, false},
    };
    for (const Case& c : cases) {
        caches.currentStreamAliasId = current->aliasId;
        caches.previousStreamAliasId = 0;
        current->age = c.currentAge;
        offered->age = c.offeredAge;
        offered->isBroadcast = c.broadcast ? 1 : 0;
        current->lastSourceInsertTime = 0;
        current->lastReceivedTime = kNow - c.quietFor;
        current->lastRequestTime = kNow - c.quietFor;
        EXPECT_EQ(IsCurrentStreamHeld(caches, &offers[0], kNow), !c.switches) << c.what;
        EXPECT_EQ(TryStreamOffer(caches, offers, offers[0], kNow).result, c.switches ? 1 : 0) << c.what;
        EXPECT_EQ(caches.currentStreamAliasId, c.switches ? other->aliasId : current->aliasId) << c.what;
        EXPECT_EQ(caches.previousStreamAliasId, c.switches ? current->aliasId : 0) << c.what;
    }
}

// A media server's new header moves the file to its stream at once; the stream
// before stays as the previous one. The first header, or the same one again,
// changes nothing.
TEST_F(StreamSwitch, ANewHeaderFromTheMediaServerIsFollowedAtOnce)
{
    current->lastSourceInsertTime = kNow;
    EXPECT_FALSE(FollowSourceStream(caches, *current));
    EXPECT_TRUE(FollowSourceStream(caches, *other));
    EXPECT_EQ(caches.currentStreamAliasId, other->aliasId);
    EXPECT_EQ(caches.previousStreamAliasId, current->aliasId);

    CZnFtStreamCacheGroup_LiveStream_In fresh;
    CZnFtStreamCache_In* first = FileStreamHeader(fresh, Header(), nullptr, kNow);
    EXPECT_FALSE(FollowSourceStream(fresh, *first));
    EXPECT_EQ(fresh.currentStreamAliasId, 0);
}

// When the source behind the swarm loops, the peers that fed the current stream
// move on first: their cache lists name the new stream as theirs and the current
// one after it. A watcher that has the end of its stream follows them at once,
// however fresh its own stream still looks (one that has had no data yet follows
// the peers that offer its stream); an offer from a peer that did not feed it, or
// from one feeder of several, does not move it.
TEST_F(StreamSwitch, AWatcherFollowsThePeersThatFedItAtOnce)
{
    CZnFtServent_Peer second;
    auto* secondCaches = static_cast<CZnFtStreamCacheGroup_In*>(
        CZnContainerObject::CreateChild(CZnFtStreamCacheGroup_In::GetThisClass(), false, &second));
    CZnFtStreamCache_In* firstOld = Announce(*peerCaches, current->hashId, 76, 3);
    CZnFtStreamCache_In* secondOld = Announce(*secondCaches, current->hashId, 90, 3);
    CZnFtStreamCache_In* secondNew = Announce(*secondCaches, other->hashId, 91, 1);
    secondNew->isBroadcast = 1;
    struct Case {
        const char* what;
        bool firstFed, firstMoved, secondFed, secondMoved, broadcast;
        bool switches;
    };
    const Case cases[] = {
        {"its one feeder moved", true, true, false, false, true, true},
        {"both feeders moved", true, true, true, true, true, true},
        {"one of two feeders moved", true, true, true, false, true, false},
        {"a peer that did not feed it moved", false, true, true, false, true, false},
        {"a lone offer from a peer that did not feed it", false, true, false, false, true, false},
        {"no data yet, both peers that offer it moved", false, true, false, true, true, true},
        {"the feeder still plays the current stream", true, false, false, false, true, false},
        {"the new stream is no live broadcast", true, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        caches.currentStreamAliasId = current->aliasId;
        caches.previousStreamAliasId = 0;
        current->age = 2;
        current->lastReceivedTime = kNow;
        current->lastRequestTime = kNow;
        offered->isBroadcast = c.broadcast ? 1 : 0;
        peer.lastBlockDataTime = c.firstFed ? kNow - 3 : 0;
        second.lastBlockDataTime = c.secondFed ? kNow - 3 : 0;
        peerCaches->announcedCurrentAliasId = c.firstMoved ? offered->aliasId : firstOld->aliasId;
        secondCaches->announcedCurrentAliasId = c.secondMoved ? secondNew->aliasId : secondOld->aliasId;
        std::vector<ZnFtStreamOffer> all = {
            {&peer, firstOld, false}, {&peer, offered, false}, {&second, secondOld, false}, {&second, secondNew, false}};
        const ZnFtStreamOffer* followed = MarkSourceSwitch(caches, all, kNow);
        ASSERT_EQ(followed != nullptr, c.switches) << c.what;
        const ZnFtStreamOffer& chosen = followed ? *followed : *ChooseStreamOffer(all);
        EXPECT_EQ(IsCurrentStreamHeld(caches, &chosen, kNow), !c.switches) << c.what;
        EXPECT_EQ(TryStreamOffer(caches, all, chosen, kNow).result, c.switches ? 1 : 0) << c.what;
        EXPECT_EQ(caches.currentStreamAliasId, c.switches ? other->aliasId : current->aliasId) << c.what;
        EXPECT_EQ(caches.previousStreamAliasId, c.switches ? current->aliasId : 0) << c.what;
    }
}

// The file's players have yet to play the end of its stream: it follows its peers
// once it has every group of the stream's last seconds that they offer. A file
// whose players had none of the stream has nothing to finish and follows at once.
class StreamEnd : public StreamSwitch, public ::testing::WithParamInterface<bool> {};

TEST_P(StreamEnd, AWatcherFetchesTheEndOfItsStreamBeforeItFollows)
{
    const bool playing = GetParam();
    CZnFtStreamCache_In* old = Announce(*peerCaches, current->hashId, 76, 3);
    peerCaches->announcedCurrentAliasId = offered->aliasId;
    peer.lastBlockDataTime = kNow;
    current->lastReceivedTime = kNow;
    current->SetReady();
    current->firstSequence = current->firstActiveSequence = 100;
    current->lastSequence = 160;
    const auto add = [](CZnFtStreamCache_In& cache, int32_t sequence, int32_t state) {
        auto* group = new CZnFtStreamPacketGroup_In;
        group->SetSequence(sequence);
        group->SetState(state);
        cache.GetPacketGroups()->AddChild(group);
        return group;
    };
    add(*old, 120, PACKET_GROUP_STATE_READY); // 40 s before the end: not waited for
    CZnFtBaseStreamPacketGroup* last = add(*old, 159, PACKET_GROUP_STATE_READY);
    std::vector<ZnFtStreamOffer> all = {{&peer, old, false}, {&peer, offered, false}};
    const ZnFtStreamOffer* followed = MarkSourceSwitch(caches, all, kNow);
    ASSERT_NE(followed, nullptr);
    if (!playing) {
        EXPECT_EQ(TryStreamOffer(caches, all, *followed, kNow).result, 1) << "no player had any of it";
        EXPECT_EQ(caches.currentStreamAliasId, other->aliasId);
        return;
    }
    auto* played = new CZnFtStreamPacketGroup_Media;
    played->SetSequence(150);
    played->SetState(PACKET_GROUP_STATE_COMPLETED);
    played->playerSendCount = 1;
    current->GetPacketGroups()->AddChild(played);
    EXPECT_EQ(TryStreamOffer(caches, all, *followed, kNow).result, 0) << "offered, not had";
    CZnFtBaseStreamPacketGroup* mine = add(*current, 159, PACKET_GROUP_STATE_REQUESTED);
    last->SetState(PACKET_GROUP_STATE_REQUESTED);
    EXPECT_EQ(TryStreamOffer(caches, all, *followed, kNow).result, 0) << "asked for";
    mine->SetState(PACKET_GROUP_STATE_COMPLETED);
    last->SetState(PACKET_GROUP_STATE_COMPLETED);
    EXPECT_EQ(TryStreamOffer(caches, all, *followed, kNow).result, 1) << "had";
    EXPECT_EQ(caches.currentStreamAliasId, other->aliasId);
    EXPECT_EQ(caches.previousStreamAliasId, current->aliasId);
}

INSTANTIATE_TEST_SUITE_P(PlayedOrNot, StreamEnd, ::testing::Bool());

// A media server's stream does not give way to the stream its peers moved to
// while the server still feeds it.
TEST_F(StreamSwitch, AStreamTheMediaServerFeedsIsNotLeftForThePeers)
{
    CZnFtStreamCache_In* old = Announce(*peerCaches, current->hashId, 76, 3);
    peerCaches->announcedCurrentAliasId = offered->aliasId;
    peer.lastBlockDataTime = kNow;
    current->lastSourceInsertTime = kNow - 1;
    std::vector<ZnFtStreamOffer> all = {{&peer, old, false}, {&peer, offered, false}};
    const ZnFtStreamOffer* followed = MarkSourceSwitch(caches, all, kNow);
    ASSERT_NE(followed, nullptr);
    EXPECT_EQ(TryStreamOffer(caches, all, *followed, kNow).result, 0);
    EXPECT_EQ(caches.currentStreamAliasId, current->aliasId);
}

TEST_F(StreamSwitch, AStaleStreamGivesWay)
{
    current->age = 301;
    current->lastSourceInsertTime = kNow;
    EXPECT_EQ(TryStreamOffer(caches, offers, offers[0], kNow).result, 1);
    EXPECT_EQ(caches.currentStreamAliasId, other->aliasId);
}

TEST_F(StreamSwitch, AMissingHeaderIsAskedOfTheLeastAskedPeer)
{
    CZnFtServent_Peer second;
    auto* secondCaches = static_cast<CZnFtStreamCacheGroup_In*>(
        CZnContainerObject::CreateChild(CZnFtStreamCacheGroup_In::GetThisClass(), false, &second));
    CZnFtStreamCache_In* unknownA = Announce(*peerCaches, UINT128(5, 5), 78, 0);
    CZnFtStreamCache_In* unknownB = Announce(*secondCaches, UINT128(5, 5), 90, 0);
    unknownA->requestedTimes = 2;
    offers = {{&peer, unknownA, false}, {&second, unknownB, false}};
    ZnFtActiveStreamStep step = TryStreamOffer(caches, offers, offers[0], kNow);
    EXPECT_EQ(step.result, 1);
    EXPECT_EQ(step.headerFrom, &second);
    EXPECT_EQ(step.peerAliasId, 90);
    EXPECT_EQ(unknownB->requestedTimes, 1);
    step = TryStreamOffer(caches, offers, offers[0], kNow);
    EXPECT_EQ(step.headerFrom, &second);
    step = TryStreamOffer(caches, offers, offers[0], kNow);
    EXPECT_EQ(step.headerFrom, &peer); // 2 each: the first found
    EXPECT_EQ(caches.currentStreamAliasId, current->aliasId);
}

} // namespace

namespace {

TEST(ActiveStream, SameCacheListIsNotSentTwice)
{
    ZnByteBuffer last;
    ZnByteBuffer list;
    AppendStreamCacheListEntry(list, {UINT128(1, 1), 1, 2});
    EXPECT_TRUE(TakeChangedCacheList(last, list));
    EXPECT_FALSE(TakeChangedCacheList(last, list));
    ZnByteBuffer empty;
    EXPECT_TRUE(TakeChangedCacheList(last, empty));
}

// With no current stream and a header request pending for 14 s on a connection
// still streaming, the choice waits; at 15 s it looks for a candidate again.
TEST(ActiveStream, PendingHeaderRequestsAreWaitedForFifteenSeconds)
{
    CZnFtStreamCacheGroup_LiveStream_In caches;
    caches.headerRequestCacheIndex = 11;
    caches.headerRequestConnectionIndex = 12;
    caches.headerRequestTime = kNow;
    EXPECT_TRUE(WaitForPendingHeader(caches, true, kNow + 14));
    EXPECT_FALSE(WaitForPendingHeader(caches, true, kNow + 15));
    EXPECT_EQ(caches.headerRequestCacheIndex, 0);
    EXPECT_EQ(caches.headerRequestConnectionIndex, 0);
    caches.headerRequestCacheIndex = 11;
    EXPECT_FALSE(WaitForPendingHeader(caches, true, kNow + 1)); // half a request is none
    caches.headerRequestCacheIndex = 11;
    caches.headerRequestConnectionIndex = 12;
    EXPECT_FALSE(WaitForPendingHeader(caches, false, kNow + 1));
}

} // namespace
