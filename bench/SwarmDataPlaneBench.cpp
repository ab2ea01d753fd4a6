// The swarm's per-channel work: building and applying a block map, one pass of
// the request scheduler over 30 peers and of the server over 30 and 100, and the
// size of one channel's stream model (its active cache and 30 peers' mirrors of it).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBlockMap.h"
#include "transceiver/ZnFtGroupScheduler.h"
#include "transceiver/ZnFtGroupServer.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace {

constexpr int32_t kFirst = 10000;
constexpr int32_t kWindow = 240;
constexpr int kPeers = 30;
const UINT128 kHash(7, 7);

template <class T>
T* Create(CZnContainerObject& parent)
{
    return static_cast<T*>(CZnContainerObject::CreateChild(T::GetThisClass(), false, &parent));
}

// A channel whose active cache holds a window of 240 completed groups with a hole
// every 17, and 30 peers that mirror what they offer.
struct Channel {
    CZnFtStreamCacheGroup_LiveStream_In caches;
    CZnFtStreamCache_In* active = nullptr;
    std::vector<std::unique_ptr<CZnFtServent_Peer>> peers;

    Channel()
    {
        active = Create<CZnFtStreamCache_In>(caches);
        active->hashId = kHash;
        active->aliasId = 1;
        active->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
        active->SetReady();
        active->firstSequence = kFirst;
        active->firstActiveSequence = kFirst;
        active->lastSequence = kFirst + kWindow - 1;
        caches.currentStreamAliasId = 1;
        for (int32_t k = 0; k < kWindow; ++k) {
            if (k % 17 == 5)
                continue;
            auto* group = new CZnFtStreamPacketGroup_Media;
            group->SetSequence(kFirst + k);
            group->SetState(PACKET_GROUP_STATE_COMPLETED);
            group->uploadQuota = 5;
            active->GetPacketGroups()->AddChild(group);
        }
    }

    void AddMirrors(const ZnByteBuffer& blockMap)
    {
        for (int p = 0; p < kPeers; ++p) {
            peers.push_back(std::make_unique<CZnFtServent_Peer>());
            auto* mirror = Create<CZnFtStreamCache_In>(*Create<CZnFtStreamCacheGroup_In>(*peers.back()));
            mirror->hashId = kHash;
            mirror->aliasId = 1;
            ApplyBlockMap(*static_cast<CZnFtStreamCacheGroup_In*>(mirror->GetParent()), blockMap);
        }
    }
};

void BM_BlockMapBuild(benchmark::State& state)
{
    Channel channel;
    int64_t bytes = 0;
    for (auto _ : state) {
        ZnByteBuffer entries;
        BuildBlockMapEntries(channel.caches, entries);
        bytes = entries.GetUnreadCount();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["map_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BlockMapBuild);

void BM_BlockMapApply(benchmark::State& state)
{
    Channel channel;
    ZnByteBuffer entries;
    BuildBlockMapEntries(channel.caches, entries);
    CZnFtStreamCacheGroup_In mirrors;
    auto* mirror = Create<CZnFtStreamCache_In>(mirrors);
    mirror->aliasId = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(ApplyBlockMap(mirrors, entries));
}
BENCHMARK(BM_BlockMapApply);

// One scheduler pass with 30 usable peers; the requests it makes are undone
// outside the timing so that every pass finds the same work.
void BM_SchedulerPass(benchmark::State& state)
{
    Channel source;
    ZnByteBuffer entries;
    BuildBlockMapEntries(source.caches, entries);
    Channel watcher;
    watcher.active->GetPacketGroups()->DeleteAllChildren();
    watcher.AddMirrors(entries);
    std::vector<ZnFtSchedulerPeer> peers;
    for (auto& peer : watcher.peers)
        peers.push_back({peer.get(), 1 << 20});
    for (auto _ : state) {
        const ZnFtSchedulerResult result = ScheduleGroupRequests(watcher.caches, peers, 1'700'000'000);
        benchmark::DoNotOptimize(result.requests.size());
        state.PauseTiming();
        watcher.active->GetPacketGroups()->DeleteAllChildren();
        for (auto& peer : watcher.peers) {
            auto* mirrors = static_cast<CZnFtStreamCacheGroup_In*>(peer->GetFirstChild());
            static_cast<CZnFtStreamCache_In*>(mirrors->GetFirstChild())->GetPacketGroups()->DeleteAllChildren();
            ApplyBlockMap(*mirrors, entries);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SchedulerPass);

// Marks every output group the peer holds as refused, as the server leaves them
// for a minute.
void RefuseAll(CZnFtServent_Peer& peer)
{
    auto* outputs = static_cast<CZnContainerObject*>(peer.GetFirstChild());
    auto* cache = outputs ? static_cast<CZnFtStreamCache_Out*>(outputs->GetFirstChild()) : nullptr;
    CZnFtBaseStreamPacketGroupGroup* groups = cache ? cache->GetPacketGroups() : nullptr;
    for (CZnObject* g = groups ? groups->GetFirstChild() : nullptr; g; g = groups->GetNextChild(g))
        static_cast<CZnFtBaseStreamPacketGroup*>(g)->SetState(PACKET_GROUP_STATE_DENIED);
}

// One serving pass over range(0) peers, each holding range(1) refused groups, of
// which every range(2)-th has one request waiting (each group served once per
// pass and its upload count reset outside the timing). 30 peers that all ask is
// a small swarm; 100 peers of which one in ten asks, each with the refusals of
// the last minute, is a node many peers ask.
void BM_ServePass(benchmark::State& state)
{
    const auto peerCount = static_cast<int>(state.range(0));
    const auto refused = static_cast<int32_t>(state.range(1));
    const auto askingEvery = static_cast<int>(state.range(2));
    Channel channel;
    std::vector<std::unique_ptr<CZnFtServent_Peer>> peers;
    std::vector<ZnFtServingPeer> serving;
    for (int p = 0; p < peerCount; ++p) {
        peers.push_back(std::make_unique<CZnFtServent_Peer>());
        peers.back()->buildNumber = 75;
        serving.push_back({peers.back().get(), 100 * 1024});
    }
    int64_t asked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int p = 0; p < peerCount; ++p) {
            CZnFtServent_Peer& peer = *peers[static_cast<size_t>(p)];
            peer.DeleteAllChildren();
            for (int32_t r = 0; r < refused; ++r)
                TakeStreamBlockRequest(&channel.caches, peer, 1, kFirst + 100 + r, 1'700'000'000);
            RefuseAll(peer);
            if (p % askingEvery == 0) {
                TakeStreamBlockRequest(&channel.caches, peer, 1, kFirst + (2 * p) % kWindow, 1'700'000'000);
                ++asked;
            }
        }
        for (CZnObject* g = channel.active->GetPacketGroups()->GetFirstChild(); g;
             g = channel.active->GetPacketGroups()->GetNextChild(g))
            static_cast<CZnFtStreamPacketGroup_Media*>(g)->uploadCount = 0;
        state.ResumeTiming();
        const ZnFtServeResult result = ServeGroupRequests(channel.caches, serving);
        benchmark::DoNotOptimize(result.transfers.size());
    }
    state.SetItemsProcessed(asked);
}
BENCHMARK(BM_ServePass)->Args({kPeers, 0, 1})->Args({100, 16, 10});

// The objects of one channel's model: the active cache's 240 groups and 30 peers'
// mirrors of them (group objects, their list nodes and map entries).
void BM_ChannelModelSize(benchmark::State& state)
{
    Channel source;
    ZnByteBuffer entries;
    BuildBlockMapEntries(source.caches, entries);
    for (auto _ : state) {
        Channel watcher;
        watcher.AddMirrors(entries);
        benchmark::DoNotOptimize(watcher.peers.size());
    }
    // Per group: the object, a list node of three pointers and a map entry.
    constexpr double kNodeAndEntry = 3 * sizeof(void*) + 4 * sizeof(void*);
    const double ownGroups = kWindow - kWindow / 17;
    const double bytes = ownGroups * (sizeof(CZnFtStreamPacketGroup_Media) + kNodeAndEntry)
        + kPeers * ownGroups * (sizeof(CZnFtStreamPacketGroup_In) + kNodeAndEntry)
        + kPeers * (sizeof(CZnFtServent_Peer) + sizeof(CZnFtStreamCacheGroup_In) + sizeof(CZnFtStreamCache_In));
    state.counters["model_bytes_per_channel"] = bytes;
}
BENCHMARK(BM_ChannelModelSize);

} // namespace
