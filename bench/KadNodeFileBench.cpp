// The node file's save as a stop runs it, with 20,000 stored channels: their values
// in memory (a node that was just stored into), or moved to the alias cache file (a
// node whose channels have idled).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/ZnAppProfile.h"
#include "kad/ZnKadBootHostList.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadNodeFile.h"
#include "kad/ZnKadRoutingTable.h"
#include "platform/Utf.h"

namespace {

constexpr uint64_t kChannels = 20000;

// The node file is built from references to the other four members, so it's declared last: it is
// constructed after them and destroyed before them.
struct StoredNode {
    ZnAppProfile profile;
    CZnKadRoutingTable table;
    CZnKadLocalIndex index;
    CZnKadBootHostList hosts;
    CZnKadNodeFile file{profile, table, index, hosts};
};

// The cache must have been created before this call, as each alias goes through it. Both cases
// load, and only the idle one then saves, so that step is their sole difference.
void FillChannels(CZnKadLocalIndex& index, bool idle) {
    CZnVariant status;
    status.SetUInt(4);
    // At two bytes a character this is 200 bytes per channel, or 4,000,000 bytes of description
    // over all of them.
    const std::u16string description(100, u'd');
    for (uint64_t i = 0; i < kChannels; ++i) {
        const std::string name = "Stored channel " + std::to_string(i);
        CZnKadFileAlias* alias = index.GetFileIndex().FindOrCreateFileAlias(
            UINT128(i, 11), 1, std::u16string(name.begin(), name.end()), u"owner", true);
        alias->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 86400, status);
        alias->AddSubAttribute(FILE_ATTR_GENRE, 0, 0, 0, 86400, CZnVariant(u"Pop"));
        alias->AddSubAttribute(FILE_ATTR_DESCRIPTION, 0, 0, 0, 86400, CZnVariant(description));
        index.GetCache().LoadFromCache_FileAlias(*alias);
        if (idle)
            index.GetCache().SaveToCache_FileAlias(*alias);
    }
}

} // namespace

static void BM_KadNodeFileSaveAtStop20kChannels(benchmark::State& state) {
    // The process id keeps the folders of two runs at the same time apart.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora-bench-kn-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "kn.dat").string();
    int64_t bytes = 0;
    for (auto _ : state) {
        // Filling 20,000 channels is setup and stays out of the measured time.
        state.PauseTiming();
        auto node = std::make_unique<StoredNode>();
        node->index.GetCache().Create(platform::Utf8ToUtf16(folder.string()), u"");
        FillChannels(node->index, state.range(0) != 0);
        state.ResumeTiming();
        // What the stop does: the node file, then the cache file goes.
        node->file.Save(path, u"BENCH", true);
        // Closing is timed too. It follows the save because in the idle case the values have been
        // moved to the cache file.
        node->index.GetCache().Close();
        state.PauseTiming();
        bytes = int64_t(std::filesystem::file_size(path));
        // The node is destroyed while the clock is stopped, so freeing its channels isn't counted.
        node.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    state.counters["kn_dat_bytes"] = double(bytes);
    state.SetLabel(state.range(0) ? "values idle in the cache file" : "values in memory");
}
// Argument 0 keeps the values in memory and 1 idles them. Each iteration refills a new node, hence
// the small fixed count.
BENCHMARK(BM_KadNodeFileSaveAtStop20kChannels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
