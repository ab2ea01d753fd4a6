// Kad lookups at 1,000 nodes, simulated in one process (kad/tests/KadLookupSimulation.h
// says what is real and what is simulated). Counters give the figures with all
// nodes up and after a quarter of them stopped; the churn simulation gives them
// for 10,000 nodes that come and go at 10 % an hour, 5 % of which never answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kad/tests/KadLookupSimulation.h"

namespace {

using kadsim::LookupResult;
using kadsim::SimNetwork;

struct Figures {
    int lookups = 0, ok = 0, hops = 0, maxHops = 0, sent = 0;
    int64_t first = 0, firstCount = 0, final = 0;
    int searches = 0, found = 0;
    int stores = 0, storedOn = 0;

    void Add(const LookupResult& r, bool ok) {
        ++lookups;
        this->ok += ok;
        hops += r.hops;
        maxHops = std::max(maxHops, r.hops);
        sent += r.sent;
        if (r.firstMs >= 0) {
            first += r.firstMs;
            ++firstCount;
        }
        final += r.finalMs;
    }
};

void Round(SimNetwork& net, int lookups, int keywords, Figures& f, std::vector<UINT128>& stored) {
    std::vector<size_t> alive = net.Answering();
    auto pick = [&] { return alive[net.Rng()() % alive.size()]; };
    for (int n = 0; n < lookups; ++n) {
        const size_t from = pick();
        const size_t to = pick();
        if (from == to)
            continue;
        const LookupResult r = net.Lookup(from, net.Node(to).id, false);
        f.Add(r, r.reachedAny && r.reached == net.Node(net.TrueClosest(net.Node(to).id)).id);
    }
    for (int k = 0; k < keywords; ++k) {
        const UINT128 keyword(net.Rng()(), net.Rng()());
        LookupResult lookup;
        f.storedOn += net.Store(pick(), keyword, lookup);
        ++f.stores;
        stored.push_back(keyword);
    }
    for (const UINT128& keyword : stored) {
        const LookupResult r = net.Lookup(pick(), keyword, true);
        ++f.searches;
        f.found += r.found;
    }
}

void Report(benchmark::State& state, const char* prefix, const Figures& f) {
    const std::string p = prefix;
    state.counters[p + "find_ok_pct"] = f.lookups ? 100.0 * f.ok / f.lookups : 0;
    state.counters[p + "hops_mean"] = f.lookups ? double(f.hops) / f.lookups : 0;
    state.counters[p + "hops_max"] = f.maxHops;
    state.counters[p + "sent_per_lookup"] = f.lookups ? double(f.sent) / f.lookups : 0;
    state.counters[p + "first_ms"] = f.firstCount ? double(f.first) / f.firstCount : -1;
    state.counters[p + "final_ms"] = f.lookups ? double(f.final) / f.lookups : 0;
    state.counters[p + "stored_on"] = f.stores ? double(f.storedOn) / f.stores : 0;
    state.counters[p + "search_ok_pct"] = f.searches ? 100.0 * f.found / f.searches : 0;
}

} // namespace

// Arguments: nodes, lookups per round, keywords per round, whether a node looks up its
// own id once it has joined.
static void BM_KadLookupSimulation(benchmark::State& state) {
    Figures up, down;
    for (auto _ : state) {
        SimNetwork net(int(state.range(0)), 11, state.range(3) != 0);
        std::vector<UINT128> stored;
        up = Figures();
        down = Figures();
        Round(net, int(state.range(1)), int(state.range(2)), up, stored);
        std::vector<size_t> alive = net.Answering();
        std::shuffle(alive.begin(), alive.end(), net.Rng());
        for (size_t i = 0; i < alive.size() / 4; ++i)
            net.Node(alive[i]).alive = false;
        Round(net, int(state.range(1)), int(state.range(2)), down, stored);
    }
    Report(state, "up_", up);
    Report(state, "kill25_", down);
}
BENCHMARK(BM_KadLookupSimulation)->Args({1000, 1000, 50, 0})->Args({1000, 1000, 50, 1})->Iterations(1)->Unit(benchmark::kSecond);

// Arguments: nodes, simulated minutes. A node looks up its own id once it joined.
static void BM_KadChurnSimulation(benchmark::State& state)
{
    kadsim::ChurnFigures f;
    for (auto _ : state) {
        kadsim::ChurnConfig config;
        config.nodes = int(state.range(0));
        config.minutes = int(state.range(1));
        config.seed = 13;
        f = kadsim::RunChurnSimulation(config);
    }
    state.counters["lookups"] = f.lookups;
    state.counters["lookup_ok_pct"] = f.lookupOkPct;
    state.counters["first_median_ms"] = f.firstMedianMs;
    state.counters["first_p90_ms"] = f.firstP90Ms;
    state.counters["closest_median_ms"] = f.reachedMedianMs;
    state.counters["closest_p90_ms"] = f.reachedP90Ms;
    state.counters["final_median_ms"] = f.finalMedianMs;
    state.counters["final_p90_ms"] = f.finalP90Ms;
    state.counters["searches"] = f.searches;
    state.counters["search_1min_ok_pct"] = f.searchOkPct;
    state.counters["replaced"] = f.replaced;
}
BENCHMARK(BM_KadChurnSimulation)->Args({10000, 120})->Iterations(1)->Unit(benchmark::kSecond);
