// Two transceivers trade a channel over the peer-to-peer protocol on loopback:
// the watcher binds to the source, learns its stream from the cache list, block
// maps and header, fetches the packet groups and serves them to a stock player,
// here over the reliable UDP stream only. The bind request checked byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>
#include <map>
#include <memory>
#include <thread>

#include "ScriptedPeer.h"
#include "SwarmFixture.h"
#include "core/ZnAppProfile.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "core/ZnByteBuffer.h"
#include "core/tests/TempFolder.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtGroupPayload.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtSwarmServents.h"

namespace trx_test {
namespace {

using TwoNodeSwarm = SwarmFixture;

// Over TCP the watcher trades while hostile peers work on the source (see
// ZnFileTransceiverThreadShareHostileTest.cpp).
TEST_F(TwoNodeSwarm, WatcherTakesTheChannelFromItsPeerOverReliableUdpAndAPlayerDecodesIt)
{
    TradeAndPlay(PeerTransport::kUdp);
}

asftest::Bytes Sequence(uint8_t first, size_t count)
{
    asftest::Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(first + i);
    return bytes;
}

asftest::Bytes Join(std::initializer_list<asftest::Bytes> parts)
{
    asftest::Bytes all;
    for (const asftest::Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(TwoNodeSwarm, BindRequestIsByteForByteTheParameterMessageOfItsKeys)
{
    PeerListener listener;
    ASSERT_NE(listener.Port(), 0);
    {
        // An own record without addresses keeps key 61 short: id, age and TTL.
        ZnKadContactInfo own;
        own.contactId = UINT128(0xAFAEADACABAAA9A8ull, 0xA7A6A5A4A3A2A1A0ull);
        own.timeToLive = 100;
        ZnAppProfile& profile = GetAppProfile();
        const auto guard = profile.LockForWriting();
        profile.SetLocalContact(own);
    }
    ZnKadContactInfo peer;
    peer.contactId = UINT128(0, 1);
    peer.addresses.localIpv4.Add(0x7F000001);
    peer.addresses.localIpv4TcpPorts.Add(listener.Port());
    peer.addresses.outerIpv4.Add(0x7F000001);
    const UINT128 hash(0x1F1E1D1C1B1A1918ull, 0x1716151413121110ull);
    ASSERT_GT(pair->AddWatcherChannel(hash, peer), 0);
    std::unique_ptr<ScriptedPeer> scripted = listener.Accept();
    ASSERT_TRUE(scripted);

    // Integer-key layout: flags 0x03 (always 1, little-endian, 8-bit count and
    // length), the length, the count; then each item's prefix-varint header
    // (wire type and key) and value.
    const asftest::Bytes contact = Join({
        {0x03, 0x1C, 0x03},
        {0xC8, 0x80, 0x13}, Sequence(0xA0, 16), // 19 contact id: UINT128 (wire 17)
        {0x82, 0x3B, 0x00},                     // 59 age: the file ran longer than the record's 0
        {0x82, 0x3C, 0x64},                     // 60 TTL: the record's 100
    });
    const asftest::Bytes want = Join({
        {0x03, 0x41, 0x06},
        {0x23, 0x00, 0x02},                     // 3 message kind 512 (wire 2)
        {0xC8, 0x80, 0x16}, Sequence(0x10, 16), // 22 the channel's hash
        {0x82, 0x43, 0x01},                     // 67 = 1
        {0x82, 0x44, 0x01},                     // 68 = 1
        {0x82, 0x69, 0x4B},                     // 105 build 75
        {0x8E, 0x3D, 0x1C}, contact,            // 61 bytes (wire 7), 28 of them
    });
    asftest::Bytes got;
    ASSERT_TRUE(scripted->ReadRaw(want.size(), got));
    EXPECT_EQ(got, want);

    // A full channel's refusal ends the attempt: the watcher closes.
    CZnParamMessage refusal;
    BuildP2pResult(refusal, P2P_BIND_RESPONSE, P2P_RESULT_NO_ROOM);
    ASSERT_TRUE(scripted->Send(refusal));
    EXPECT_TRUE(scripted->WaitForClose());
}

// The ids of the contact records under PARAM_CONTACT, in order.
std::vector<UINT128> ContactIds(const CZnParamMessage& message)
{
    std::vector<CZnParamMessage> records;
    std::vector<UINT128> ids;
    if (SplitParamMessages(message.GetParam(PARAM_CONTACT).GetBinary(), 64, records))
        for (const CZnParamMessage& record : records)
            ids.push_back(record.GetParamUInt128(PARAM_CONTACT_ID));
    return ids;
}

// A peer with no room for one more names in its refusal the peers it streams
// with, its own record first.
TEST_F(TwoNodeSwarm, RefusalForWantOfRoomNamesThePeersTheSourceStreamsWith)
{
    ASSERT_GT(pair->AddSourceChannel(BroadcastSource(), hash), 0);
    // One address holds only a few peers of a channel: bind until refused.
    std::vector<std::unique_ptr<ScriptedPeer>> admitted;
    std::vector<UINT128> admittedIds;
    uint32_t code = P2P_RESULT_OK;
    CZnParamMessage answer;
    for (uint64_t i = 1; i <= 20 && code == P2P_RESULT_OK; ++i) {
        std::unique_ptr<ScriptedPeer> peer = ScriptedPeer::Connect(pair->peerTcpPort);
        ASSERT_TRUE(peer);
        const UINT128 id(0x5EED, i);
        if (!BindPeer(*peer, hash, &code, ContactRecord(id), &answer))
            break;
        CZnParamMessage request; // sent once the peer streams
        ASSERT_TRUE(peer->ReadType(P2P_LIST_SOURCE_REQUEST, request));
        admitted.push_back(std::move(peer));
        admittedIds.push_back(id);
    }
    ASSERT_EQ(code, uint32_t(P2P_RESULT_NO_ROOM));
    ASSERT_FALSE(admittedIds.empty());
    std::vector<UINT128> named = ContactIds(answer);
    ASSERT_EQ(named.size(), admittedIds.size() + 1);
    {
        const ZnAppProfile& profile = GetAppProfile();
        const auto guard = profile.LockForReading();
        EXPECT_TRUE(UINT128::IsEqual(named[0], profile.GetLocalContact().contactId));
    }
    for (size_t i = 0; i < admittedIds.size(); ++i)
        EXPECT_TRUE(UINT128::IsEqual(named[i + 1], admittedIds[i])) << i;
}

// A watcher whose only contact is a full peer binds to the peers that peer's
// refusal names, instead of staying cut off until its next search of sources.
TEST_F(TwoNodeSwarm, WatcherRefusedByAFullPeerTurnsToThePeersItNames)
{
    PeerListener full;
    PeerListener other;
    ASSERT_NE(full.Port(), 0);
    ASSERT_NE(other.Port(), 0);
    const auto record = [](const UINT128& id, uint16_t port) {
        ZnKadContactInfo contact;
        contact.contactId = id;
        contact.age = 1;
        contact.timeToLive = 600;
        contact.addresses.localIpv4.Add(0x7F000001);
        contact.addresses.localIpv4TcpPorts.Add(port);
        contact.addresses.outerIpv4.Add(0x7F000001);
        return contact;
    };
    const ZnKadContactInfo fullContact = record(UINT128(0x5EED, 1), full.Port());
    const ZnKadContactInfo otherContact = record(UINT128(0x5EED, 2), other.Port());
    ASSERT_GT(pair->AddWatcherChannel(hash, fullContact), 0);
    std::unique_ptr<ScriptedPeer> refusing = full.Accept();
    ASSERT_TRUE(refusing);
    CZnParamMessage bind;
    ASSERT_TRUE(refusing->ReadType(P2P_BIND_REQUEST, bind));

    ZnByteBuffer records;
    for (const ZnKadContactInfo& contact : {fullContact, otherContact}) {
        CZnParamMessage one;
        ZnKadContactInfo::AddParameters(contact, one, true, true);
        CZnParamMessage::Encode(one, records);
    }
    CZnParamMessage refusal;
    BuildP2pResult(refusal, P2P_BIND_RESPONSE, P2P_RESULT_NO_ROOM);
    refusal.SetParamBinaryFromBuffer(PARAM_CONTACT, records);
    ASSERT_TRUE(refusing->Send(refusal));
    EXPECT_TRUE(refusing->WaitForClose());

    std::unique_ptr<ScriptedPeer> named = other.Accept();
    ASSERT_TRUE(named);
    ASSERT_TRUE(named->ReadType(P2P_BIND_REQUEST, bind));
    EXPECT_TRUE(UINT128::IsEqual(bind.GetParamUInt128(PARAM_FILE_HASH), hash));
}

TEST_F(TwoNodeSwarm, SourceAnswersAScriptedPeerAsTheProtocolSays)
{
    const int32_t channel = pair->AddSourceChannel(BroadcastSource(), hash);
    ASSERT_GT(channel, 0);
    uint32_t code = 0;
    EXPECT_FALSE(BindScriptedPeer(pair->peerTcpPort, UINT128(7, 7), &code));
    EXPECT_EQ(code, uint32_t(P2P_RESULT_NO_CHANNEL));
    std::unique_ptr<ScriptedPeer> peer = BindScriptedPeer(pair->peerTcpPort, hash);
    ASSERT_TRUE(peer);

    // Streaming starts with a source list request, the cache list and a block map.
    CZnParamMessage got;
    ASSERT_TRUE(peer->ReadType(P2P_LIST_SOURCE_REQUEST, got));
    EXPECT_EQ(got.GetParamUInt(PARAM_MAX_CONTACTS), 60u);
    ASSERT_TRUE(peer->ReadType(P2P_STREAM_CACHE_LIST_DATA, got));
    std::vector<ZnFtStreamCacheListEntry> caches;
    ASSERT_TRUE(ReadStreamCacheList(got.GetParam(PARAM_PAYLOAD).GetBinary(), caches));
    ASSERT_EQ(caches.size(), 1u);
    EXPECT_TRUE(UINT128::IsEqual(caches[0].hashId, hash));
    EXPECT_EQ(caches[0].flags, 2u); // a broadcast
    ASSERT_TRUE(peer->ReadType(P2P_STREAM_BLOCK_MAP_DATA, got));
    EXPECT_GT(got.GetParam(PARAM_PAYLOAD).GetBinary().GetUnreadCount(), 0);

    // A source list whose record lacks its contact id is dropped; the
    // connection goes on (the keep-alive below is answered).
    {
        CZnParamMessage record;
        record.SetParamUInt(PARAM_CONTACT_AGE, 1);
        record.SetParamUInt(PARAM_CONTACT_TTL, 60);
        ZnByteBuffer records;
        CZnParamMessage::Encode(record, records);
        CZnParamMessage list;
        BuildListSourceResponse(list, records);
        ASSERT_TRUE(peer->Send(list));
    }

    struct Exchange {
        const char* what;
        std::function<void(CZnParamMessage&)> request;
        int32_t answer;
        uint32_t code;
    };
    const UINT128 unknown = GenerateRandomUint128();
    const std::vector<Exchange> exchanges = {
        {"keep-alive", [](CZnParamMessage& m) { m.SetParamUInt(PARAM_MESSAGE_KIND, P2P_KEEP_ALIVE_REQUEST); },
         P2P_KEEP_ALIVE_RESPONSE, 0},
        {"body of an unknown message",
         [&](CZnParamMessage& m) {
             m.SetParamUInt(PARAM_MESSAGE_KIND, P2P_MESSAGE_BODY_REQUEST);
             m.SetParamUInt128(PARAM_MESSAGE_ID, unknown);
         },
         P2P_MESSAGE_BODY_RESPONSE, P2P_RESULT_NO_MESSAGE},
        {"header of an unknown cache", [](CZnParamMessage& m) { BuildStreamHeaderRequest(m, 99); },
         P2P_STREAM_HEADER_RESPONSE, P2P_RESULT_NO_CACHE},
        {"header of the channel's cache", [&](CZnParamMessage& m) { BuildStreamHeaderRequest(m, caches[0].aliasId); },
         P2P_STREAM_HEADER_RESPONSE, P2P_RESULT_OK},
        {"sources, none asked for", [](CZnParamMessage& m) { BuildListSourceRequest(m, 0); },
         P2P_LIST_SOURCE_RESPONSE, P2P_RESULT_OK},
        {"a group of an unknown cache", [](CZnParamMessage& m) { BuildStreamBlockRequest(m, 99, 100); },
         P2P_STREAM_BLOCK_RESPONSE, 19},
    };
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.what);
        CZnParamMessage request;
        exchange.request(request);
        ASSERT_TRUE(peer->Send(request));
        ASSERT_TRUE(peer->ReadType(exchange.answer, got));
        if (exchange.answer != P2P_KEEP_ALIVE_RESPONSE) {
            EXPECT_EQ(got.GetParamUInt(PARAM_RESULT_CODE), exchange.code);
        }
        if (exchange.answer == P2P_STREAM_HEADER_RESPONSE && exchange.code == P2P_RESULT_OK) {
            EXPECT_EQ(got.GetParamUInt(PARAM_STREAM_HEADER_FLAG), 1u);
            const ZnByteBuffer& header = got.GetParam(PARAM_PAYLOAD).GetBinary();
            EXPECT_EQ(asftest::Bytes(header.GetReadPointer(), header.GetReadPointer() + header.GetUnreadCount()),
                      BroadcastSource().asf.header);
        }
        if (exchange.answer == P2P_LIST_SOURCE_RESPONSE) {
            // This node's own record only.
            std::vector<CZnParamMessage> records;
            ASSERT_TRUE(SplitParamMessages(got.GetParam(PARAM_PAYLOAD).GetBinary(), 64, records));
            ASSERT_EQ(records.size(), 1u);
            const ZnAppProfile& profile = GetAppProfile();
            const auto guard = profile.LockForReading();
            EXPECT_TRUE(UINT128::IsEqual(records[0].GetParamUInt128(PARAM_CONTACT_ID),
                                         profile.GetLocalContact().contactId));
        }
    }
}

} // namespace
} // namespace trx_test
