// Two transceivers trade a channel over the peer-to-peer protocol on loopback:
// the watcher binds to the source, learns its stream from the cache list, block
// maps and header, fetches every packet group and serves them to a stock player.
// Once over TCP only and once over the reliable UDP stream only.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "ScriptedPeer.h"
#include "SwarmTestNodes.h"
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

// What a node holds of a channel's active stream.
struct ChannelCopy {
    asftest::Bytes header;
    std::map<int32_t, asftest::Bytes> groups; // completed groups by sequence, as their packets
    int32_t peerTransport = -1;               // transport of the first streaming peer connection
    bool operator==(const ChannelCopy& other) const { return header == other.header && groups == other.groups; }
};

// A player starts once a run of this many groups is ready.
constexpr size_t kPlayerStartGroups = 16;

ChannelCopy CopyOf(PlayerServerTransceiver& node, int32_t channel)
{
    ChannelCopy copy;
    node.RunOn([&](PlayerServerTransceiver& t) {
        CZnFtFile_LiveStream* file = t.FindFile(channel);
        CZnFtStreamCache_In* cache = file ? FindActiveInputCache(file) : nullptr;
        auto* header = cache ? DynamicDownCast<CZnFtStreamHeader_Asf>(cache->GetStreamHeader()) : nullptr;
        if (!header)
            return;
        const ZnByteBuffer& raw = header->GetInfo().rawHeader;
        copy.header.assign(raw.GetReadPointer(), raw.GetReadPointer() + raw.GetUnreadCount());
        CZnFtBaseStreamPacketGroupGroup* groups = cache->GetPacketGroups();
        for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
            auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
            if (!group || group->GetState() != PACKET_GROUP_STATE_COMPLETED)
                continue;
            ZnByteBuffer packets;
            EncodeStreamPacketGroup_Asf(*group, packets);
            copy.groups[group->GetSequence()].assign(packets.GetReadPointer(),
                                                     packets.GetReadPointer() + packets.GetUnreadCount());
        }
        ForEachSwarmServent(*file, false, [&](CZnFtBaseServent& servent) {
            if (CZnFtConnection_ShareStream* connection = FindStreamingConnection(servent);
                connection && copy.peerTransport < 0)
                copy.peerTransport = connection->m_transport;
        });
    });
    return copy;
}

// The source's groups from the watcher's first one on: a watcher that joins a
// live channel starts near its newest groups.
ChannelCopy Since(const ChannelCopy& source, const ChannelCopy& watcher)
{
    ChannelCopy since = source;
    if (!watcher.groups.empty())
        since.groups.erase(since.groups.begin(), since.groups.lower_bound(watcher.groups.begin()->first));
    return since;
}

class TwoNodeSwarm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASF_REQUIRE_FFMPEG();
        ASSERT_FALSE(BroadcastSource().asf.packets.empty());
        pair = std::make_unique<SwarmPair>(folder.Path().string());
        ASSERT_EQ(pair->Failure(), "");
    }
    void TearDown() override { pair.reset(); }

    // The watcher's copy once it holds the source's groups from where it joined to
    // the newest, enough for a player to start; or after the wait.
    ChannelCopy WaitForWatcherCopy(int32_t channel, const ChannelCopy& want)
    {
        ChannelCopy got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            got = CopyOf(*pair->watcher, channel);
            if (got.groups.size() >= kPlayerStartGroups && got.groups.size() == Since(want, got).groups.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        } while (std::chrono::steady_clock::now() < until);
        return got;
    }

    void TradeAndPlay(PeerTransport transport)
    {
        const UINT128 channelHash = StreamHashOf(BroadcastSource().asf.header);
        const int32_t sourceChannel = pair->AddSourceChannel(BroadcastSource(), channelHash);
        ASSERT_GT(sourceChannel, 0);
        const ChannelCopy want = CopyOf(*pair->source, sourceChannel);
        ASSERT_GE(want.groups.size(), 17u);
        const int32_t watcherChannel = pair->AddWatcherChannel(channelHash, transport);
        ASSERT_GT(watcherChannel, 0);

        const ChannelCopy got = WaitForWatcherCopy(watcherChannel, want);
        EXPECT_EQ(got.peerTransport, transport == PeerTransport::kTcp ? CZnMasterConnection::TRANSPORT_TCP
                                                                      : CZnMasterConnection::TRANSPORT_UDP_STREAM);
        EXPECT_EQ(got.header, want.header);
        EXPECT_GE(got.groups.size(), kPlayerStartGroups);
        EXPECT_TRUE(got == Since(want, got)) << "the watcher's groups differ from the source's";

        const CommandResult play = RunCommand("ffmpeg -nostdin -v error -i " + pair->PlayerUrl(watcherChannel) +
                                              " -t 10 -f null -", 60);
        EXPECT_EQ(play.exitCode, 0) << play.output;
        EXPECT_EQ(play.output, "") << "ffmpeg reported errors";
    }

    TempFolder folder;
    std::unique_ptr<SwarmPair> pair;
};

TEST_F(TwoNodeSwarm, WatcherTakesTheChannelFromItsPeerOverTcpAndAPlayerDecodesIt)
{
    TradeAndPlay(PeerTransport::kTcp);
}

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
