/*
 * Checks how messages spread through a swarm: they age, are chosen for relay, encoded, taken from
 * peers and renewed. Two groups work together throughout, one with the messages of the file and
 * one with those a given peer is known to have. Relay compares the two, and taking a message from
 * a peer adds to both. The time to live ties the steps together, as it falls with time and with
 * each hop and decides whether a message is passed on.
 */
#include "transceiver/ZnFtSwarmMessages.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "transceiver/ZnFtBaseMessage.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtP2pMessage.h"

namespace {

// The message is created as a child of the group and counted by it, so the returned pointer is for
// setting fields and comparing, not for deleting. It must not be used once ageing has removed the
// message.
CZnFtParamMessage* AddMessage(CZnFtBaseMessageGroup& group, uint64_t id, int32_t ttl)
{
    auto* message = static_cast<CZnFtParamMessage*>(
        CZnContainerObject::CreateChild(CZnFtParamMessage::GetThisClass(), false, &group));
    message->messageId = UINT128(0, id);
    message->messageTtl = ttl;
    message->messageKind = 3;
    return message;
}

// Builds a message as a peer would send it. Without a body the payload parameter is absent, not
// empty.
CZnParamMessage Wire(int32_t type, uint64_t id, uint32_t ttl, const ZnByteBuffer* body = nullptr)
{
    CZnParamMessage m;
    m.SetParamUInt(PARAM_MESSAGE_KIND, static_cast<uint32_t>(type));
    m.SetParamUInt128(PARAM_MESSAGE_ID, UINT128(0, id));
    m.SetParamUInt(PARAM_RELAY_MESSAGE_KIND, 3);
    m.SetParamUInt(PARAM_MESSAGE_TTL, ttl);
    if (body)
        m.SetParamBinaryFromBuffer(PARAM_PAYLOAD, *body);
    return m;
}

TEST(SwarmMessages, AgeingCountsDownAndRemoves)
{
    CZnFtBaseMessageGroup group;
    CZnFtParamMessage* kept = AddMessage(group, 1, 10);
    AddMessage(group, 2, 3);
    EXPECT_EQ(AgeSwarmMessages(group, 0), 0);
    // 10 - 3 leaves 7, while 3 - 3 reaches 0 and removes the second message.
    EXPECT_EQ(AgeSwarmMessages(group, 3), 1);
    EXPECT_EQ(kept->messageTtl, 7);
    EXPECT_EQ(group.GetCount(), 1);
    // A clock jump of ten years counts as five.
    kept->messageTtl = 0x7FFFFFFF;
    EXPECT_EQ(AgeSwarmMessages(group, int64_t{315360000}), 0);
    EXPECT_EQ(kept->messageTtl, 0x7FFFFFFF - kMaxMessageAgeStep);
}

TEST(SwarmMessages, RelaySendsEachPeerWhatItLacks)
{
    CZnFtBaseMessageGroup file;
    CZnFtBaseMessageGroup peer;
    // 11 is the lowest value that is still relayed, and the 10 below is the highest that is not.
    CZnFtParamMessage* announcement = AddMessage(file, 1, 11);
    AddMessage(file, 2, 10); // not relayed any further
    auto selected = SelectMessagesToRelay(file, peer);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], announcement);
    // Selecting also notes the message in the peer's group, so a second call finds nothing to
    // send. Calling it without sending would lose the message for that peer.
    EXPECT_TRUE(SelectMessagesToRelay(file, peer).empty());
    // A time to live raised well above what the peer was given makes the message due again, which
    // is how a renewed announcement spreads.
    announcement->messageTtl = 300;
    EXPECT_EQ(SelectMessagesToRelay(file, peer).size(), 1u);

    announcement->body.SetParamUInt(1, 5);
    ZnByteBuffer out;
    EncodeRelay({announcement}, out);
    CZnParamMessage sent;
    ASSERT_GT(ReadP2pMessage(out, sent), 0);
    EXPECT_EQ(GetP2pMessageType(sent), P2P_MESSAGE_BODY_DATA);
    // Encoding takes one off for the hop: 300 in the group, 299 on the wire.
    EXPECT_EQ(sent.GetParamUInt(PARAM_MESSAGE_TTL), 299u);
    EXPECT_TRUE(sent.HasParam(PARAM_PAYLOAD));
}

// A message relayed with TTL 11 reaches the next peer with 10 and goes no further.
TEST(SwarmMessages, TtlShrinksPerHop)
{
    // The first pair stands for the sending node and the second for the receiving one; nextPeer is
    // a peer of the receiver that knows nothing yet.
    CZnFtBaseMessageGroup fileA, peerAtA, fileB, peerAtB, nextPeer;
    AddMessage(fileA, 9, 11);
    ZnByteBuffer wire;
    EncodeRelay(SelectMessagesToRelay(fileA, peerAtA), wire);
    CZnParamMessage received;
    ASSERT_GT(ReadP2pMessage(wire, received), 0);
    EXPECT_EQ(TakeSwarmMessage(fileB, peerAtB, received, true, false), 1);
    auto* copy = static_cast<CZnFtParamMessage*>(fileB.FindMessage(UINT128(0, 9)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->messageTtl, 10);
    EXPECT_EQ(copy->state, PARAM_MESSAGE_STATE_COMPLETE);
    EXPECT_TRUE(SelectMessagesToRelay(fileB, nextPeer).empty());
}

TEST(SwarmMessages, PeersClaimsAreBounded)
{
    CZnFtBaseMessageGroup file;
    CZnFtBaseMessageGroup peer;
    // A time to live of 0 is refused and leaves nothing behind, so the same id can be taken on the
    // next line. There 0xFFFFFFFF is cut to the upper bound, though it would be -1 as a signed
    // 32-bit value.
    EXPECT_EQ(TakeSwarmMessage(file, peer, Wire(P2P_MESSAGE_HEADER_DATA, 1, 0), false, false), 0);
    EXPECT_EQ(TakeSwarmMessage(file, peer, Wire(P2P_MESSAGE_HEADER_DATA, 1, 0xFFFFFFFFu), false, false), 1);
    auto* copy = static_cast<CZnFtParamMessage*>(file.FindMessage(UINT128(0, 1)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->messageTtl, kMaxSwarmMessageTtl);
    EXPECT_EQ(copy->state, PARAM_MESSAGE_STATE_HEADER_KNOWN);
    // A flood of new ids stops growing the file at its bound.
    for (uint64_t id = 100; id < 1100; ++id)
        TakeSwarmMessage(file, peer, Wire(P2P_MESSAGE_BODY_DATA, id, 200), true, false);
    EXPECT_EQ(file.GetCount(), kMaxSwarmMessages);
    EXPECT_EQ(peer.GetCount(), kMaxSwarmMessages);
}

TEST(SwarmMessages, BodiesMustDecode)
{
    CZnFtBaseMessageGroup file;
    CZnFtBaseMessageGroup peer;
    ZnByteBuffer garbage;
    garbage.WriteUInt8(0xFF);
    TakeSwarmMessage(file, peer, Wire(P2P_MESSAGE_BODY_DATA, 5, 50, &garbage), true, false);
    EXPECT_EQ(file.FindMessage(UINT128(0, 5)), nullptr);
    // A response without its body is not taken either.
    TakeSwarmMessage(file, peer, Wire(P2P_MESSAGE_BODY_RESPONSE, 6, 50), true, true);
    EXPECT_EQ(file.FindMessage(UINT128(0, 6)), nullptr);
    CZnParamMessage body;
    body.SetParamUInt(20, 300);
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(body, bytes);
    // The same id is now taken with its body, so the refusal above must not have marked it as
    // seen.
    TakeSwarmMessage(file, peer, Wire(P2P_MESSAGE_BODY_RESPONSE, 6, 50, &bytes), true, true);
    auto* copy = static_cast<CZnFtParamMessage*>(file.FindMessage(UINT128(0, 6)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->body.GetParamUInt(20), 300u);
}

TEST(SwarmMessages, SourceAnnouncementIsRenewed)
{
    CZnFtBaseMessageGroup file;
    UINT128 id;
    CZnFtParamMessage& first = RenewSourceAnnouncement(file, id);
    EXPECT_FALSE(UINT128::IsZero(id));
    EXPECT_EQ(first.messageKind, kSourceAnnouncementKind);
    // Lowered by hand so that the renewal has something to restore.
    first.messageTtl = 17;
    const UINT128 kept = id;
    CZnFtParamMessage& again = RenewSourceAnnouncement(file, id);
    // With the id of the first call, the existing message is renewed in place: same object, same
    // id, full time to live and no second entry in the group.
    EXPECT_EQ(&again, &first);
    EXPECT_TRUE(UINT128::IsEqual(id, kept));
    EXPECT_EQ(again.messageTtl, kSourceAnnouncementTtl);
    EXPECT_EQ(file.GetCount(), 1);
}

} // namespace
