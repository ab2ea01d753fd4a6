// The transceiver's work that grows with its files: saving and loading the store
// of open files, and one one-second pass over running files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <stdlib.h>

#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnParamKeys.h"
#include "kad/ZnKadFileAlias.h"
#include "platform/Utf.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtFileStore.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace {

constexpr int kFiles = 1000;

// A transceiver object (its thread not started) holding `count` files like the
// ones a user keeps: owned and opened ones, each with a Kad alias.
class FilledTransceiver : public CZnFileTransceiverThread {
public:
    explicit FilledTransceiver(int count, int32_t state = FILE_STATE_STOPPED) {
        for (int i = 0; i < count; ++i) {
            auto* file = new CZnFtFile_WmsLiveStream;
            file->fileHash = UINT128(uint64_t(i) + 1, 0x5eed);
            file->aliasHash = UINT128(0x5eed, uint64_t(i) + 1);
            file->fileType = 1;
            file->isOwned = i % 4 == 0 ? 1 : 0;
            file->fileName = u"Channel " + platform::Utf8ToUtf16(std::to_string(i));
            file->ownerName = u"owner";
            file->genre = u"News";
            file->description = u"A channel that reports the news of the day";
            file->sourceUrl = u"mms://media.example/" + platform::Utf8ToUtf16(std::to_string(i));
            file->publishUrl = u"VM://channel";
            file->command = FILE_COMMAND_STANDBY;
            file->state = state;
            CZnKadFileAlias* alias = GetFileAlias(file);
            alias->AddSubAttribute(5, 32, 0, 10, 86400, CZnVariant(std::u16string(u"News")));
            alias->AddSubAttribute(12, 32, 0, 10, 86400, CZnVariant(std::u16string(u"42")));
            file->AddRef();
            GetFiles().AddChild(file);
        }
    }
};

// The data folder of the profile points into a fresh temporary folder.
class BenchDataFolder {
public:
    BenchDataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(m_path / "config");
        const auto guard = GetAppProfile().LockForWriting();
        m_saved = GetAppProfile().GetDataFolder();
        GetAppProfile().SetDataFolder(platform::Utf8ToUtf16(m_path.string()) + u"\\");
    }
    ~BenchDataFolder() {
        {
            const auto guard = GetAppProfile().LockForWriting();
            GetAppProfile().SetDataFolder(m_saved);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string Store() const { return (m_path / "config" / "ft.dat").string(); }

private:
    std::filesystem::path m_path;
    std::u16string m_saved;
};

void BM_FileStoreSave(benchmark::State& state) {
    BenchDataFolder folder;
    FilledTransceiver transceiver(kFiles);
    for (auto _ : state)
        benchmark::DoNotOptimize(transceiver.SaveConfigFile());
    state.counters["bytes"] = double(std::filesystem::file_size(folder.Store()));
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FileStoreSave)->Unit(benchmark::kMillisecond);

void BM_FileStoreLoad(benchmark::State& state) {
    BenchDataFolder folder;
    {
        FilledTransceiver transceiver(kFiles);
        transceiver.SaveConfigFile();
    }
    for (auto _ : state) {
        // What the start does with each record: a copy of its body as a request.
        int32_t files = 0;
        ReadFileStore(folder.Store(), [&](uint32_t kind, const CZnParamMessage& body) {
            if (kind != FT_STORE_RECORD_HEADER) {
                CZnParamMessage request(body);
                benchmark::DoNotOptimize(request.GetCount());
                ++files;
            }
            return true;
        });
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FileStoreLoad)->Unit(benchmark::kMillisecond);

// One one-second pass over running files: every file gets its live-stream tick.
void BM_RunningFileTickPass(benchmark::State& state) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    global.ClearModuleClasses();
    auto started = std::async(std::launch::async, [&] { return global.Start(); });
    if (!started.get()) {
        state.SkipWithError("the global module did not start");
        return;
    }
    {
        FilledTransceiver transceiver(kFiles, FILE_STATE_RUNNING);
        for (auto _ : state)
            transceiver.RunAllFiles();
        state.SetItemsProcessed(state.iterations() * kFiles);
    }
    std::async(std::launch::async, [&] { return global.PrepareQuit() && global.Quit(); }).get();
}
BENCHMARK(BM_RunningFileTickPass)->Unit(benchmark::kMicrosecond);

} // namespace
