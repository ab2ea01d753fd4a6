// The swarm-keeping checks of the live-stream tick, on a transceiver object whose
// thread is not started.
#include <gtest/gtest.h>

#include "AsfTestFiles.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtActiveStream.h"
#include "transceiver/ZnFtBaseMessage.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtGroupPayload.h"
#include "transceiver/ZnFtGroupServer.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

// A transceiver that keeps what it would send instead of sending it.
class RecordingTransceiver : public CZnFileTransceiverThread {
public:
    struct Sent {
        const CZnMasterConnection* connection;
        CZnParamMessage message;
    };
    bool SendParamMessage(CZnMasterConnection* connection, const CZnParamMessage& message, bool flag1,
                          bool flag2) override
    {
        // A header request goes out at once; everything else may wait for more.
        const bool atOnce = GetP2pMessageType(message) == P2P_STREAM_HEADER_REQUEST;
        EXPECT_FALSE(flag1);
        EXPECT_EQ(flag2, !atOnce);
        sent.push_back({connection, message});
        return true;
    }
    std::vector<Sent> sent;
};

template <class T>
T* Create(CZnContainerObject& parent)
{
    return static_cast<T*>(CZnContainerObject::CreateChild(T::GetThisClass(), false, &parent));
}

class SwarmTick : public ::testing::Test {
protected:
    SwarmTick() : clock(1000, 1'700'000'000'000), scoped(clock) {}

    void SetUp() override
    {
        own = Create<CZnFtStreamCache_In>(*Create<CZnFtStreamCacheGroup_LiveStream_In>(file));
        auto* servents = Create<CZnFtBaseServentGroupGroup>(file);
        peer = Create<CZnFtServent_ActivePeer>(*Create<CZnFtServentGroup_Peer>(*servents));
        mirror = Create<CZnFtStreamCache_In>(*Create<CZnFtStreamCacheGroup_In>(*peer));
        fileMessage = Create<CZnFtParamMessage>(*Create<CZnFtBaseMessageGroup>(file));
        fileMessage->messageTtl = 12;
        peerMessage = Create<CZnFtBaseMessage>(*Create<CZnFtBaseMessageGroup>(*peer));
        peerMessage->messageTtl = 4;
    }

    platform::ManualClock clock;
    platform::ScopedClock scoped;
    RecordingTransceiver thread;
    CZnFtFile_WmsLiveStream file;
    CZnFtStreamCache_In* own = nullptr;
    CZnFtServent_Peer* peer = nullptr;
    CZnFtStreamCache_In* mirror = nullptr;
    CZnFtParamMessage* fileMessage = nullptr;
    CZnFtBaseMessage* peerMessage = nullptr;
};

TEST_F(SwarmTick, EveryTickAgesTheCachesOfFileAndPeers)
{
    own->age = 3;
    mirror->age = 600;
    EXPECT_EQ(thread.RunLiveStream_CheckTime(&file), 1);
    EXPECT_EQ(own->age, 4);
    EXPECT_EQ(mirror->age, 601);
}

TEST_F(SwarmTick, MessagesAgeEveryFiveSecondsOfTheSlowPass)
{
    EXPECT_EQ(thread.RunLiveStream_CheckIterateMessage(&file), 0); // not the slow pass
    file.slowPass = 1;
    EXPECT_EQ(thread.RunLiveStream_CheckIterateMessage(&file), 1); // the first run only stamps
    EXPECT_EQ(fileMessage->messageTtl, 12);
    clock.Advance(4000);
    thread.RunLiveStream_CheckIterateMessage(&file);
    EXPECT_EQ(fileMessage->messageTtl, 12);
    clock.Advance(1000);
    thread.RunLiveStream_CheckIterateMessage(&file);
    EXPECT_EQ(fileMessage->messageTtl, 7);
    auto* peerMessages = static_cast<CZnFtBaseMessageGroup*>(peer->FindFirstChild(CZnFtBaseMessageGroup::GetThisClass(), true));
    ASSERT_NE(peerMessages, nullptr);
    EXPECT_TRUE(peerMessages->IsEmpty()); // its TTL of 4 ran out
    EXPECT_EQ(file.messageIteration.count, 2);
}

// A peer whose connection streams, offering the file's stream.
class SwarmTickWithPeer : public SwarmTick {
protected:
    void SetUp() override
    {
        SwarmTick::SetUp();
        auto* caches = static_cast<CZnFtStreamCacheGroup_LiveStream_In*>(own->GetParent());
        own->hashId = UINT128(1, 2);
        own->aliasId = 1;
        own->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
        caches->currentStreamAliasId = 1;
        peer->state = SERVENT_STATE_TRANSMIT_PROCESSING;
        connection = StreamingConnectionOf(*peer);
        mirror->hashId = own->hashId;
        mirror->aliasId = 40;
        mirror->age = 10;
        mirror->SetReady();
        mirror->firstSequence = 1000;
        mirror->lastSequence = 1100;
        for (int32_t s = 1000; s <= 1100; ++s)
            Add<CZnFtStreamPacketGroup_In>(*mirror, s, PACKET_GROUP_STATE_READY);
    }

    template <class T>
    T* Add(CZnFtBaseStreamCache& cache, int32_t sequence, int32_t state)
    {
        auto* group = new T;
        group->SetSequence(sequence);
        group->SetState(state);
        cache.GetPacketGroups()->AddChild(group);
        return group;
    }

    CZnFtBaseStreamPacketGroup* Mirrored(int32_t sequence) { return mirror->GetPacketGroups()->FindGroup(sequence); }

    static CZnFtConnection_ShareStream* StreamingConnectionOf(CZnFtServent_Peer& servent)
    {
        auto* streaming = Create<CZnFtConnection_ShareStream>(*Create<CZnFtBaseConnectionGroup>(servent));
        streaming->SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
        streaming->SetTransferPhase(TRANSFER_PHASE_STREAMING);
        streaming->SetStreamingStep(STREAMING_STEP_STREAMING);
        return streaming;
    }

    // One more peer in state 8 with a streaming connection: the group that mirrors
    // its streams (empty).
    CZnFtStreamCacheGroup_In* AddStreamingPeer()
    {
        auto* other = Create<CZnFtServent_ActivePeer>(*static_cast<CZnContainerObject*>(peer->GetParent()));
        other->state = SERVENT_STATE_TRANSMIT_PROCESSING;
        StreamingConnectionOf(*other);
        return Create<CZnFtStreamCacheGroup_In>(*other);
    }

    CZnFtConnection_ShareStream* connection = nullptr;
};

TEST_F(SwarmTickWithPeer, TheActiveCacheTakesTheNeighboursWindow)
{
    EXPECT_EQ(thread.RunLiveStream_CheckAdjustCache(&file), 1);
    EXPECT_TRUE(own->IsReady());
    EXPECT_EQ(own->firstSequence, 1000);
    EXPECT_EQ(own->lastSequence, 1100);
    EXPECT_EQ(own->firstActiveSequence, 1085);
    EXPECT_EQ(own->age, 11);
    // Within the same millisecond nothing happens.
    mirror->lastSequence = 1103;
    EXPECT_EQ(thread.RunLiveStream_CheckAdjustCache(&file), 0);
    // A peer that no longer streams is no estimate.
    clock.Advance(1000);
    connection->SetStreamingStep(4);
    Add<CZnFtStreamPacketGroup_Media>(*own, 1050, PACKET_GROUP_STATE_COMPLETED);
    EXPECT_EQ(thread.RunLiveStream_CheckAdjustCache(&file), 1);
    EXPECT_EQ(own->lastSequence, 1100);
}

// A younger neighbour whose cache of the stream offers no group (each at its
// upload quota, as on the source's node that holds the stream before a loop)
// does not decide the window: the file takes that of the neighbour that offers
// groups, and its cache becomes ready.
TEST_F(SwarmTickWithPeer, ANeighbourThatOffersNoGroupDoesNotDecideTheWindow)
{
    auto* bareMirror = Create<CZnFtStreamCache_In>(*AddStreamingPeer());
    bareMirror->hashId = own->hashId;
    bareMirror->aliasId = 9;
    bareMirror->age = 2;
    bareMirror->SetReady();
    bareMirror->firstSequence = 2000;
    bareMirror->lastSequence = 2100;
    bareMirror->GetPacketGroups();
    EXPECT_EQ(thread.RunLiveStream_CheckAdjustCache(&file), 1);
    EXPECT_TRUE(own->IsReady());
    EXPECT_EQ(own->firstSequence, 1000);
    EXPECT_EQ(own->lastSequence, 1100);
    EXPECT_EQ(own->age, 11);
}

TEST_F(SwarmTickWithPeer, RequestsTimeOutOnlyOnStreamingPeers)
{
    peer->buildNumber = 75;
    Mirrored(1010)->SetState(PACKET_GROUP_STATE_REQUESTED);
    Mirrored(1011)->SetState(PACKET_GROUP_STATE_ACCEPTED);
    clock.Advance(15000);
    connection->SetStreamingStep(4);
    EXPECT_EQ(thread.RunLiveStream_CheckCancelStreamPacketGroupRequest(&file), 1);
    EXPECT_EQ(Mirrored(1010)->GetState(), PACKET_GROUP_STATE_REQUESTED);
    connection->SetStreamingStep(STREAMING_STEP_CONTINUE);
    thread.RunLiveStream_CheckCancelStreamPacketGroupRequest(&file);
    EXPECT_EQ(Mirrored(1010)->GetState(), PACKET_GROUP_STATE_CANCELLED);
    EXPECT_EQ(Mirrored(1011)->GetState(), PACKET_GROUP_STATE_ACCEPTED);

    // Part of a large message keeps arriving: the accepted request waits for it.
    clock.Advance(15000);
    const uint8_t part[3] = {1, 2, 3};
    connection->m_receiveBuffer.WriteBytes(part, 3);
    connection->m_lastDataTime = clock.UnixTimeMs() / 1000 - 5;
    thread.RunLiveStream_CheckCancelStreamPacketGroupRequest(&file);
    EXPECT_EQ(Mirrored(1011)->GetState(), PACKET_GROUP_STATE_ACCEPTED);
    // Without the rest of that message for 30 s, it goes.
    clock.Advance(25000);
    thread.RunLiveStream_CheckCancelStreamPacketGroupRequest(&file);
    EXPECT_EQ(Mirrored(1011)->GetState(), PACKET_GROUP_STATE_CANCELLED);
}

TEST_F(SwarmTickWithPeer, RequestsGoToThePeerThatOffersTheGroup)
{
    own->SetReady();
    own->firstSequence = 1000;
    own->firstActiveSequence = 1000;
    own->lastSequence = 1100;
    clock.Advance(400 * 1000); // joined long ago
    EXPECT_EQ(thread.RunLiveStream_CheckSendStreamPacketGroupRequest(&file), 1);
    ASSERT_EQ(thread.sent.size(), 1u);
    const CZnParamMessage& request = thread.sent[0].message;
    EXPECT_EQ(thread.sent[0].connection, connection);
    EXPECT_EQ(GetP2pMessageType(request), P2P_STREAM_BLOCK_REQUEST);
    EXPECT_EQ(request.GetParamUInt(PARAM_STREAM_CACHE_NUMBER), 40u);
    const auto sequence = static_cast<int32_t>(request.GetParamUInt(PARAM_BLOCK_NUMBER));
    EXPECT_EQ(Mirrored(sequence)->GetState(), PACKET_GROUP_STATE_REQUESTED);
    EXPECT_EQ(file.totalRequestsOut, 1);
}

// The media server behind the swarm looped: the peer offers the stream after it (a
// younger live broadcast, alias 41) beside the file's current one (alias 1).
class SwarmTickWithNewStream : public SwarmTickWithPeer {
protected:
    void SetUp() override
    {
        SwarmTickWithPeer::SetUp();
        caches = static_cast<CZnFtStreamCacheGroup_LiveStream_In*>(own->GetParent());
        caches->lastStreamAliasId = own->aliasId;
        CZnFtStreamCacheGroup_LiveStream_In scratch;
        const CZnFtStreamCache_In* hashed = FileStreamHeader(scratch, nextHeader, nullptr, 0);
        ASSERT_NE(hashed, nullptr);
        offered = Create<CZnFtStreamCache_In>(*static_cast<CZnContainerObject*>(mirror->GetParent()));
        offered->hashId = hashed->hashId;
        offered->aliasId = 41;
        offered->isBroadcast = 1;
        offered->SetReady();
        own->isBroadcast = 1;
        mirror->isBroadcast = 1;
        // The file's stream was last fed and asked for now.
        const int64_t now = clock.UnixTimeMs() / 1000;
        own->lastReceivedTime = now;
        own->lastRequestTime = now;
        file.slowPass = 1;
    }

    int HeaderRequests() const
    {
        int requests = 0;
        for (const RecordingTransceiver::Sent& sent : thread.sent)
            if (GetP2pMessageType(sent.message) == P2P_STREAM_HEADER_REQUEST) {
                EXPECT_EQ(sent.connection, connection);
                EXPECT_EQ(sent.message.GetParamUInt(PARAM_STREAM_CACHE_NUMBER), 41u);
                ++requests;
            }
        return requests;
    }

    // One pass asks the peer for the new stream's header (the file keeps its stream
    // until the header comes); with the header in hand the next pass makes the new
    // stream current and keeps the old one as previous.
    void ExpectHeaderRequestThenSwitch()
    {
        clock.Advance(1000);
        thread.RunLiveStream_CheckTime(&file);
        EXPECT_EQ(thread.RunLiveStream_CheckSetActiveStream(&file), 1);
        EXPECT_EQ(HeaderRequests(), 1);
        EXPECT_EQ(caches->currentStreamAliasId, 1);

        ASSERT_TRUE(CZnFileTransceiverThread::SetStreamHeader(connection, nextHeader));
        clock.Advance(1000);
        thread.RunLiveStream_CheckTime(&file);
        EXPECT_EQ(thread.RunLiveStream_CheckSetActiveStream(&file), 1);
        const CZnFtStreamCache_In* next = InputCacheByAlias(*caches, caches->currentStreamAliasId);
        ASSERT_NE(next, nullptr);
        EXPECT_TRUE(next->hashId == offered->hashId);
        EXPECT_EQ(caches->previousStreamAliasId, 1);
        EXPECT_EQ(HeaderRequests(), 1);
    }

    const ZnByteBuffer nextHeader = asftest::VlcHeader(1);
    CZnFtStreamCacheGroup_LiveStream_In* caches = nullptr;
    CZnFtStreamCache_In* offered = nullptr;
};

// Nothing new of the file's current stream comes any more (its origin sent nothing
// for 8 s already, its age). Tick by tick under the clock, the file goes on with
// its stream for five quiet seconds, then asks the peer for the new stream's header
// once, and switches when the header comes.
TEST_F(SwarmTickWithNewStream, AfterALoopTheFileMovesToThePeersNewStreamOnceItsOwnWasQuietFiveSeconds)
{
    offered->age = 0;
    own->age = 8;
    mirror->age = 8;
    for (int second = 1; second <= 4; ++second) {
        clock.Advance(1000);
        thread.RunLiveStream_CheckTime(&file);
        EXPECT_EQ(thread.RunLiveStream_CheckSetActiveStream(&file), 0) << second << " s quiet";
    }
    EXPECT_EQ(HeaderRequests(), 0);
    EXPECT_EQ(caches->currentStreamAliasId, 1);
    ExpectHeaderRequestThenSwitch();
}

// The peer that fed the file moved at once: its cache list names the new stream as
// its own and the file's stream after it. The file follows within two passes (one
// to ask the header, one to switch), although its own stream was fed a moment ago
// and its age still looks fresh.
class SwarmTickAfterALoop : public SwarmTickWithNewStream {
protected:
    void SetUp() override
    {
        SwarmTickWithNewStream::SetUp();
        offered->age = 1;
        own->age = 2;
        mirror->age = 2;
        // The peer's new cache list: its own stream first, the one before after it.
        ApplyStreamCacheList(*static_cast<CZnFtStreamCacheGroup_In*>(mirror->GetParent()),
                             {{offered->hashId, 41, 2}, {mirror->hashId, 40, 2}});
    }
};

TEST_F(SwarmTickAfterALoop, TheFileFollowsThePeerThatFedItWithinTwoPasses)
{
    peer->lastBlockDataTime = clock.UnixTimeMs() / 1000;
    ExpectHeaderRequestThenSwitch();
}

// The same announcement from a peer that never fed the file's stream is a lone
// offer while another peer feeds it and still plays it: the file keeps its stream
// while it is fed and its origin still sends.
TEST_F(SwarmTickAfterALoop, ALoneOfferFromAPeerThatDidNotFeedTheStreamDoesNotMoveTheFile)
{
    CZnFtStreamCacheGroup_In* feederCaches = AddStreamingPeer();
    auto* feeder = static_cast<CZnFtServent_Peer*>(feederCaches->GetParent());
    ApplyStreamCacheList(*feederCaches, {{own->hashId, 7, 2}});
    auto* fed = static_cast<CZnFtStreamCache_In*>(feederCaches->GetFirstChild());
    fed->age = 2;
    fed->SetReady();
    for (int second = 1; second <= 4; ++second) {
        clock.Advance(1000);
        thread.RunLiveStream_CheckTime(&file);
        const int64_t now = clock.UnixTimeMs() / 1000;
        own->lastReceivedTime = now;
        feeder->lastBlockDataTime = now;
        own->age = 2;
        fed->age = 2;
        EXPECT_EQ(thread.RunLiveStream_CheckSetActiveStream(&file), 0) << second;
    }
    EXPECT_EQ(HeaderRequests(), 0);
    EXPECT_EQ(caches->currentStreamAliasId, 1);
}

// A node that has just started and has no stream yet: one peer's block map is in
// (it offers the stream before a loop and the younger one after it), another peer
// listed its streams and its block map is still due. The file chooses nothing
// until that block map comes, 5 s after it started at most: the peer that answered
// first would otherwise decide alone. With the second peer's block map, the
// stream that peer plays is the one more peers name as their own and is taken
// (its header is already filed); without it, after 5 s, the youngest is asked for.
TEST_F(SwarmTickWithNewStream, AStartingFileWaitsForThePeersBlockMapsBeforeItChooses)
{
    struct Case { const char* what; int blockMapAt; int chooseAt; int headerRequests; int32_t current; };
    const Case cases[] = {
        {"the block map comes after 3 s", 3, 3, 0, 1},
        {"no block map comes", 0, 5, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        thread.sent.clear();
        caches->currentStreamAliasId = 0;
        caches->headerRequestCacheIndex = caches->headerRequestConnectionIndex = 0;
        file.stateTime = clock.UnixTimeMs() / 1000;
        offered->age = 0;
        mirror->age = 10;
        CZnFtStreamCacheGroup_In* lateCaches = AddStreamingPeer();
        ApplyStreamCacheList(*lateCaches, {{own->hashId, 7, 2}});
        auto* lateCache = static_cast<CZnFtStreamCache_In*>(lateCaches->GetFirstChild());
        for (int second = 1; second <= c.chooseAt; ++second) {
            clock.Advance(1000);
            thread.RunLiveStream_CheckTime(&file);
            if (second == c.blockMapAt) {
                lateCache->age = 10;
                lateCache->SetReady();
            }
            const int32_t result = thread.RunLiveStream_CheckSetActiveStream(&file);
            EXPECT_EQ(result, second == c.chooseAt ? 1 : 0) << second << " s";
            if (second < c.chooseAt) {
                EXPECT_EQ(caches->currentStreamAliasId, 0) << second << " s";
            }
        }
        EXPECT_EQ(HeaderRequests(), c.headerRequests);
        EXPECT_EQ(caches->currentStreamAliasId, c.current);
        static_cast<CZnContainerObject*>(peer->GetParent())->DeleteChild(lateCaches->GetParent());
    }
}

// A peer asks for a group: it gets the acceptance and the group's packets; a
// request this node cannot serve in 5 s is refused with 29.
TEST_F(SwarmTickWithPeer, PeersAreServedAndUnservedRequestsRefused)
{
    own->SetReady();
    own->firstSequence = 1000;
    own->lastSequence = 1100;
    peer->buildNumber = 75;
    auto* group = Add<CZnFtStreamPacketGroup_Media>(*own, 1050, PACKET_GROUP_STATE_INIT);
    ZnByteBuffer payload;
    const uint8_t packet[39] = {0x82, 0x00, 0x00, 0x48, 0x5D, 39, 0, 0, 0x10, 0x27, 0, 0, 40, 0, 0x01, 0x00, 0, 0, 0, 0, 8};
    payload.WritePrefixVarUInt32(39);
    payload.WriteBytes(packet, 39);
    ASSERT_TRUE(ExtractStreamPacketGroup_Asf(*group, payload));
    group->SetState(PACKET_GROUP_STATE_COMPLETED);
    group->SetAge(6);
    auto* caches = static_cast<CZnFtStreamCacheGroup_LiveStream_In*>(own->GetParent());
    ASSERT_EQ(TakeStreamBlockRequest(caches, *peer, 1, 1050, clock.UnixTimeMs() / 1000), 0);
    ASSERT_EQ(TakeStreamBlockRequest(caches, *peer, 1, 1060, clock.UnixTimeMs() / 1000), 0);

    EXPECT_EQ(thread.RunLiveStream_CheckSendStreamPacketGroupData(&file), 1);
    // 1060 refused (no group), 1050 accepted and sent, then the present block map
    // to the peer that asked for a group this node does not offer.
    ASSERT_EQ(thread.sent.size(), 4u);
    EXPECT_EQ(thread.sent[0].message.GetParamUInt(PARAM_RESULT_CODE), 25u);
    EXPECT_EQ(GetP2pMessageType(thread.sent[3].message), P2P_STREAM_BLOCK_MAP_DATA);
    EXPECT_EQ(thread.sent[1].message.GetParamUInt(PARAM_RESULT_CODE), 0u);
    const CZnParamMessage& data = thread.sent[2].message;
    EXPECT_EQ(GetP2pMessageType(data), P2P_STREAM_BLOCK_DATA);
    EXPECT_EQ(data.GetParamUInt(PARAM_BLOCK_NUMBER), 1050u);
    EXPECT_EQ(data.GetParamUInt(PARAM_BLOCK_AGE), 6u);
    EXPECT_TRUE(data.GetParamBinary(PARAM_PAYLOAD).IsEqual(payload));

    thread.sent.clear();
    ASSERT_EQ(TakeStreamBlockRequest(caches, *peer, 1, 1070, clock.UnixTimeMs() / 1000), 0);
    clock.Advance(5000);
    EXPECT_EQ(thread.RunLiveStream_CheckCancelStreamPacketGroupTransfer(&file), 1);
    ASSERT_EQ(thread.sent.size(), 1u);
    EXPECT_EQ(thread.sent[0].message.GetParamUInt(PARAM_RESULT_CODE), 29u);
    EXPECT_EQ(thread.sent[0].message.GetParamUInt(PARAM_BLOCK_NUMBER), 1070u);
}

// A peer that asked for a group this node no longer offers (at its upload quota,
// or gone) asked from an old block map: the present one follows the refusal in the
// same pass, once per peer; a peer that was only served gets none.
TEST_F(SwarmTickWithPeer, APeerRefusedForAGroupNoLongerOfferedGetsThePresentBlockMap)
{
    struct Case { const char* what; std::vector<int32_t> asked; std::vector<uint32_t> codes; bool blockMap; };
    const Case cases[] = {
        {"at its quota", {1050}, {24}, true},
        {"not held", {1060}, {25}, true},
        {"two refused, one block map", {1050, 1060}, {24, 25}, true},
        {"served", {1040}, {0}, false},
    };
    own->SetReady();
    own->firstSequence = 1000;
    own->lastSequence = 1100;
    peer->buildNumber = 75;
    auto* caches = static_cast<CZnFtStreamCacheGroup_LiveStream_In*>(own->GetParent());
    for (const Case& c : cases) {
        own->GetPacketGroups()->DeleteAllChildren();
        Add<CZnFtStreamPacketGroup_Media>(*own, 1040, PACKET_GROUP_STATE_COMPLETED);
        Add<CZnFtStreamPacketGroup_Media>(*own, 1050, PACKET_GROUP_STATE_COMPLETED)->uploadCount = 5;
        thread.sent.clear();
        for (int32_t sequence : c.asked)
            ASSERT_EQ(TakeStreamBlockRequest(caches, *peer, 1, sequence, clock.UnixTimeMs() / 1000), 0);
        thread.RunLiveStream_CheckSendStreamPacketGroupData(&file); // 0 when no request was servable
        std::vector<uint32_t> codes;
        int32_t blockMaps = 0;
        for (const RecordingTransceiver::Sent& sent : thread.sent) {
            EXPECT_EQ(sent.connection, connection) << c.what;
            const int32_t type = GetP2pMessageType(sent.message);
            if (type == P2P_STREAM_BLOCK_RESPONSE)
                codes.push_back(sent.message.GetParamUInt(PARAM_RESULT_CODE));
            blockMaps += type == P2P_STREAM_BLOCK_MAP_DATA;
        }
        EXPECT_EQ(codes, c.codes) << c.what;
        EXPECT_EQ(blockMaps, c.blockMap ? 1 : 0) << c.what;
        if (c.blockMap) {
            EXPECT_EQ(GetP2pMessageType(thread.sent.back().message), P2P_STREAM_BLOCK_MAP_DATA) << c.what;
        }
        clock.Advance(61 * 1000); // the served and refused requests are dropped
        thread.RunLiveStream_CheckCancelStreamPacketGroupTransfer(&file);
    }
}

} // namespace
