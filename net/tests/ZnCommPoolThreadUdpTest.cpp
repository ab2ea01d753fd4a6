/*
 * Exercises the comm pool's UDP listener with real datagrams on loopback, and its pending queue on
 * a pool that is never started. In the tests with a running pool, a plain socket plays the remote
 * side: it sends to the listener's bound port or reads what the pool sends back. Where received
 * datagrams matter, a derived pool intercepts the receive hook and stores them under its own
 * mutex, and the test waits on a condition variable before it looks. Send records and pending
 * datagrams are shared with the running pool, so tests inspect them under the pool's connection
 * lock.
 */
#include "net/ZnCommPoolThread.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/ZnFormatUtils.h"
#include "core/ZnSockAddrUtils.h"
#include "net/tests/CommPoolTestHarness.h"

namespace {

using namespace commpool_test;

// A comm pool that records the datagrams its UDP listeners hand to the stream layer.
class RecordingPool : public CZnCommPoolThread {
    ZN_DECLARE_RUNTIME_CLASS(RecordingPool)

public:
    struct Datagram {
        std::vector<uint8_t> data;
        std::vector<uint8_t> source;
    };

    // The base method is not called, so a recorded datagram goes no further. Data and source are
    // copied because the record outlives this call.
    void OnReceive_UdpListen(CZnWorkerConnection_UdpListen*, const uint8_t* data, int32_t length,
                             const uint8_t* source, int32_t sourceLength) override {
        std::lock_guard<std::mutex> guard(lock);
        datagrams.push_back({std::vector<uint8_t>(data, data + length),
                             std::vector<uint8_t>(source, source + sourceLength)});
        arrived.notify_all();
    }

    // Returns false if kWait passes first. It waits for at least `count`, so a test that needs an
    // exact number must compare the size afterwards.
    bool WaitForDatagrams(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, kWait, [&] { return datagrams.size() >= count; });
    }

    // Guards `datagrams`; hold it for reading too, since the pool may still be appending.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Datagram> datagrams;
};
// RunningPool is given the class object, not an instance, so this class must be creatable through
// it. The tests' static_cast of run.pool relies on that.
ZN_IMPLEMENT_DYNCREATE(RecordingPool, CZnCommPoolThread)

// A plain UDP socket on 127.0.0.1 with a free port.
struct Peer {
    Peer() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays 0, which lets bind choose a free one; getsockname then reads the choice
        // back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // After ten seconds recv gives up, so a lost datagram fails a comparison instead of
        // hanging the test.
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        // Asks for 4 MiB so that a burst can wait here until the test reads it; the system may
        // grant less.
        int size = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    ~Peer() { ::close(fd); }
    void SendTo(uint16_t to, const std::vector<uint8_t>& data) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(to);
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    int fd = -1;
    uint16_t port = 0;
};

TEST(CommPoolUdp, ListenerHandsOnDatagramsWithTheirSourceAndDropsOversizedOnes) {
    RunningPool run(RecordingPool::GetThisClass());
    ASSERT_TRUE(run.started);
    auto* pool = static_cast<RecordingPool*>(run.pool);
    CZnWorkerConnection_UdpListen* listener = run.OpenUdpListener();
    ASSERT_NE(listener, nullptr);
    Peer peer;
    peer.SendTo(listener->GetBoundPort(), std::vector<uint8_t>(1, 7));
    peer.SendTo(listener->GetBoundPort(), std::vector<uint8_t>(2049, 9)); // larger than a receive
    peer.SendTo(listener->GetBoundPort(), std::vector<uint8_t>(2048, 8));
    ASSERT_TRUE(pool->WaitForDatagrams(2));
    std::lock_guard<std::mutex> guard(pool->lock);
    ASSERT_EQ(pool->datagrams.size(), 2u);
    // Compared without order, so either datagram may be handed on first.
    std::multiset<size_t> sizes;
    for (const RecordingPool::Datagram& d : pool->datagrams) {
        sizes.insert(d.data.size());
        EXPECT_EQ(d.source, MakeIpv4SockAddr(0x7F000001, peer.port));
    }
    EXPECT_EQ(sizes, (std::multiset<size_t>{1, 2048}));
    // 1 + 2048 = 2049. That this is also the oversized datagram's length is chance: had it been
    // counted too, the total would be 4098.
    EXPECT_EQ(run.pool->GetTraffic(CZnCommPoolThread::TRAFFIC_UDP_RECEIVED).GetTotal(), 2049u);
}

// The rate counters' roll timer is held while nothing moves; a datagram releases
// it, its next roll makes the datagram's bytes the last second's, and once two
// quiet seconds have rolled it is held again.
TEST(CommPoolUdp, RollTimerIsHeldWhileQuietAndRollsWhatADatagramBrings) {
    RunningPool run(RecordingPool::GetThisClass());
    ASSERT_TRUE(run.started);
    auto* pool = static_cast<RecordingPool*>(run.pool);
    CZnWorkerConnection_UdpListen* listener = run.OpenUdpListener();
    ASSERT_NE(listener, nullptr);
    // The timer must be held before the send, or the test would not show that the datagram
    // released it.
    ASSERT_TRUE(BecomesTrue([&] { return run.pool->IsRollTimerHeld(); }));
    Peer peer;
    peer.SendTo(listener->GetBoundPort(), std::vector<uint8_t>(300, 7));
    ASSERT_TRUE(pool->WaitForDatagrams(1));
    const ZnTrafficCounter& received = run.pool->GetTraffic(CZnCommPoolThread::TRAFFIC_UDP_RECEIVED);
    // The value lasts for one roll only: the next quiet second replaces 300 with 0, so the polling
    // has to catch it in between.
    EXPECT_TRUE(BecomesTrue([&] { return received.GetLastSecond() == 300u; }));
    EXPECT_TRUE(BecomesTrue([&] { return run.pool->IsRollTimerHeld(); }));
    EXPECT_TRUE(run.pool->IsTrafficQuiet());
}

// With no send outstanding a datagram leaves at once, without a send record. While
// sends are outstanding, the datagrams beyond the free records wait in the pending
// list, and every one leaves, in order.
TEST(CommPoolUdp, DatagramsBeyondTheSendRecordsWaitAndAllLeave) {
    RunningPool run(RecordingPool::GetThisClass());
    ASSERT_TRUE(run.started);
    CZnWorkerConnection_UdpListen* listener = run.OpenUdpListener();
    ASSERT_NE(listener, nullptr);
    Peer peer;
    const std::vector<uint8_t> to = MakeIpv4SockAddr(0x7F000001, peer.port);
    auto send = [&](const std::string& text) {
        ZnByteBuffer data;
        data.WriteBytes(text.data(), static_cast<int32_t>(text.size()));
        return run.pool->InternalSendUdpBuffer(listener, data, to.data(), static_cast<int32_t>(to.size()));
    };
    char buffer[64];
    // A time-out or an error gives an empty string, which matches none of the expected texts.
    auto receive = [&] {
        const ssize_t n = ::recv(peer.fd, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    };
    std::vector<int32_t> held;
    {
        // Held across both readings of the idle count, so they can be compared. The mutex is
        // recursive, so this thread may lock it again inside the send.
        std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(listener));
        const int32_t idle = listener->GetIdleSendQueue().GetCount();
        ASSERT_TRUE(send("at once"));
        EXPECT_EQ(listener->GetIdleSendQueue().GetCount(), idle);
        EXPECT_EQ(run.pool->GetTraffic(CZnCommPoolThread::TRAFFIC_UDP_SENT).GetTotal(), 7u);
        // Every record but one stands for a send still outstanding.
        int32_t index = -1;
        while (listener->GetIdleSendQueue().GetCount() > 1 && listener->GetIdleSendQueue().Pop(index))
            held.push_back(index);
    }
    EXPECT_EQ(receive(), "at once");
    // With 4 I/O workers this makes 16 datagrams for the single free record, so the record has to
    // be reused to get them all out.
    const int count = 4 * run.pool->GetIoWorkerCount();
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(send("datagram " + std::to_string(i)));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(receive(), "datagram " + std::to_string(i));
    std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(listener));
    EXPECT_TRUE(listener->GetPendingDatagrams().empty());
    // The records taken above go back, or the listener would treat them as outstanding sends for
    // good.
    for (const int32_t index : held)
        listener->GetIdleSendQueue().Push(index);

    // Both calls must report failure: the first for a 33-byte address, the second for an empty
    // datagram to a usable address.
    ZnByteBuffer data;
    data.WriteUInt8(1);
    const std::vector<uint8_t> tooLong(33, 0);
    EXPECT_FALSE(run.pool->InternalSendUdpBuffer(listener, data, tooLong.data(), 33));
    EXPECT_FALSE(run.pool->InternalSendUdpBuffer(listener, ZnByteBuffer(), to.data(), 16));
}

// Datagrams that find no send record wait only within the listener's bounds; the excess
// is dropped, counted and reported as not sent.
TEST(CommPoolUdp, PendingDatagramsAreBoundedAndTheExcessCounted) {
    // Without a running module nothing drains the queue, so the counts below are exact and need no
    // lock.
    CZnCommPoolThread pool;
    auto* listener = new CZnWorkerConnection_UdpListen; // no send records: everything waits
    pool.AddConnection(CZnCommPoolThread::GROUP_UDP_LISTEN, listener);
    const std::vector<uint8_t> to = MakeIpv4SockAddr(0x7F000001, 9);
    struct Case {
        size_t bytes;
        size_t accepted;
    };
    // Small datagrams reach the count limit first, large ones the byte limit. The division rounds
    // down because a datagram that would only partly fit is refused.
    const Case cases[] = {
        {100, CZnWorkerConnection_UdpListen::kMaxPendingDatagrams},
        {2048, CZnWorkerConnection_UdpListen::kMaxPendingBytes / 2048},
    };
    // Runs on across the cases, as the listener's counter survives the socket's closing: 10 after
    // the first case, 20 after the second.
    uint64_t dropped = 0;
    for (const Case& c : cases) {
        ZnByteBuffer data;
        data.WriteBytes(std::vector<uint8_t>(c.bytes, 1).data(), static_cast<int32_t>(c.bytes));
        size_t accepted = 0;
        // Offers ten more than should fit.
        for (size_t i = 0; i < c.accepted + 10; ++i)
            accepted += pool.InternalSendUdpBuffer(listener, data, to.data(), 16) ? 1 : 0;
        dropped += c.accepted + 10 - accepted;
        EXPECT_EQ(accepted, c.accepted) << c.bytes;
        EXPECT_EQ(listener->GetPendingDatagrams().size(), c.accepted) << c.bytes;
        EXPECT_LE(listener->GetPendingBytes(), CZnWorkerConnection_UdpListen::kMaxPendingBytes) << c.bytes;
        EXPECT_EQ(listener->GetDroppedDatagramCount(), dropped) << c.bytes;
        ZnStringList lines;
        listener->DumpDetails(lines, 0);
        bool dumped = false;
        for (const std::u16string& line : lines)
            dumped = dumped || line == u"Dropped Datagrams:\t" + FormatByteSize(static_cast<int64_t>(dropped), FORMAT_SIZE_EXACT);
        EXPECT_TRUE(dumped) << c.bytes;
        // Empties the queue for the next case, which would otherwise start at the count limit and
        // have everything refused.
        listener->OnSocketClosed(); // the queue goes with the socket
        EXPECT_EQ(listener->GetPendingBytes(), 0u);
    }
}

} // namespace
