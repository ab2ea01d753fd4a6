// The comm pool's TCP send path over real sockets: what a socket takes at once
// leaves without a posted write, and sends on many connections whose writes
// complete on several I/O workers at once arrive whole, once and in order.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "core/ZnSockAddrUtils.h"
#include "net/tests/CommPoolTestHarness.h"

namespace {

using namespace commpool_test;
using WC = CZnWorkerConnection;

// A plain loopback listener whose accepted sockets take in `receiveBuffer` bytes at
// most (0: the system's default); -1 on failure.
int Listen(uint16_t& port, int receiveBuffer, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Accepts one connection, with reads that give up after the bounded wait.
int AcceptBounded(int listening) {
    const int fd = ::accept(listening, nullptr, nullptr);
    if (fd < 0)
        return -1;
    timeval limit{std::chrono::duration_cast<std::chrono::seconds>(kWait).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return fd;
}

// Reads exactly `size` bytes (fewer when the peer stops or the wait runs out), in
// reads of at most `piece` bytes.
std::vector<uint8_t> ReadAll(int fd, size_t size, size_t piece) {
    std::vector<uint8_t> bytes(size);
    size_t have = 0;
    while (have < size) {
        const ssize_t n = ::recv(fd, bytes.data() + have, std::min(piece, size - have), 0);
        if (n <= 0)
            break;
        have += size_t(n);
    }
    bytes.resize(have);
    return bytes;
}

// Outgoing pool connections of masters 1..count, connected to the listener.
std::vector<uint32_t> ConnectMany(RunningPool& run, uint16_t port, uint32_t count) {
    std::vector<uint32_t> workers;
    for (uint32_t master = 1; master <= count; ++master) {
        const uint32_t id = run.CreateTcp(master);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(run.Connect(id, MakeIpv4SockAddr(0x7F000001, port)));
        workers.push_back(id);
    }
    for (uint32_t master = 1; master <= count; ++master)
        EXPECT_EQ(ResultOf(run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(master))), 0u);
    return workers;
}

// Connection `index`'s bytes: its index first, so that the reader knows whose they
// are, then a pattern of the position and the index, so that a lost, doubled or
// reordered piece shows.
std::vector<uint8_t> StreamOf(uint32_t index, size_t size) {
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), &index, sizeof(index));
    for (size_t k = sizeof(index); k < size; ++k)
        bytes[k] = uint8_t((k * 2654435761u >> 11) ^ (k / 4093) ^ (index * 37));
    return bytes;
}

uint32_t IndexOf(const std::vector<uint8_t>& bytes) {
    uint32_t index = 0;
    if (bytes.size() >= sizeof(index))
        std::memcpy(&index, bytes.data(), sizeof(index));
    return index;
}

// The send record of a pool connection, read under its lock.
template <class Read>
auto WithSendRecord(RunningPool& run, uint32_t worker, Read&& read) {
    CZnWorkerConnection* raw = CZnCommPoolThread::PinConnection(worker);
    EXPECT_NE(raw, nullptr);
    auto* connection = static_cast<CZnWorkerConnection_TcpTransmit*>(raw);
    std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(connection));
    auto result = read(connection->GetSendContext());
    raw->Release();
    return result;
}

// A send that an idle socket takes whole is written at once: no write is posted for
// it (the record's post serial did not move), nothing is left sending, and the bytes
// are counted as sent.
TEST(CommPoolTcpSend, SendTheSocketTakesWholeLeavesWithoutAPostedWrite) {
    RunningPool run;
    ASSERT_TRUE(run.started);
    uint16_t port = 0;
    const int listening = Listen(port, 0, 4);
    ASSERT_GE(listening, 0);
    const std::vector<uint32_t> workers = ConnectMany(run, port, 1);
    const int peer = AcceptBounded(listening);
    ::close(listening);
    ASSERT_GE(peer, 0);

    // The record also carried the connect: its serial counts from there.
    const uint32_t connectSerial =
        WithSendRecord(run, workers[0], [](const ZnTcpSendContext& record) { return record.serial; });
    const std::vector<uint8_t> bytes = StreamOf(1, 3000);
    for (size_t offset = 0; offset < bytes.size(); offset += 1000)
        ASSERT_TRUE(run.Send(workers[0], bytes.data() + offset, 1000));
    EXPECT_TRUE(ReadAll(peer, bytes.size(), bytes.size()) == bytes);
    // The peer has every byte, so the pool has handled every send.
    const auto [serial, sending, unsent] = WithSendRecord(run, workers[0], [](const ZnTcpSendContext& record) {
        return std::tuple{record.serial, record.sending, record.sendBuffer.GetUnreadCount()};
    });
    EXPECT_EQ(serial, connectSerial);
    EXPECT_EQ(sending, 0);
    EXPECT_EQ(unsent, 0);
    EXPECT_EQ(run.pool->GetTraffic(CZnCommPoolThread::TRAFFIC_TCP_SENT).GetTotal(), bytes.size());
    ::close(peer);
}

// Many connections to readers with small windows: sends leave partly at once and
// partly as posted writes whose completions run on several workers at once, while
// the module thread queues more. Every reader gets its connection's bytes exactly,
// and the pool counts each byte sent once.
TEST(CommPoolTcpSend, ParallelCompletionsOnManyConnectionsLoseAndDoubleNothing) {
    constexpr uint32_t kConnections = 12;
    constexpr size_t kBytes = 256 * 1024;
    // Sizes that both fit a free socket whole and overrun a full one.
    constexpr size_t kSendSizes[] = {3, 1400, 37000, 9, 120000, 512};
    RunningPool run;
    ASSERT_TRUE(run.started);
    uint16_t port = 0;
    const int listening = Listen(port, 4096, int(kConnections));
    ASSERT_GE(listening, 0);
    const std::vector<uint32_t> workers = ConnectMany(run, port, kConnections);
    ASSERT_EQ(workers.size(), size_t(kConnections));

    std::vector<std::vector<uint8_t>> received(kConnections);
    std::vector<std::thread> readers;
    for (uint32_t i = 0; i < kConnections; ++i) {
        const int peer = AcceptBounded(listening);
        ASSERT_GE(peer, 0);
        // Small reads keep the windows small, so the senders run into full sockets.
        readers.emplace_back([peer, &slot = received[i], piece = size_t(700 + 300 * i)] {
            slot = ReadAll(peer, kBytes, piece);
            ::close(peer);
        });
    }
    ::close(listening);

    std::vector<std::vector<uint8_t>> streams;
    for (uint32_t i = 0; i < kConnections; ++i)
        streams.push_back(StreamOf(i + 1, kBytes));
    // Round robin over the connections, so that the module thread's sends and the
    // workers' completions of many connections interleave.
    std::vector<size_t> offsets(kConnections, 0);
    for (size_t step = 0, left = kConnections; left > 0; ++step) {
        left = 0;
        for (uint32_t i = 0; i < kConnections; ++i) {
            const size_t n = std::min(kSendSizes[(step + i) % std::size(kSendSizes)], kBytes - offsets[i]);
            if (n == 0)
                continue;
            ASSERT_TRUE(run.Send(workers[i], streams[i].data() + offsets[i], int32_t(n)));
            offsets[i] += n;
            ++left;
        }
    }
    for (std::thread& reader : readers)
        reader.join();

    for (const std::vector<uint8_t>& bytes : received) {
        const uint32_t index = IndexOf(bytes);
        ASSERT_TRUE(index >= 1 && index <= kConnections) << index;
        ASSERT_EQ(bytes.size(), kBytes) << "connection " << index;
        EXPECT_TRUE(bytes == streams[index - 1]) << "connection " << index;
    }
    // Counting follows the last completion, which may trail the reader.
    const uint64_t total = uint64_t(kConnections) * kBytes;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (run.pool->GetTraffic(CZnCommPoolThread::TRAFFIC_TCP_SENT).GetTotal() < total &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(run.pool->GetTraffic(CZnCommPoolThread::TRAFFIC_TCP_SENT).GetTotal(), total);
    for (uint32_t worker : workers)
        EXPECT_EQ(WithSendRecord(run, worker, [](const ZnTcpSendContext& record) { return record.sending; }), 0);
}

} // namespace
