// Two transceivers trade a channel over the peer-to-peer protocol on loopback:
// the watcher binds to the source, learns its stream from the cache list, block
// maps and header, fetches the packet groups and serves them to a stock player,
// here over the reliable UDP stream only. The bind request checked byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "ScriptedPeer.h"
#include "SwarmFixture.h"
#include "core/ZnAppProfile.h"
#include "core/ZnParamMessage.h"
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

} // namespace
} // namespace trx_test
