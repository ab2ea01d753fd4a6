// Memory of a node that stores 100,000 registered channels for the network: their
// values sit in the alias cache file after the node file was read, every channel is
// then looked at once (a burst of searches brings each one's values back into
// memory), and afterwards only one in a hundred stays in use. The clock is moved by
// hand; the Kad thread's ten-minute cache timer ticks as the program's would. The
// counters give the heap in use and the resident memory with everything cached (the
// working set), with everything loaded, and after the idle time.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <string>

#include "core/ZnGlobalModuleThread.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasWalk.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadNetThread.h"
#include "platform/Clock.h"
#include "platform/Message.h"

namespace {

constexpr uint64_t kAliases = 100000;
constexpr uint64_t kBusyEvery = 100;
constexpr uint32_t kSaveCachePeriodSeconds = 600;

double HeapMiB() { return double(mallinfo2().uordblks) / (1024 * 1024); }

double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return double(std::stoll(line.substr(6))) / 1024;
    return 0;
}

CZnVariant UInt(uint32_t value) {
    CZnVariant variant;
    variant.SetUInt(value);
    return variant;
}

// A registered channel as its publisher stores it.
CZnKadFileAlias* AddChannel(CZnKadFileGroup& files, uint64_t i) {
    const std::string name = "Channel " + std::to_string(i);
    CZnKadFileAlias* alias =
        files.FindOrCreateFileAlias(UINT128(i, 0xA1), 1, std::u16string(name.begin(), name.end()), u"owner", true);
    const std::string location = "mms://198.51.100." + std::to_string(i % 250) + ":8080/live/" + std::to_string(i);
    alias->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 86400, UInt(4));
    alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 86400, CZnVariant(i % 10 ? u"Pop" : u"Jazz"));
    alias->AddSubAttribute(FILE_ATTR_STREAM_LOCATION, 32, 0, 0, 86400,
                           CZnVariant(std::u16string(location.begin(), location.end())));
    alias->AddSubAttribute(FILE_ATTR_QUALITY, 32, 0, 0, 86400, UInt(300));
    alias->AddSubAttribute(FILE_ATTR_AUDIENCE_NUM, 32, 0, 0, 86400, UInt(uint32_t(i % 40)));
    return alias;
}

void TickSaveCache(CZnKadNetThread& net) {
    bool handled = true;
    net.OnTimer(platform::WM_TIMER, CZnKadNetThread::TIMER_SAVE_CACHE, 0, handled);
}

void BM_KadIdleAliases100k(benchmark::State& state) {
    // The cache timer acts while the program's modules run: a global module without
    // modules of its own stands for them.
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    global.ClearModuleClasses();
    if (!global.Start()) {
        state.SkipWithError("global module did not start");
        return;
    }
    platform::ManualClock clock(1000, platform::Time64() * 1000);
    for (auto _ : state) {
        platform::ScopedClock scoped(clock);
        CZnKadNetThread net;
        CZnKadLocalIndex& index = net.GetLocalIndex();
        if (!index.GetCache().Create(u"/tmp", u"")) {
            state.SkipWithError("no cache file");
            break;
        }
        // As reading the node file leaves them: each channel's values go to the cache
        // file as soon as it is read.
        CZnKadFileGroup& files = index.GetFileIndex();
        for (uint64_t i = 0; i < kAliases; ++i)
            index.GetCache().SaveToCache_FileAlias(*AddChannel(files, i));
        malloc_trim(0);
        state.counters["working_heap_MiB"] = HeapMiB();
        state.counters["working_rss_MiB"] = ResidentMiB();

        ForEachAlias(files, [&](CZnKadFileAlias& alias) { index.GetCache().LoadFromCache_FileAlias(alias); });
        state.counters["loaded_heap_MiB"] = HeapMiB();
        state.counters["loaded_rss_MiB"] = ResidentMiB();

        // Ten minutes on: one channel in a hundred is used every minute, the rest idle.
        for (uint32_t minute = 0; minute < kSaveCachePeriodSeconds / 60; ++minute) {
            clock.Advance(60 * 1000);
            uint64_t n = 0;
            ForEachAlias(files, [&](CZnKadFileAlias& alias) {
                if (n++ % kBusyEvery == 0)
                    index.GetCache().LoadFromCache_FileAlias(alias);
            });
        }
        TickSaveCache(net);
        int64_t loaded = 0;
        ForEachAlias(files, [&](CZnKadFileAlias& alias) { loaded += CZnKadAliasCache::IsLoaded_FileAlias(alias); });
        state.counters["idle_heap_MiB"] = HeapMiB();
        state.counters["idle_rss_MiB"] = ResidentMiB();
        state.counters["loaded_after_idle"] = double(loaded);
    }
    global.PrepareQuit();
    global.Quit();
    global.ClearModuleClasses();
}

BENCHMARK(BM_KadIdleAliases100k)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
