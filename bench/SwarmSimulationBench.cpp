// A channel's swarm past one machine, simulated in one process
// (transceiver/tests/SwarmSimulation.h says what is real and what is simulated):
// the figures of a crowd of watchers that join within a minute, while a share of
// them leaves and is replaced and the source loops its stream.
#include <benchmark/benchmark.h>

#include "transceiver/tests/SwarmSimulation.h"

namespace {

// Arguments: watchers, simulated seconds, leaves per minute in thousandths of the
// watchers, seconds between loops of the source (0: none), and 1 for the links of
// the node-process runs on one machine (loopback: no loss, every node reachable,
// uploads of 100 Mbit/s and more) to check the simulation against them.
//
// 10,000 watchers do not fit: every node mirrors each peer's block map in its
// servents, about 2 MB a node with its 100 peers, 2 GB at 1,000 watchers.
void BM_SwarmSimulation(benchmark::State& state)
{
    trx_test::SwarmSimFigures f;
    for (auto _ : state) {
        trx_test::SwarmSimConfig config;
        config.watchers = int(state.range(0));
        config.seconds = int(state.range(1));
        config.leavesPerMinute = double(state.range(2)) / 1000;
        config.loopSeconds = int(state.range(3));
        config.seed = 5;
        if (state.range(4) != 0) {
            config.lossRate = 0;
            config.unreachableShare = 0;
            config.sourceUploadMbit = 1000;
            config.medianUploadMbit = 1000;
        }
        f = trx_test::RunSwarmSimulation(config);
    }
    state.counters["watchers_seen"] = f.watchersSeen;
    state.counters["continuity"] = f.continuity;
    state.counters["startup_median_s"] = f.startup.median;
    state.counters["startup_p90_s"] = f.startup.p90;
    state.counters["joiners"] = f.joiners.count;
    state.counters["joiner_startup_median_s"] = f.joiners.median;
    state.counters["joiner_startup_p90_s"] = f.joiners.p90;
    state.counters["start_lag_median_s"] = f.startLag.median;
    state.counters["start_lag_p90_s"] = f.startLag.p90;
    state.counters["never_started"] = f.neverStarted;
    state.counters["source_conns_mean"] = f.sourceConnectionsMean;
    state.counters["source_conns_max"] = f.sourceConnectionsMax;
    state.counters["source_share"] = f.sourceShare;
    state.counters["upload_median_kbit"] = f.uploadMedianKbit;
    state.counters["upload_p99_kbit"] = f.uploadP99Kbit;
    state.counters["upload_max_kbit"] = f.uploadMaxKbit;
    state.counters["msgs_per_node_s"] = f.messagesPerNodeSecond;
    state.counters["loops"] = f.loops;
    state.counters["cpu_s_per_sim_s"] = f.cpuSecondsPerSimSecond;
}
BENCHMARK(BM_SwarmSimulation)
    ->Args({20, 180, 0, 0, 1})
    ->Args({50, 180, 0, 0, 1})
    ->Args({100, 180, 0, 0, 1})
    ->Args({100, 600, 20, 240, 0})
    ->Args({1000, 300, 20, 240, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
