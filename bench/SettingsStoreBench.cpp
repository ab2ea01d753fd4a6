// Settings reads and writes on a file the size of the built-in settings, and reads
// on a large one.
#include "core/ZnIniFile.h"
#include "core/ZnSettingsStore.h"
#include "platform/Utf.h"
#include "resources/ZnResources.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

struct BenchStore {
    // The built-in settings, after `extraLines` lines of a section of their own.
    explicit BenchStore(int extraLines = 0) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        std::ofstream out(folder / "settings.ini", std::ios::binary);
        if (extraLines > 0)
            out << "[Search]\r\n";
        for (int i = 0; i < extraLines; ++i)
            out << "Entry" << i << "=some remembered search text\r\n";
        out << *FindBuiltInResource("settings.ini");
        out.close();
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

// A file of about 4 MB: a read costs the same as on a small file once it is kept.
void BM_SettingsReadIntLargeFile(benchmark::State& state) {
    BenchStore bench(100000);
    ZnIniFile::SetRecentChangeSeconds(0);  // as on a file that settled seconds ago
    int32_t first = 0;
    bench.store.ReadInt(first, u"Settings\\Database", u"Enabled", 0);  // the one parse
    for (auto _ : state) {
        int32_t value = 0;
        bench.store.ReadInt(value, u"Settings\\Database", u"Enabled", 0);
        benchmark::DoNotOptimize(value);
    }
    ZnIniFile::SetRecentChangeSeconds(3);
}
BENCHMARK(BM_SettingsReadIntLargeFile);

// Each write replaces the file through a flushed temporary file.
void BM_SettingsWriteInt(benchmark::State& state) {
    BenchStore bench;
    int32_t value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.store.WriteInt(u"Settings\\Player", u"Volume", ++value));
}
BENCHMARK(BM_SettingsWriteInt);

} // namespace
