// The local player server feeding N players at once from one full cache, over
// loopback: each player asks for the stream and reads until it has the burst that
// a joining player gets (the header and the first 16 groups). Reported: the bytes
// served per second by all players together, and the process's CPU time per
// Mbit served (the readers of this program included). A second case times one
// player's request to its first "$D" chunk. The time to connect the players is
// reported apart (connect_ms).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchProcessCpu.h"

#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtPlayerPacing.h"
#include "transceiver/ZnWmspFramingHeader.h"
#include "transceiver/tests/PlayerServerHarness.h"

namespace {

using trx_test::RawClient;
using trx_test::RunningPlayerServer;

// One server with one canned channel for every case of the program.
struct Served {
    std::unique_ptr<RunningPlayerServer> server;
    int32_t channel = 0;
    int32_t burstChunks = 0; // "$D" chunks of the first 16 groups
    std::string failure;
};

// Started before each run of a case and stopped after it, so nothing of it is left
// running when the program ends.
std::unique_ptr<Served> g_served;

void StartServer(const benchmark::State&) {
    g_served = std::make_unique<Served>();
    Served& made = *g_served;
    const std::string folder = asftest::TempDir() + "/bench-data";
    std::filesystem::create_directories(folder);
    made.server = std::make_unique<RunningPlayerServer>(folder);
    if (!made.server->Failure().empty()) {
        made.failure = made.server->Failure();
        return;
    }
    const trx_test::CannedSource& source = trx_test::LongHeaderSource();
    made.channel = source.asf.packets.empty() ? 0 : made.server->AddCannedChannel(source);
    if (made.channel == 0) {
        made.failure = "no canned channel (is ffmpeg installed?)";
        return;
    }
    made.server->transceiver->RunOn([&](trx_test::PlayerServerTransceiver& t) {
        CZnFtStreamCache_In* cache = FindActiveInputCache(t.FindFile(made.channel));
        int32_t groups = 0;
        for (CZnObject* g = cache->GetPacketGroups()->GetFirstChild(); g && groups <= ZnFtPlayerPacing::kFirstRunLength;
             g = cache->GetPacketGroups()->GetNextChild(g), ++groups)
            made.burstChunks += static_cast<CZnContainerObject*>(g)->GetCount();
    });
}

void StopServer(const benchmark::State&) { g_served.reset(); }

Served& TheServer() { return *g_served; }

std::string StreamRequest(int32_t channel) {
    return "GET /" + std::to_string(channel) +
           ".asf HTTP/1.1\r\nUser-Agent: NSPlayer/9.0\r\nPragma: xClientGUID={1}\r\n"
           "Pragma: stream-switch-count=2\r\nPragma: stream-switch-entry=ffff:1:0 ffff:2:0 \r\n\r\n";
}

// A light player: counts the "$D" chunks after the response head.
struct Reader {
    std::unique_ptr<RawClient> client;
    ZnByteBuffer pending;
    bool inBody = false;
    int32_t dataChunks = 0;
    int64_t bytes = 0;

    void Take(const uint8_t* data, int32_t n) {
        bytes += n;
        pending.WriteBytes(data, n);
        if (!inBody) {
            const std::string_view text(reinterpret_cast<const char*>(pending.GetReadPointer()),
                                        size_t(pending.GetUnreadCount()));
            const size_t end = text.find("\r\n\r\n");
            if (end == std::string_view::npos)
                return;
            pending.Skip(int32_t(end + 4));
            inBody = true;
        }
        CZnWmspFramingHeader chunk;
        for (int32_t covered; (covered = chunk.Parse(pending)) > 0; pending.Skip(covered))
            dataChunks += chunk.type == WMSP_CHUNK_DATA;
    }
};


void BM_LocalServerBurstToPlayers(benchmark::State& state) {
    Served& served = TheServer();
    if (!served.failure.empty()) {
        state.SkipWithError(served.failure.c_str());
        return;
    }
    const auto players = static_cast<size_t>(state.range(0));
    int64_t totalBytes = 0;
    double totalCpu = 0;
    double totalSeconds = 0;
    double connectSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<Reader> readers(players);
        // Connecting is timed apart: the listener's accept backlog, not the
        // server, paces a crowd of connects that arrive at once.
        for (Reader& reader : readers)
            reader.client = std::make_unique<RawClient>(served.server->port);
        const auto connected = std::chrono::steady_clock::now();
        connectSeconds += std::chrono::duration<double>(connected - start).count();
        const double cpuStart = ProcessCpuSeconds();
        for (Reader& reader : readers)
            reader.client->Send(StreamRequest(served.channel));
        size_t done = 0;
        const auto deadline = connected + std::chrono::seconds(60);
        std::vector<uint8_t> chunk(1 << 16);
        while (done < players && std::chrono::steady_clock::now() < deadline) {
            std::vector<pollfd> polls;
            std::vector<Reader*> owners;
            for (Reader& reader : readers)
                if (reader.dataChunks < served.burstChunks) {
                    polls.push_back({reader.client->Fd(), POLLIN, 0});
                    owners.push_back(&reader);
                }
            if (poll(polls.data(), polls.size(), 1000) <= 0)
                continue;
            for (size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = recv(polls[i].fd, chunk.data(), chunk.size(), 0);
                if (n <= 0) {
                    owners[i]->dataChunks = served.burstChunks; // gone: counted as done, short
                    ++done;
                    continue;
                }
                owners[i]->Take(chunk.data(), int32_t(n));
                if (owners[i]->dataChunks >= served.burstChunks)
                    ++done;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - connected).count();
        state.SetIterationTime(seconds);
        for (const Reader& reader : readers)
            totalBytes += reader.bytes;
        totalCpu += ProcessCpuSeconds() - cpuStart;
        totalSeconds += seconds;
    }
    const double mbits = double(totalBytes) * 8 / 1e6;
    state.counters["MB/s"] = benchmark::Counter(double(totalBytes) / 1e6 / totalSeconds);
    state.counters["cpu_ms_per_Mbit"] = benchmark::Counter(mbits > 0 ? totalCpu * 1000 / mbits : 0);
    state.counters["connect_ms"] = benchmark::Counter(connectSeconds * 1000 / double(state.iterations()));
    state.SetBytesProcessed(totalBytes);
}
BENCHMARK(BM_LocalServerBurstToPlayers)->Arg(1)->Arg(10)->Arg(50)->Setup(StartServer)->Teardown(StopServer)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LocalServerRequestToFirstData(benchmark::State& state) {
    Served& served = TheServer();
    if (!served.failure.empty()) {
        state.SkipWithError(served.failure.c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        RawClient client(served.server->port);
        client.Send(StreamRequest(served.channel));
        const std::string seen =
            client.ReadUntil([](const std::string& s) { return s.find("$D") != std::string::npos; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (seen.find("$D") == std::string::npos) {
            state.SkipWithError("no \"$D\" chunk came");
            return;
        }
    }
}
BENCHMARK(BM_LocalServerRequestToFirstData)
    ->Setup(StartServer)
    ->Teardown(StopServer)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
