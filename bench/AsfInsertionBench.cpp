// Insertion rate of ASF data packets into packet groups: every data packet of a
// 10-second ffmpeg file at a high bitrate, filed in order into a fresh stream cache
// as a media-server client hands them over, with the completion checks they bring.
#include <benchmark/benchmark.h>

#include "BenchAsfInput.h"

#include <memory>
#include <string>
#include <vector>

#include "transceiver/ZnFtAsfPacketInsertion.h"
#include "transceiver/tests/AsfInsertionTree.h"

namespace {

constexpr uint32_t kPacketSize = BenchAsfInput::kPacketSize;

const BenchAsfInput& Input()
{
    static const BenchAsfInput input = MakeBenchAsfInput("asf-insert-bench", "1280x720", "8M", 10);
    return input;
}

void BM_AsfPacketInsertion(benchmark::State& state)
{
    const BenchAsfInput& input = Input();
    if (!input.error.empty()) {
        state.SkipWithError(input.error.c_str());
        return;
    }
    std::vector<ZnByteBuffer> packets = input.packets;
    int64_t bytes = 0;
    int64_t inserted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<asftest::InsertionTree>(input.header);
        state.ResumeTiming();
        int32_t location = 0;
        for (auto& buffer : packets) {
            if (!InsertAsfStreamPacket(tree->connection, buffer, location++, 1000)) {
                state.SkipWithError("a data packet was not filed");
                return;
            }
            bytes += kPacketSize;
        }
        inserted += static_cast<int64_t>(packets.size());
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(inserted);
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(inserted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AsfPacketInsertion)->Unit(benchmark::kMillisecond);

} // namespace
