// A channel relayed between two nodes of one process over loopback TCP with the
// peer-to-peer protocol: the source holds a canned channel, the watcher joins and
// fetches the groups a player needs to start. Reported per run: the relayed
// Mbit/s (group bytes the watcher took over the time from its join to the last
// of them), the process's CPU seconds per relayed Mbit (both nodes, the comm
// pool and the idle passes included), and the heap the channel holds on both
// nodes once traded (heap_per_channel_kib: bytes in use by the allocator, the
// sanitizer's when the program is built with it).
#include <benchmark/benchmark.h>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps the heap count when it replaces malloc.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <chrono>
#include <memory>
#include <thread>

#include "BenchProcessCpu.h"

#include "core/tests/TempFolder.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtGroupPayload.h"
#include "transceiver/tests/SwarmTestNodes.h"

namespace {


size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Bytes of the completed groups of the channel's active stream.
int64_t CompletedBytes(trx_test::PlayerServerTransceiver& node, int32_t channel, int32_t& groups)
{
    int64_t bytes = 0;
    groups = 0;
    node.RunOn([&](trx_test::PlayerServerTransceiver& t) {
        CZnFtFile_LiveStream* file = t.FindFile(channel);
        CZnFtStreamCache_In* cache = file ? FindActiveInputCache(file) : nullptr;
        if (!cache)
            return;
        CZnFtBaseStreamPacketGroupGroup* all = cache->GetPacketGroups();
        for (CZnObject* child = all->GetFirstChild(); child; child = all->GetNextChild(child))
            if (auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
                group && group->GetState() == PACKET_GROUP_STATE_COMPLETED) {
                ZnByteBuffer packets;
                EncodeStreamPacketGroup_Asf(*group, packets);
                bytes += packets.GetUnreadCount();
                ++groups;
            }
    });
    return bytes;
}

void BM_SwarmRelay_TwoNodesOverTcp(benchmark::State& state)
{
    const trx_test::CannedSource& canned = trx_test::BroadcastSource();
    if (canned.asf.packets.empty()) {
        state.SkipWithError("no canned channel (is ffmpeg installed?)");
        return;
    }
    for (auto _ : state) {
        // Each run starts from nothing: a data folder of its own (no channels kept
        // from the last run) and listeners on fresh ports.
        const TempFolder folder;
        trx_test::SwarmPair pair(folder.Path().string());
        if (!pair.Failure().empty()) {
            state.SkipWithError(pair.Failure().c_str());
            return;
        }
        const UINT128 hash = trx_test::StreamHashOf(canned.asf.header);
        const size_t heapBefore = HeapInUse();
        const int32_t source = pair.AddSourceChannel(canned, hash);
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const int32_t watcher = pair.AddWatcherChannel(hash, trx_test::PeerTransport::kTcp);
        int32_t groups = 0;
        int64_t bytes = 0;
        const auto until = start + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            bytes = CompletedBytes(*pair.watcher, watcher, groups);
            if (groups >= 16)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const size_t heapAfter = HeapInUse();
        if (source == 0 || groups < 16) {
            state.SkipWithError("the watcher did not get the channel");
            return;
        }
        const double megabits = double(bytes) * 8 / 1e6;
        state.counters["relayed_mbit_per_s"] = megabits / seconds;
        state.counters["cpu_s_per_relayed_mbit"] = cpu / megabits;
        state.counters["heap_per_channel_kib"] = (double(heapAfter) - double(heapBefore)) / 1024;
        state.counters["join_to_16_groups_s"] = seconds;
    }
}
BENCHMARK(BM_SwarmRelay_TwoNodesOverTcp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
