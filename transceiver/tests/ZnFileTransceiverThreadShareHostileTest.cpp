// Peers that lie, flood, stall or say nothing, scripted against a source node
// while a real watcher takes the channel from it over TCP: the watcher still gets
// its groups and a player decodes them, the source's own stream is left as it
// was, and what the hostile peers send is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "ScriptedPeer.h"
#include "SwarmFixture.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "core/tests/TempFolder.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBlockMap.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnectionLimits.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtSwarmMessages.h"
#include "transceiver/ZnFtSwarmServents.h"

namespace trx_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

int32_t CountSwarmMessages(PlayerServerTransceiver& node, int32_t channel)
{
    int32_t count = -1;
    node.RunOn([&](PlayerServerTransceiver& t) {
        CZnFtFile_LiveStream* file = t.FindFile(channel);
        const auto* messages = file ? DynamicDownCast<CZnFtBaseMessageGroup>(
                                          file->FindFirstChild(CZnFtBaseMessageGroup::GetThisClass(), true))
                                    : nullptr;
        count = messages ? messages->GetCount() : 0;
    });
    return count;
}

// Groups and window of the channel's active stream.
struct StreamShape {
    int32_t groups = -1;
    int32_t first = 0;
    int32_t last = 0;
    bool operator==(const StreamShape&) const = default;
};

StreamShape ShapeOf(PlayerServerTransceiver& node, int32_t channel)
{
    StreamShape shape;
    node.RunOn([&](PlayerServerTransceiver& t) {
        CZnFtFile_LiveStream* file = t.FindFile(channel);
        if (CZnFtStreamCache_In* cache = file ? FindActiveInputCache(file) : nullptr) {
            shape.groups = cache->GetPacketGroups()->GetCount();
            shape.first = cache->firstSequence;
            shape.last = cache->lastSequence;
        }
    });
    return shape;
}

// Whether a peer's cache of that alias id is READY on the node.
bool HasReadyPeerCache(CZnFtFile_LiveStream& file, int32_t aliasId)
{
    bool ready = false;
    ForEachSwarmServent(file, false, [&](CZnFtBaseServent& servent) {
        const auto* caches = DynamicDownCast<CZnFtStreamCacheGroup_In>(
            servent.FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), false));
        const CZnFtBaseStreamCache* cache = caches ? caches->FindCacheByAliasId(aliasId) : nullptr;
        ready = ready || (cache && cache->IsReady());
    });
    return ready;
}

// Waits until a peer's cache `aliasId` is READY on the node and the window
// adjustment of the channel has run `passes` times since.
bool WaitForAdjustPasses(PlayerServerTransceiver& node, int32_t channel, int32_t aliasId, int32_t passes)
{
    uint32_t lastClock = 0;
    int32_t seen = -1;
    const auto until = std::chrono::steady_clock::now() + seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        node.RunOn([&](PlayerServerTransceiver& t) {
            CZnFtFile_LiveStream* file = t.FindFile(channel);
            if (!file)
                return;
            if (seen < 0 && HasReadyPeerCache(*file, aliasId)) {
                seen = 0;
                lastClock = file->adjustCacheClock;
            } else if (seen >= 0 && file->adjustCacheClock != lastClock) {
                ++seen;
                lastClock = file->adjustCacheClock;
            }
        });
        if (seen >= passes)
            return true;
        std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
}

// How many of `connections` the other side closed before `until`; the count
// stops once it reaches `enough`.
int32_t CountClosedBefore(const std::vector<std::unique_ptr<ScriptedPeer>>& connections,
                          std::chrono::steady_clock::time_point until, int32_t enough)
{
    std::vector<bool> closed(connections.size(), false);
    int32_t count = 0;
    while (count < enough && std::chrono::steady_clock::now() < until)
        for (size_t i = 0; i < connections.size() && count < enough; ++i)
            if (!closed[i] && connections[i]->WaitForClose(milliseconds(10))) {
                closed[i] = true;
                ++count;
            }
    return count;
}

// Each hostile peer in turn, while the watcher trades with the source.
void Attack(SwarmPair& pair, const UINT128& hash, int32_t sourceChannel)
{
    const StreamShape sourceShape = ShapeOf(*pair.source, sourceChannel);
    // A flood of swarm messages, each a new id with a TTL far above any the
    // program gives, and source lists with as many records as a list may hold.
    std::unique_ptr<ScriptedPeer> flooder = BindScriptedPeer(pair.peerTcpPort, hash);
    ASSERT_TRUE(flooder);
    {
        ZnByteBuffer burst;
        for (int i = 0; i < 1000; ++i) {
            CZnParamMessage message;
            BuildMessageBody(message, P2P_MESSAGE_BODY_DATA, GenerateRandomUint128(), 3, 0x7FFFFFFF, CZnParamMessage());
            CZnParamMessage::Encode(message, burst);
        }
        ZnByteBuffer records;
        for (size_t i = 0; i < kMaxContactRecordsPerMessage; ++i) {
            const ZnByteBuffer record = RandomRecord();
            records.WriteBytes(record.GetReadPointer(), record.GetUnreadCount());
        }
        CZnParamMessage list;
        BuildListSourceResponse(list, records);
        CZnParamMessage::Encode(list, burst);
        ASSERT_TRUE(flooder->SendRaw(asftest::Bytes(burst.GetReadPointer(), burst.GetReadPointer() + burst.GetUnreadCount())));
    }

    // A liar: it offers the channel's stream as the youngest there is, with a
    // window far from the source's.
    std::unique_ptr<ScriptedPeer> liar = BindScriptedPeer(pair.peerTcpPort, hash);
    ASSERT_TRUE(liar);
    {
        ZnByteBuffer list;
        AppendStreamCacheListEntry(list, {hash, 7, 2});
        CZnParamMessage caches;
        BuildStreamCacheListData(caches, list);
        ASSERT_TRUE(liar->Send(caches));
        std::vector<uint32_t> sequences;
        for (uint32_t s = 500000; s <= 500300; ++s)
            sequences.push_back(s);
        ZnByteBuffer entries;
        AppendBlockMapEntry(entries, 7, 0, 500000, 500300, sequences);
        CZnParamMessage map;
        BuildStreamBlockMapData(map, entries, 1u << 30, 1000000);
        ASSERT_TRUE(liar->Send(map));
    }
    // Once the source has taken the claim and adjusted its window twice since,
    // its stream is as it was; then the liar leaves.
    ASSERT_TRUE(WaitForAdjustPasses(*pair.source, sourceChannel, 7, 2));
    EXPECT_EQ(ShapeOf(*pair.source, sourceChannel), sourceShape) << "a peer's claim moved the source's stream";
    liar.reset();

    // A block list that names a sequence outside its window ends that peer.
    std::unique_ptr<ScriptedPeer> broken = BindScriptedPeer(pair.peerTcpPort, hash);
    ASSERT_TRUE(broken);
    {
        ZnByteBuffer list;
        AppendStreamCacheListEntry(list, {hash, 9, 2});
        CZnParamMessage caches;
        BuildStreamCacheListData(caches, list);
        ASSERT_TRUE(broken->Send(caches));
        const uint32_t outside[] = {900};
        ZnByteBuffer entries;
        AppendBlockMapEntry(entries, 9, 0, 100, 200, outside);
        CZnParamMessage map;
        BuildStreamBlockMapData(map, entries, 0, 0);
        ASSERT_TRUE(broken->Send(map));
        CZnParamMessage answer;
        ASSERT_TRUE(broken->ReadType(P2P_STREAM_BLOCK_MAP_ACK, answer));
        EXPECT_EQ(answer.GetParamUInt(PARAM_RESULT_CODE), uint32_t(P2P_RESULT_BAD_BLOCK_MAP));
        EXPECT_TRUE(broken->WaitForClose());
    }

    // A message that claims 100 MB is refused before anything is kept for it.
    std::unique_ptr<ScriptedPeer> huge = BindScriptedPeer(pair.peerTcpPort, hash);
    ASSERT_TRUE(huge);
    ASSERT_TRUE(huge->SendRaw({0x13, 0x00, 0xE1, 0xF5, 0x05, 0x01, 0x23, 0x00, 0x02}));
    EXPECT_TRUE(huge->WaitForClose());

    // A peer that binds and then says nothing, and one that sends a block map a
    // byte at a time.
    std::unique_ptr<ScriptedPeer> silent = BindScriptedPeer(pair.peerTcpPort, hash);
    ASSERT_TRUE(silent);
    std::unique_ptr<ScriptedPeer> slow = BindScriptedPeer(pair.peerTcpPort, hash);
    ASSERT_TRUE(slow);
    std::thread trickle([&slow] {
        CZnParamMessage map;
        BuildStreamBlockMapData(map, ZnByteBuffer(), 0, 0);
        ZnByteBuffer bytes;
        CZnParamMessage::Encode(map, bytes);
        for (int32_t i = 0; i < bytes.GetUnreadCount(); ++i) {
            slow->SendRaw({bytes.GetReadPointer()[i]});
            std::this_thread::sleep_for(milliseconds(200)); // the pace of a slow peer, not a wait for anything
        }
    });

    // One address may hold only a few admitted peers of a channel.
    std::vector<std::unique_ptr<ScriptedPeer>> crowd;
    uint32_t code = 0;
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<ScriptedPeer> more = BindScriptedPeer(pair.peerTcpPort, hash, &code);
        if (!more)
            break;
        crowd.push_back(std::move(more));
    }
    EXPECT_EQ(code, uint32_t(P2P_RESULT_NO_ROOM));
    EXPECT_LT(crowd.size(), 20u);

    // Sixty connections from one address that never speak: all but a few are let
    // go at once, that is before the reply time-out could have ended any of them.
    const auto connecting = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ScriptedPeer>> idle;
    for (int i = 0; i < 60; ++i)
        if (std::unique_ptr<ScriptedPeer> connection = ScriptedPeer::Connect(pair.peerTcpPort))
            idle.push_back(std::move(connection));
    const auto beforeTimeOut = connecting + seconds(ZnFtConnectionLimits::kReplyTimeoutSeconds - 1);
    EXPECT_GE(CountClosedBefore(idle, beforeTimeOut, 50), 50);

    trickle.join();
    EXPECT_LE(CountSwarmMessages(*pair.source, sourceChannel), kMaxSwarmMessages);
}

// The resident memory of this process, the nodes' as well as the test's, from /proc.
int64_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// What a flood may add to the process over its baseline: the node's backlog of
// queued receives (64 MiB), a receive buffer per connection and the heap's
// slack, with room for the sanitizer's quarantine of freed blocks.
constexpr int64_t kFloodGrowthBound = 320ll << 20;
constexpr int64_t kFloodBytes = 256ll << 20;

// A peer that binds and then sends cache lists, swarm messages and stream
// headers as fast as the socket takes them: the node closes it or drains it,
// and either way holds no more than the bound while the watcher trades.
void Flood(SwarmPair& pair, const UINT128& hash)
{
    const int64_t baseline = ResidentBytes();
    ASSERT_GT(baseline, 0);
    ZnByteBuffer burst;
    {
        ZnByteBuffer list;
        for (int32_t alias = 1; alias <= 200; ++alias)
            AppendStreamCacheListEntry(list, {GenerateRandomUint128(), alias, 2});
        CZnParamMessage caches;
        BuildStreamCacheListData(caches, list);
        while (burst.GetUnreadCount() < (1 << 20)) {
            CZnParamMessage::Encode(caches, burst);
            CZnParamMessage message;
            BuildMessageBody(message, P2P_MESSAGE_BODY_DATA, GenerateRandomUint128(), 3, 0x7FFFFFFF, CZnParamMessage());
            CZnParamMessage::Encode(message, burst);
        }
    }
    const asftest::Bytes bytes(burst.GetReadPointer(), burst.GetReadPointer() + burst.GetUnreadCount());
    int64_t most = baseline;
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<ScriptedPeer> flooder = BindScriptedPeer(pair.peerTcpPort, hash);
        ASSERT_TRUE(flooder);
        for (int64_t sent = 0; sent < kFloodBytes / 3 && flooder->SendRaw(bytes); sent += int64_t(bytes.size()))
            most = std::max(most, ResidentBytes());
    }
    most = std::max(most, ResidentBytes());
    EXPECT_LE(most - baseline, kFloodGrowthBound) << "baseline " << baseline << ", most " << most;
}

using HostilePeers = SwarmFixture;

TEST_F(HostilePeers, APeerFloodingAfterItsBindIsBoundedWhileAWatcherTradesOverTcp)
{
    TradeAndPlay(PeerTransport::kTcp, [this](int32_t) { Flood(*pair, hash); });
}

TEST_F(HostilePeers, APeerFloodingAfterItsBindIsBoundedWhileAWatcherTradesOverReliableUdp)
{
    TradeAndPlay(PeerTransport::kUdp, [this](int32_t) { Flood(*pair, hash); });
}

TEST_F(HostilePeers, FloodsLiesBadBytesAndIdleConnectionsDoNotStopAWatcherOverTcp)
{
    TradeAndPlay(PeerTransport::kTcp, [this](int32_t sourceChannel) { Attack(*pair, hash, sourceChannel); });
}

} // namespace

} // namespace trx_test
