// Parse rate of ASF data packets: every data packet of a 20-second ffmpeg file,
// parsed one after another as the media-server clients hand them over.
#include <benchmark/benchmark.h>

#include "BenchAsfInput.h"

#include <string>
#include <vector>

#include "transceiver/ZnFtStreamPacket_Asf.h"

namespace {

constexpr uint32_t kPacketSize = BenchAsfInput::kPacketSize;

// The static runs ffmpeg once, at the first call; later calls get the same clip, or the same
// error.
const BenchAsfInput& Input()
{
    static const BenchAsfInput input = MakeBenchAsfInput("asf-bench", "320x240", "400k", 20);
    return input;
}

void BM_AsfPacketParse(benchmark::State& state)
{
    const BenchAsfInput& input = Input();
    if (!input.error.empty()) {
        state.SkipWithError(input.error.c_str());
        return;
    }
    // Parse works on a copy because the shared input is const. One copy serves all iterations, so
    // each buffer is parsed again and again.
    std::vector<ZnByteBuffer> packets = input.packets;
    CZnFtStreamPacket_Asf packet;
    int64_t bytes = 0;
    int64_t parsed = 0;
    for (auto _ : state) {
        for (auto& buffer : packets) {
            const int32_t result = CZnFtStreamPacket_Asf::Parse(packet, buffer);
            // A short or failed parse ends the run, as the rate would otherwise count bytes that
            // were not parsed.
            if (result != static_cast<int32_t>(kPacketSize)) {
                state.SkipWithError("a data packet did not parse to its size");
                return;
            }
            // Using the payload count keeps the optimizer from dropping the parse as unused.
            benchmark::DoNotOptimize(packet.GetPayloads().GetCount());
            bytes += result;
        }
        parsed += static_cast<int64_t>(packets.size());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(parsed);
    // kIsRate divides the total by the elapsed time.
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AsfPacketParse)->Unit(benchmark::kMillisecond);

} // namespace
