// The comm pool over loopback: bulk bytes through one pair of its TCP connections
// (master to master, every byte through the pool's send and receive paths, the
// sender never further ahead of the receiving master than its backlog share), and
// how many incoming connections per second its listener accepts and announces.
// BM_Iperf3Loopback is the yardstick for the bulk transfer: iperf3 moving the same
// number of bytes over loopback in the same run (skipped where iperf3 is missing).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "core/ZnDebugFlags.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnReceiveBacklog.h"
#include "net/tests/CommPoolTestHarness.h"
#include "platform/tests/ChildProgram.h"
#include "platform/tests/LoopbackPort.h"

namespace {

using namespace commpool_test;

std::vector<uint8_t> Loopback4(uint16_t port) { return MakeIpv4SockAddr(0x7F000001, port); }

// What the pool said through its debug flags since `before` was taken (flags
// raised again count as well): the reason it closed a connection.
std::string FlagsSince(const std::vector<ZnDebugFlagRecord>& before) {
    std::string said;
    for (const ZnDebugFlagRecord& flag : GetRaisedDebugFlags()) {
        const bool known = std::any_of(before.begin(), before.end(), [&](const ZnDebugFlagRecord& old) {
            return old.file == flag.file && old.line == flag.line && old.count == flag.count;
        });
        if (!known)
            said += (said.empty() ? "" : "; ") + flag.text + " (" + flag.file + ":" + std::to_string(flag.line) + ")";
    }
    return said;
}

// The sender keeps at most this many bytes ahead of what the master has taken, as
// a peer of the program has only the groups it was asked for on the way: the
// master's receive backlog stays within a connection's share however the threads
// are scheduled, so the pool never closes the connection for it.
constexpr size_t kSendWindow = size_t(CZnReceiveBacklog::kNodeLimits.perConnection / 2);
// The sender tops the window up in steps of this many bytes.
constexpr size_t kSendStep = 1 << 20;
static_assert(kSendStep < kSendWindow);

void BM_CommPoolBulkTransfer(benchmark::State& state) {
    RunningPool run;
    if (!run.started || !run.RegisterTcpPolicy(2)) {
        state.SkipWithError("pool did not start");
        return;
    }
    CZnWorkerConnection_TcpListen* listener = run.OpenTcpListener(4, 2);
    const uint32_t active = run.CreateTcp(1);
    run.Connect(active, Loopback4(listener->GetBoundPort()));
    auto accept = run.master.WaitFor(MSG_ACCEPT_TCP_CONNECTION_REQUEST);
    if (!accept || ResultOf(run.master.WaitFor(MSG_CONNECT_RESPONSE)) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    run.AnswerAccept(accept->GetParamUInt(PARAM_WORKER_CONNECTION_ID), 0, 2);
    run.master.SetKeepData(false);
    const std::vector<ZnDebugFlagRecord> flagsBefore = GetRaisedDebugFlags();
    const size_t total = size_t(state.range(0)) << 20;
    const size_t chunk = 64 * 1024;
    const std::vector<uint8_t> data(chunk, 0x5A);
    // The receiving master has taken `bytes` (a bounded wait for progress); else the
    // run ends with what became of the transfer.
    auto taken = [&](size_t bytes) {
        if (run.master.WaitForDataUnlessClosed(2, bytes, std::chrono::seconds(10)))
            return true;
        const std::string said = FlagsSince(flagsBefore);
        const std::string count = std::to_string(run.master.DataCount(2)) + " of " + std::to_string(total);
        if (run.master.HasMessage(MSG_DISCONNECT_REQUEST))
            state.SkipWithError(("the pool closed the connection after " + count + " bytes: " +
                                 (said.empty() ? "no reason given" : said)).c_str());
        else
            state.SkipWithError(("transfer stalled at " + count + " bytes for 10 s" +
                                 (said.empty() ? "" : "; the pool said: " + said)).c_str());
        return false;
    };
    for (auto _ : state) {
        bool flowing = true;
        for (size_t sent = 0; flowing && sent < total; sent += kSendStep) {
            flowing = sent + kSendStep <= kSendWindow || taken(sent + kSendStep - kSendWindow);
            for (size_t step = 0; flowing && step < kSendStep && sent + step < total; step += chunk)
                run.Send(active, data.data(), static_cast<int32_t>(chunk));
        }
        if (!flowing || !taken(total))
            break;
        run.master.TakeData(2);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_CommPoolBulkTransfer)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// A number that follows `key` after `from` in iperf3's JSON report; -1 when missing.
double JsonNumberAfter(const std::string& json, size_t from, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":", from);
    if (at == std::string::npos)
        return -1;
    return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

// iperf3 over loopback, one stream, as many bytes as the bulk transfer above; the
// time is what iperf3's receiver measured, without the programs' start-up.
void BM_Iperf3Loopback(benchmark::State& state) {
    const std::string bytes = std::to_string(state.range(0)) + "M";
    for (auto _ : state) {
        const std::string port = std::to_string(test_support::FreeLoopbackPort());
        test_support::ChildProgram server;
        if (!server.Start("iperf3", {}, true, {"-s", "-1", "--forceflush", "-B", "127.0.0.1", "-p", port}) ||
            !server.WaitForText("listening", std::chrono::seconds(10))) {
            state.SkipWithError("iperf3 did not start (is it installed?)");
            return;
        }
        test_support::ChildProgram client;
        if (!client.Start("iperf3", {}, true, {"-c", "127.0.0.1", "-p", port, "-n", bytes, "-J"}) ||
            client.WaitForExit(std::chrono::seconds(60)) != 0) {
            state.SkipWithError("iperf3 client failed");
            return;
        }
        client.GatherToEnd(std::chrono::seconds(10));
        server.WaitForExit(std::chrono::seconds(10));
        const std::string& report = client.Output();
        const size_t received = report.find("\"sum_received\"");
        const double seconds = received == std::string::npos ? -1 : JsonNumberAfter(report, received, "seconds");
        if (seconds <= 0) {
            state.SkipWithError("no iperf3 report");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(state.range(0)) << 20));
}
BENCHMARK(BM_Iperf3Loopback)->Arg(64)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_CommPoolAccepts(benchmark::State& state) {
    RunningPool run;
    if (!run.started || !run.RegisterTcpPolicy(2)) {
        state.SkipWithError("pool did not start");
        return;
    }
    CZnWorkerConnection_TcpListen* listener = run.OpenTcpListener(4, 2);
    const uint16_t port = listener->GetBoundPort();
    const int perRound = static_cast<int>(state.range(0));
    const int clients = 4;
    // Connections the kernel completed but the pool has not announced yet stay
    // below the listener's backlog, so no connect waits out a dropped handshake.
    constexpr int kWindow = CZnWorkerConnection_TcpListen::kBacklog - 2;
    for (auto _ : state) {
        std::counting_semaphore<kWindow> window(kWindow);
        std::vector<std::thread> threads;
        std::vector<std::vector<int>> sockets(clients);
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(port);
                for (int i = 0; i < perRound / clients; ++i) {
                    window.acquire();
                    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
                        sockets[size_t(c)].push_back(fd);
                    else {
                        ::close(fd);
                        window.release();
                    }
                }
            });
        // Each announced connection is refused at once, which also closes it.
        int announced = 0;
        while (announced < perRound) {
            auto request = run.master.WaitFor(MSG_ACCEPT_TCP_CONNECTION_REQUEST, {}, std::chrono::seconds(10));
            if (!request)
                break;
            window.release();
            run.AnswerAccept(request->GetParamUInt(PARAM_WORKER_CONNECTION_ID), ZN_CONNECTION_RESULT_REFUSED, 0);
            ++announced;
        }
        for (std::thread& t : threads)
            t.join();
        for (const std::vector<int>& list : sockets)
            for (int fd : list)
                ::close(fd);
        if (announced < perRound) {
            state.SkipWithError("accepts stalled");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * perRound);
}
BENCHMARK(BM_CommPoolAccepts)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
