// Insertion rate of ASF data packets into packet groups: every data packet of a
// 10-second ffmpeg file at a high bitrate, filed in order into a fresh stream cache
// as a media-server client hands them over, with the completion checks they bring.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "transceiver/ZnFtAsfPacketInsertion.h"
#include "transceiver/tests/AsfInsertionTree.h"

namespace {

constexpr uint32_t kPacketSize = 3200;

struct InsertionInput {
    std::vector<uint8_t> header;
    std::vector<ZnByteBuffer> packets;
    std::string error;
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

const InsertionInput& Input()
{
    static const InsertionInput input = [] {
        InsertionInput in;
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
            in.error = "ffmpeg is not installed: no ASF input to insert";
            return in;
        }
        const std::string path = (std::filesystem::temp_directory_path() / "velmora-asf-insert-bench.asf").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25"
            " -f lavfi -i sine -t 10 -c:v wmv2 -b:v 8M -c:a wmav2 -b:a 64k -fflags +bitexact -f asf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
            in.error = "ffmpeg could not make the ASF input";
            return in;
        }
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        const size_t headerSize = Le32(bytes, 16);
        const size_t dataEnd = headerSize + Le32(bytes, headerSize + 16);
        in.header.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(headerSize + 50));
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

void BM_AsfPacketInsertion(benchmark::State& state)
{
    const InsertionInput& input = Input();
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
