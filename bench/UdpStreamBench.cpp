// Goodput of one reliable UDP stream on loopback and through the impairing relay at a
// 20 ms round trip with 0, 1 and 5 % loss; TCP through a delaying proxy of the same
// round trip for comparison; the set-up time of a stream. The relay and the stream end
// points are the ones the tests use, compiled in here.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <thread>

#include "core/ZnSockAddrUtils.h"
#include "net/tests/UdpStreamTestNode.cpp"
#include "net/tests/UdpTestRelay.cpp"

namespace {

using Node = UdpStreamTestNode;

using BenchClock = std::chrono::steady_clock;

// A receiving end that counts what arrives instead of keeping it, so the figures do not
// include the growth of a test buffer.
Node::Options CountingReceiver()
{
    Node::Options options;
    options.keepReceived = false;
    return options;
}

// Sends `bytes` on stream `id` of `client` to stream `serverId` of `server`, which has
// received `already` bytes before; the seconds until the last byte arrived, or a
// negative value when it did not.
double TimedSend(Node& server, uint32_t serverId, Node& client, uint32_t id, size_t already, size_t bytes)
{
    const std::vector<uint8_t> chunk(60000, 0x5A);
    const BenchClock::time_point start = BenchClock::now();
    for (size_t sent = 0; sent < bytes; sent += chunk.size())
        client.Send(id, std::vector<uint8_t>(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(
                                                                     std::min(chunk.size(), bytes - sent))));
    if (!server.WaitReceived(serverId, already + bytes, 120000))
        return -1;
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// Sends `bytes` from a new stream of `client` to `server` reached at `to` after
// `warmBytes` went first and were acknowledged (0: a fresh stream). Only the data
// transfer is timed: the connect and the close waits are the command machine's, not
// the stream's.
double TransferOnce(Node& server, Node& client, const std::vector<uint8_t>& to, size_t bytes, size_t warmBytes = 0)
{
    const uint32_t id = client.Connect(to, 2);
    if (!client.WaitPhase(id, Node::kConnected, 10000))
        return -1;
    const uint32_t serverId = server.WaitPassive(Node::kConnected, 10000);
    double seconds = 0;
    if (warmBytes > 0 &&
        (TimedSend(server, serverId, client, id, 0, warmBytes) < 0 || !client.WaitAllAcknowledged(id, 10000)))
        seconds = -1;
    if (seconds == 0)
        seconds = TimedSend(server, serverId, client, id, warmBytes, bytes);
    client.Disconnect(id);
    server.WaitPhase(serverId, Node::kClosed, 10000);
    return seconds;
}

void RecordTransfer(benchmark::State& state, double seconds)
{
    if (seconds < 0)
        state.SkipWithError("transfer did not finish");
    else
        state.SetIterationTime(seconds);
}

// A fresh stream: includes its slow start.
void BM_UdpStreamGoodputLoopback(benchmark::State& state)
{
    const size_t bytes = 8 << 20;
    for (auto _ : state) {
        Node server(CountingReceiver()), client;
        RecordTransfer(state, TransferOnce(server, client, server.Address(), bytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_UdpStreamGoodputLoopback)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// A stream whose congestion window has opened: the window-bound rate.
void BM_UdpStreamGoodputLoopbackOpen(benchmark::State& state)
{
    const size_t bytes = 8 << 20;
    for (auto _ : state) {
        Node server(CountingReceiver()), client;
        RecordTransfer(state, TransferOnce(server, client, server.Address(), bytes, 1 << 20));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_UdpStreamGoodputLoopbackOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Argument: loss in per mille; 10 ms each way.
void BM_UdpStreamGoodputRelay20ms(benchmark::State& state)
{
    const double loss = static_cast<double>(state.range(0)) / 1000.0;
    const size_t bytes = loss == 0 ? (2 << 20) : loss < 0.02 ? (1 << 20) : (512 << 10);
    for (auto _ : state) {
        Node server(CountingReceiver());
        UdpTestRelay relay(server.Port(), 7);
        UdpTestRelay::Impairment impairment;
        impairment.loss = loss;
        impairment.delayMs = 10;
        relay.SetBoth(impairment);
        Node client;
        RecordTransfer(state, TransferOnce(server, client, MakeIpv4SockAddr(0x7F000001, relay.FrontPort()), bytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_UdpStreamGoodputRelay20ms)->Arg(0)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_UdpStreamSetup(benchmark::State& state)
{
    Node server, client;
    for (auto _ : state) {
        const uint32_t id = client.Connect(server.Address(), 2);
        if (!client.WaitPhase(id, Node::kConnected, 5000))
            state.SkipWithError("no connect");
    }
}
BENCHMARK(BM_UdpStreamSetup)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --- TCP through a proxy that holds every chunk for the one-way delay ---

int ListenLoopback(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd, 4);
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

int ConnectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    return fd;
}

// Copies from `in` to `out`, each chunk leaving `delayMs` after it came.
void DelayPump(int in, int out, int delayMs)
{
    using Clock = std::chrono::steady_clock;
    std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> queue;
    bool open = true;
    std::vector<uint8_t> buffer(65536);
    while (open || !queue.empty()) {
        int wait = 50;
        if (!queue.empty())
            wait = std::max<int>(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          queue.front().first - Clock::now())
                                                          .count()));
        pollfd p{in, POLLIN, 0};
        if (open && poll(&p, 1, wait) == 1) {
            const ssize_t n = read(in, buffer.data(), buffer.size());
            if (n <= 0)
                open = false;
            else
                queue.emplace_back(Clock::now() + std::chrono::milliseconds(delayMs),
                                   std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
        } else if (!open && !queue.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
        while (!queue.empty() && queue.front().first <= Clock::now()) {
            const std::vector<uint8_t>& chunk = queue.front().second;
            for (size_t done = 0; done < chunk.size();) {
                const ssize_t n = write(out, chunk.data() + done, chunk.size() - done);
                if (n <= 0)
                    return;
                done += static_cast<size_t>(n);
            }
            queue.pop_front();
        }
    }
    shutdown(out, SHUT_WR);
}

void BM_TcpGoodputDelay20ms(benchmark::State& state)
{
    const size_t bytes = 2 << 20;
    for (auto _ : state) {
        uint16_t serverPort = 0, proxyPort = 0;
        const int serverListen = ListenLoopback(serverPort);
        const int proxyListen = ListenLoopback(proxyPort);
        const int client = ConnectLoopback(proxyPort);
        const int proxyIn = accept(proxyListen, nullptr, nullptr);
        const int proxyOut = ConnectLoopback(serverPort);
        const int server = accept(serverListen, nullptr, nullptr);
        std::thread up(DelayPump, proxyIn, proxyOut, 10);
        std::thread down(DelayPump, proxyOut, proxyIn, 10);
        std::thread sender([&] {
            const std::vector<uint8_t> chunk(60000, 0x5A);
            for (size_t sent = 0; sent < bytes;) {
                const ssize_t n = write(client, chunk.data(), std::min(chunk.size(), bytes - sent));
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            shutdown(client, SHUT_WR);
        });
        std::vector<uint8_t> buffer(65536);
        size_t received = 0;
        while (received < bytes) {
            const ssize_t n = read(server, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            received += static_cast<size_t>(n);
        }
        sender.join();
        shutdown(server, SHUT_WR);
        up.join();
        down.join();
        for (int fd : {serverListen, proxyListen, client, proxyIn, proxyOut, server})
            close(fd);
        if (received < bytes)
            state.SkipWithError("TCP transfer short");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TcpGoodputDelay20ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
