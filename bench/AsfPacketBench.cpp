// Parse rate of ASF data packets: every data packet of a 20-second ffmpeg file,
// parsed one after another as the media-server clients hand them over.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "transceiver/ZnFtStreamPacket_Asf.h"

namespace {

constexpr uint32_t kPacketSize = 3200;

struct BenchInput {
    std::vector<ZnByteBuffer> packets;
    std::string error;
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

const BenchInput& Input()
{
    static const BenchInput input = [] {
        BenchInput in;
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
            in.error = "ffmpeg is not installed: no ASF input to parse";
            return in;
        }
        const std::string path = (std::filesystem::temp_directory_path() / "velmora-asf-bench.asf").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25"
            " -f lavfi -i sine -t 20 -c:v wmv2 -b:v 400k -c:a wmav2 -b:a 64k -fflags +bitexact -f asf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
            in.error = "ffmpeg could not make the ASF input";
            return in;
        }
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        const size_t headerSize = Le32(bytes, 16);
        const size_t dataEnd = headerSize + Le32(bytes, headerSize + 16);
        for (size_t at = headerSize + 50; at + kPacketSize <= dataEnd && at + kPacketSize <= bytes.size(); at += kPacketSize) {
            ZnByteBuffer packet;
            packet.WriteBytes(bytes.data() + at, kPacketSize);
            in.packets.push_back(std::move(packet));
        }
        if (in.packets.empty())
            in.error = "the ASF input holds no data packets";
        return in;
    }();
    return input;
}

void BM_AsfPacketParse(benchmark::State& state)
{
    const BenchInput& input = Input();
    if (!input.error.empty()) {
        state.SkipWithError(input.error.c_str());
        return;
    }
    std::vector<ZnByteBuffer> packets = input.packets;
    CZnFtStreamPacket_Asf packet;
    int64_t bytes = 0;
    int64_t parsed = 0;
    for (auto _ : state) {
        for (auto& buffer : packets) {
            const int32_t result = CZnFtStreamPacket_Asf::Parse(packet, buffer);
            if (result != static_cast<int32_t>(kPacketSize)) {
                state.SkipWithError("a data packet did not parse to its size");
                return;
            }
            benchmark::DoNotOptimize(packet.GetPayloads().GetCount());
            bytes += result;
        }
        parsed += static_cast<int64_t>(packets.size());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(parsed);
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AsfPacketParse)->Unit(benchmark::kMillisecond);

} // namespace
