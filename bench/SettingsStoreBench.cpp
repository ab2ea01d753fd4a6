// Settings reads and writes on a file the size of the built-in settings.
#include "core/ZnSettingsStore.h"
#include "platform/Utf.h"
#include "resources/ZnResources.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct BenchStore {
    BenchStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        std::ofstream(folder / "settings.ini", std::ios::binary) << *FindBuiltInResource("settings.ini");
        store.SetStorageMode(ZnSettingsStore::kStorageIniFile);
        store.SetIniFolder(platform::Utf8ToUtf16(folder.string()));
        store.SetIniFileName(u"settings.ini");
    }
    ~BenchStore() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    ZnSettingsStore store;
};

void BM_SettingsReadIntLastSection(benchmark::State& state) {
    BenchStore bench;
    for (auto _ : state) {
        int32_t value = 0;
        bench.store.ReadInt(value, u"Settings\\Database", u"Enabled", 0);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_SettingsReadIntLastSection);

// Each write replaces the file through a flushed temporary file.
void BM_SettingsWriteInt(benchmark::State& state) {
    BenchStore bench;
    int32_t value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.store.WriteInt(u"Settings\\Player", u"Volume", ++value));
}
BENCHMARK(BM_SettingsWriteInt);

} // namespace
