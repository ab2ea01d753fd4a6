// Cost of the master/worker messages on their hot path: a send request built
// with its payload and read back by the comm pool, and the collector's pass over
// connections that other threads still pin.
#include <benchmark/benchmark.h>

#include <vector>

#include "net/ZnConnectionProtocol.h"
#include "net/ZnMasterConnection.h"
#include "net/ZnRemovableIndexList.h"

namespace {

void BM_SendRequestBuildAndRead(benchmark::State& state) {
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        auto body = BuildSendBufferRequest(91, 0, payload.data(), static_cast<int32_t>(payload.size()));
        uint32_t worker = 0;
        benchmark::DoNotOptimize(ReadWorkerConnectionId(*body, worker));
        benchmark::DoNotOptimize(body->GetBuffer().GetUnreadCount());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SendRequestBuildAndRead)->Arg(1460)->Arg(65536);

void BM_CollectorPassOverPinnedConnections(benchmark::State& state) {
    std::vector<CZnMasterConnection*> connections;
    ZnRemovableIndexList list;
    for (int64_t i = 0; i < state.range(0); ++i) {
        auto* connection = new CZnMasterConnection;
        connection->AddRef();
        connection->AddRef(); // one pin stays: every pass keeps them all queued
        list.Add(connection);
        connections.push_back(connection);
    }
    const ZnRemovableIndexList::Deleter deleter = [](CZnObject* object) { delete object; };
    for (auto _ : state)
        benchmark::DoNotOptimize(list.Collect(deleter));
    for (CZnMasterConnection* connection : connections)
        connection->Release();
    list.Collect(deleter);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectorPassOverPinnedConnections)->Arg(100)->Arg(10000);

} // namespace
