/*
 * Checks how the messages of a peer move a packet group from request to completion or refusal. The
 * fixture keeps two records of the same stream: one under the peer, for what was asked of it, and
 * one under the file, for what the node holds. Answers and data find the peer's cache by alias,
 * reach the file's cache through the shared hash and then update the group on both sides. In the
 * other direction the peer asks for a group, and its acknowledgement ends that transfer.
 */
#include "transceiver/ZnFtGroupReceivers.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtGroupPayload.h"
#include "transceiver/ZnFtGroupServer.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamPacket_Asf.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kNow = 1'700'000'000;
// The peer's number for the stream. The file's own cache uses alias 2 for the same stream, so a
// lookup with the wrong one of the two finds nothing.
constexpr int32_t kPeerAlias = 40;
constexpr int32_t kSequence = 100;
const UINT128 kHash(3, 4);

// One ASF data packet with a single payload of 10 bytes: error correction, a
// 16-bit packet length and byte-sized stream, object and replicated lengths.
Bytes AsfPacket(uint32_t sendTime)
{
    // The 39 is the packet's whole length as a 16-bit little-endian number: 8 bytes here, 4 of
    // send time, 9 of payload header, 8 replicated and 10 of data. It must be changed along with
    // any of these parts.
    Bytes out{0x82, 0x00, 0x00, 0x48, 0x5D, 39, 0, 0};
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(sendTime >> (8 * i)));
    out.insert(out.end(), {40, 0, 0x01, 0x00, 0, 0, 0, 0, 8});
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), 10, 0x55);
    return out;
}

ZnByteBuffer Payload(const std::vector<Bytes>& packets)
{
    // Puts each packet's length in front of it as a variable-length number. There is no packet
    // count, so a reader finds the end of the group by running out of bytes.
    ZnByteBuffer out;
    for (const Bytes& packet : packets) {
        out.WritePrefixVarUInt32(static_cast<uint32_t>(packet.size()));
        out.WriteBytes(packet.data(), static_cast<int32_t>(packet.size()));
    }
    return out;
}

template <class T>
T* Create(CZnContainerObject& parent)
{
    // The cast holds because the object is created from T's own runtime class. The new object
    // becomes a child of the given parent, so tests don't delete it themselves.
    return static_cast<T*>(CZnContainerObject::CreateChild(T::GetThisClass(), false, &parent));
}

CZnFtBaseStreamPacketGroup* AddGroup(CZnFtBaseStreamCache& cache, CZnFtBaseStreamPacketGroup* group, int32_t state)
{
    // Both sides get the same sequence, as that is how a group is matched between the peer's cache
    // and the file's.
    group->SetSequence(kSequence);
    group->SetState(state);
    cache.GetPacketGroups()->AddChild(group);
    return group;
}

class GroupReceivers : public ::testing::Test {
public:
    // Tests with several cases call this again for each row. They must delete the children of both
    // trees first, or a second cache with the same alias and hash would stand beside the old one.
    // The counters in peer.stats are not reset here.
    void SetUp() override
    {
        peerCache = Create<CZnFtStreamCache_In>(*Create<CZnFtStreamCacheGroup_In>(peer));
        peerCache->hashId = kHash;
        peerCache->aliasId = kPeerAlias;
        b = AddGroup(*peerCache, new CZnFtStreamPacketGroup_In, PACKET_GROUP_STATE_REQUESTED);
        fileCache = Create<CZnFtStreamCache_In>(caches);
        fileCache->hashId = kHash;
        fileCache->aliasId = 2;
        g = AddGroup(*fileCache, new CZnFtStreamPacketGroup_Media, PACKET_GROUP_STATE_REQUESTED);
    }

    CZnFtServent_Peer peer;
    CZnFtStreamCacheGroup_LiveStream_In caches;
    // These four point into the two trees above and own nothing. After DeleteAllChildren they are
    // invalid until SetUp has run again.
    CZnFtStreamCache_In* peerCache = nullptr;
    CZnFtStreamCache_In* fileCache = nullptr;
    // The group as asked of the peer; the one below is the file's own group with the same
    // sequence, which receives the packets.
    CZnFtBaseStreamPacketGroup* b = nullptr;
    CZnFtBaseStreamPacketGroup* g = nullptr;
};

TEST_F(GroupReceivers, DataFillsTheRequestedGroup)
{
    const ZnByteBuffer payload = Payload({AsfPacket(100000), AsfPacket(100500)});
    // The 9 is the age sent along with the data, which the file's group takes over. Data is
    // accepted straight from the requested state, without an acceptance before it.
    ASSERT_EQ(TakeStreamBlockData(&caches, peer, kPeerAlias, kSequence, 9, payload, kNow), GROUP_ACK_OK);
    EXPECT_EQ(g->GetState(), PACKET_GROUP_STATE_COMPLETED);
    EXPECT_EQ(b->GetState(), PACKET_GROUP_STATE_COMPLETED);
    EXPECT_EQ(g->GetCount(), 2);
    EXPECT_EQ(g->GetAge(), 9);
    EXPECT_EQ(static_cast<CZnFtStreamPacketGroup_Media*>(g)->origin, PACKET_GROUP_ORIGIN_SHARE_STREAM);
    EXPECT_EQ(fileCache->lastReceivedTime, kNow);
    EXPECT_EQ(peer.stats.blocksReceived, 1);
    EXPECT_EQ(peer.lastBlockDataTime, kNow);
    // The same bytes come out again when the group is served on.
    ZnByteBuffer again;
    EncodeStreamPacketGroup_Asf(*g, again);
    EXPECT_TRUE(again.IsEqual(payload));
    // A second copy is acknowledged as already complete and changes nothing.
    EXPECT_EQ(TakeStreamBlockData(&caches, peer, kPeerAlias, kSequence, 1, payload, kNow), GROUP_ACK_ALREADY_COMPLETE);
    // The second copy came with age 1, so an age of 9 shows that the completed group was not
    // written again.
    EXPECT_EQ(g->GetAge(), 9);
}

TEST_F(GroupReceivers, DataThatCannotBeTakenIsRefusedByCode)
{
    const ZnByteBuffer good = Payload({AsfPacket(100000)});
    // A single zero byte where the length of the first packet belongs.
    ZnByteBuffer zeroCount;
    zeroCount.WriteUInt8(0);
    ZnByteBuffer beyond;
    // Announces a packet of 1000 bytes and supplies one.
    beyond.WritePrefixVarUInt32(1000);
    beyond.WriteUInt8(1);
    // As long as a real packet, with a correct length in front, so only the content can be the
    // reason for the refusal.
    const ZnByteBuffer notAsf = Payload({Bytes(39, 0x11)});
    struct Case {
        const char* what;
        // Takes the fixture as an argument and runs after SetUp, so it changes the objects built
        // for this row. A row without one uses them as they are.
        std::function<void(GroupReceivers&)> arrange;
        const ZnByteBuffer* payload;
        int32_t alias, sequence;
        bool live;
        int32_t code;
        int32_t fileState;
    };
    // The file's group stays requested when the message can't be matched to it: wrong alias, wrong
    // sequence, no live stream or another hash. Once the group has been found, a refusal cancels
    // it, whether the data was not expected or could not be read.
    const Case cases[] = {
        {"unknown peer cache", nullptr, &good, 41, kSequence, true, GROUP_ACK_UNKNOWN_CACHE, PACKET_GROUP_STATE_REQUESTED},
        {"unknown peer group", nullptr, &good, kPeerAlias, 101, true, GROUP_ACK_NO_GROUP, PACKET_GROUP_STATE_REQUESTED},
        {"not a live stream", nullptr, &good, kPeerAlias, kSequence, false, GROUP_ACK_NOT_LIVE, PACKET_GROUP_STATE_REQUESTED},
        {"no file cache of that stream", [](GroupReceivers& t) { t.fileCache->hashId = UINT128(9, 9); }, &good,
         kPeerAlias, kSequence, true, GROUP_ACK_UNKNOWN_CACHE, PACKET_GROUP_STATE_REQUESTED},
        {"not requested", [](GroupReceivers& t) { t.b->SetState(PACKET_GROUP_STATE_READY); }, &good, kPeerAlias,
         kSequence, true, GROUP_ACK_UNEXPECTED, PACKET_GROUP_STATE_CANCELLED},
        {"count of zero", nullptr, &zeroCount, kPeerAlias, kSequence, true, GROUP_ACK_UNREADABLE, PACKET_GROUP_STATE_CANCELLED},
        {"count beyond the bytes", nullptr, &beyond, kPeerAlias, kSequence, true, GROUP_ACK_UNREADABLE,
         PACKET_GROUP_STATE_CANCELLED},
        {"no ASF packet", nullptr, &notAsf, kPeerAlias, kSequence, true, GROUP_ACK_UNREADABLE, PACKET_GROUP_STATE_CANCELLED},
    };
    for (const Case& c : cases) {
        peer.DeleteAllChildren();
        caches.DeleteAllChildren();
        SetUp();
        if (c.arrange)
            c.arrange(*this);
        // A null cache group stands for a file that is not a live stream.
        EXPECT_EQ(TakeStreamBlockData(c.live ? &caches : nullptr, peer, c.alias, c.sequence, 1, *c.payload, kNow), c.code)
            << c.what;
        EXPECT_EQ(g->GetState(), c.fileState) << c.what;
        EXPECT_EQ(g->GetCount(), 0) << c.what;
    }
    // The counter belongs to the peer itself and survives the rebuilding of its children, so this
    // covers all rows together.
    EXPECT_EQ(peer.stats.blocksReceived, 0);
}

TEST_F(GroupReceivers, AnswersToRequests)
{
    struct Case { int32_t code; int32_t state; int32_t refusals; };
    // Code 0 is an acceptance and any refusal code is a denial; 24 is just one of them. The file's
    // group follows the peer's in both cases.
    const Case cases[] = {
        {0, PACKET_GROUP_STATE_ACCEPTED, 0},
        {24, PACKET_GROUP_STATE_DENIED, 1},
    };
    for (const Case& c : cases) {
        peer.DeleteAllChildren();
        caches.DeleteAllChildren();
        // Reset for every row, since SetUp leaves the counters alone and a row would otherwise see
        // the refusals of the one before.
        peer.stats = {};
        SetUp();
        EXPECT_EQ(TakeStreamBlockResponse(&caches, peer, kPeerAlias, kSequence, c.code, kNow), 1);
        EXPECT_EQ(b->GetState(), c.state);
        EXPECT_EQ(g->GetState(), c.state);
        EXPECT_EQ(peer.stats.refusalsReceived, c.refusals);
    }
    // Set by the second row; the time is kept outside peer.stats, so resetting the counters
    // doesn't clear it.
    EXPECT_EQ(peer.lastRefusalTime, kNow);
    // An answer for a group this node never asked for finds nothing.
    EXPECT_EQ(TakeStreamBlockResponse(&caches, peer, kPeerAlias, kSequence + 1, 0, kNow), 0);
}

// An acceptance brings the group unless the file holds it or takes it from
// another peer already: a group asked of two peers and refused by one (at its
// quota, since the other served it) before the other's acceptance came is
// still taken from the other.
TEST_F(GroupReceivers, AnAcceptanceAfterAnotherPeersRefusalStillBringsTheGroup)
{
    struct Case {
        int32_t fileState;
        int32_t peerState;
        int32_t fileStateAfter;
    };
    // A file group that was denied or cancelled is free to be taken from this peer. One that is
    // accepted elsewhere or already complete stays as it is, and this peer's group is marked
    // denied even though the peer said yes.
    const Case cases[] = {
        {PACKET_GROUP_STATE_DENIED, PACKET_GROUP_STATE_ACCEPTED, PACKET_GROUP_STATE_ACCEPTED},
        {PACKET_GROUP_STATE_CANCELLED, PACKET_GROUP_STATE_ACCEPTED, PACKET_GROUP_STATE_ACCEPTED},
        {PACKET_GROUP_STATE_ACCEPTED, PACKET_GROUP_STATE_DENIED, PACKET_GROUP_STATE_ACCEPTED},
        {PACKET_GROUP_STATE_COMPLETED, PACKET_GROUP_STATE_DENIED, PACKET_GROUP_STATE_COMPLETED},
    };
    for (const Case& c : cases) {
        peer.DeleteAllChildren();
        caches.DeleteAllChildren();
        SetUp();
        // Must come after SetUp, which puts the group back to requested.
        g->SetState(c.fileState);
        // The result is 1 in every row: it says that the answer matched a group, not that the
        // group will be taken from this peer.
        EXPECT_EQ(TakeStreamBlockResponse(&caches, peer, kPeerAlias, kSequence, 0, kNow), 1) << c.fileState;
        EXPECT_EQ(b->GetState(), c.peerState) << c.fileState;
        EXPECT_EQ(g->GetState(), c.fileStateAfter) << c.fileState;
    }
    // The whole race: the other peer's refusal first, then this one's acceptance
    // and data.
    peer.DeleteAllChildren();
    caches.DeleteAllChildren();
    SetUp();
    CZnFtServent_Peer other;
    // The second peer can use the same alias because an alias is looked up within one peer's
    // caches; the hash is what ties both peers to the file's cache.
    auto* otherCache = Create<CZnFtStreamCache_In>(*Create<CZnFtStreamCacheGroup_In>(other));
    otherCache->hashId = kHash;
    otherCache->aliasId = kPeerAlias;
    AddGroup(*otherCache, new CZnFtStreamPacketGroup_In, PACKET_GROUP_STATE_REQUESTED);
    EXPECT_EQ(TakeStreamBlockResponse(&caches, other, kPeerAlias, kSequence, GROUP_REFUSAL_AT_QUOTA, kNow), 1);
    // The refusal of one peer marks the file's shared group as denied while the request to the
    // first peer is still open. The acceptance below has to undo that.
    EXPECT_EQ(g->GetState(), PACKET_GROUP_STATE_DENIED);
    EXPECT_EQ(TakeStreamBlockResponse(&caches, peer, kPeerAlias, kSequence, 0, kNow), 1);
    EXPECT_EQ(TakeStreamBlockData(&caches, peer, kPeerAlias, kSequence, 1, Payload({AsfPacket(100000)}), kNow),
              GROUP_ACK_OK);
    EXPECT_EQ(g->GetState(), PACKET_GROUP_STATE_COMPLETED);
}

TEST_F(GroupReceivers, AcknowledgementsEndTheTransfer)
{
    // The roles are reversed here: the peer asks this node, so the request uses the file's alias 2
    // and not kPeerAlias. The result 0 means it was accepted.
    ASSERT_EQ(TakeStreamBlockRequest(&caches, peer, 2, kSequence, kNow), 0);
    EXPECT_EQ(TakeStreamBlockAck(&caches, peer, 2, kSequence + 1, 0), 0);
    // The result is 1 when a transfer was found, and any code ends it. That is why the same
    // acknowledgement with code 0 returns 0 afterwards, as does the wrong sequence above.
    EXPECT_EQ(TakeStreamBlockAck(&caches, peer, 2, kSequence, 28), 1);
    EXPECT_EQ(TakeStreamBlockAck(&caches, peer, 2, kSequence, 0), 0);
    EXPECT_EQ(peer.stats.sendsFailed, 1);
    EXPECT_EQ(peer.stats.acksReceived, 2);
}

// A copy the receiver refused no longer counts against the group's upload quota,
// so the group is offered again; a taken copy, or a refusal of a request never
// served, leaves the count as it was.
TEST_F(GroupReceivers, ARefusedCopyGivesItsUploadBack)
{
    auto* media = static_cast<CZnFtStreamPacketGroup_Media*>(g);
    // SetUp leaves the group requested; here the file holds it and can pass it on.
    media->SetState(PACKET_GROUP_STATE_COMPLETED);
    struct Case {
        const char* what;
        bool served;
        int32_t code;
        int32_t uploads;
    };
    // Each row starts with one counted upload. It is given back, from 1 to 0, only if the copy was
    // served and the code is not GROUP_ACK_OK.
    const Case cases[] = {
        {"taken", true, GROUP_ACK_OK, 1},
        {"not expected any more", true, GROUP_ACK_UNEXPECTED, 0},
        {"already complete", true, GROUP_ACK_ALREADY_COMPLETE, 0},
        {"unreadable", true, GROUP_ACK_UNREADABLE, 0},
        {"refused before it was served", false, GROUP_ACK_UNEXPECTED, 1},
    };
    // The trees are not rebuilt between rows. This works because the acknowledgement ends the
    // transfer, so the same sequence can be requested again.
    for (const Case& c : cases) {
        // Set by hand, as the request itself doesn't count an upload: the taken copy still ends
        // with 1.
        media->uploadCount = 1;
        ASSERT_EQ(TakeStreamBlockRequest(&caches, peer, 2, kSequence, kNow), 0) << c.what;
        // The request returns only a code, so the transfer it created is looked up under the peer.
        // Each step passes a null on, and the one ASSERT below catches a miss at any of them.
        auto* outputs = FirstChildOf<CZnFtStreamCacheGroup_Out>(peer, false);
        CZnFtBaseStreamCache* output = outputs ? outputs->FindCacheByAliasId(2) : nullptr;
        CZnFtBaseStreamPacketGroup* k = output ? output->GetPacketGroups()->FindGroup(kSequence) : nullptr;
        ASSERT_NE(k, nullptr) << c.what;
        // Puts the transfer in the state of one being served, without sending anything; the last
        // row leaves this out.
        if (c.served)
            k->SetState(PACKET_GROUP_STATE_TRANSFERRING);
        EXPECT_EQ(TakeStreamBlockAck(&caches, peer, 2, kSequence, c.code), 1) << c.what;
        EXPECT_EQ(media->uploadCount, c.uploads) << c.what;
        // A repeated acknowledgement finds no transfer and gives nothing back.
        EXPECT_EQ(TakeStreamBlockAck(&caches, peer, 2, kSequence, c.code), 0) << c.what;
        EXPECT_EQ(media->uploadCount, c.uploads) << c.what;
    }
}

} // namespace
