#include "net/ZnCommPoolThread.h"
#include "net/ZnParamMessageWithListenerList.h"

#include "platform/tests/LoopbackPort.h"

#include <gtest/gtest.h>

#include "net/tests/TestBytes.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnWorkerConnectionUdpStream.h"
#include "net/tests/CommPoolTestHarness.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace {

using net_test::RandomBytes;

using namespace commpool_test;
using WC = CZnWorkerConnection;

// A loopback socket address of the IP version with the port.
std::vector<uint8_t> Loopback(int32_t ipVersion, uint16_t port) {
    if (ipVersion == 6) {
        uint8_t address[16] = {};
        address[15] = 1;
        return MakeIpv6SockAddr(address, port);
    }
    return MakeIpv4SockAddr(0x7F000001, port);
}

// A port nothing listens on.
uint16_t FreePort() { return static_cast<uint16_t>(test_support::FreeLoopbackPort()); }


// Waits until `condition` holds, looking every few milliseconds; false after the wait.
template <class Condition>
bool Eventually(Condition&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True once no live worker connection has the index.
bool IsGone(uint32_t index) {
    CZnWorkerConnection* connection = CZnCommPoolThread::PinConnection(index);
    if (!connection)
        return true;
    connection->Release();
    return false;
}

// One connected pair: an outgoing connection of master connection 1 and the
// connection accepted for master connection 2.
struct Pair {
    uint32_t active = 0;
    uint32_t passive = 0;
};

Pair ConnectPair(RunningPool& run, int32_t ipVersion, uint16_t port, uint32_t flags) {
    Pair pair;
    pair.active = run.CreateTcp(1);
    EXPECT_NE(pair.active, 0u);
    EXPECT_TRUE(run.Connect(pair.active, Loopback(ipVersion, port), flags));
    auto accept = run.master.WaitFor(MSG_ACCEPT_TCP_CONNECTION_REQUEST);
    EXPECT_NE(accept, nullptr);
    if (!accept)
        return pair;
    EXPECT_EQ(accept->GetParamUInt(PARAM_SERVICE), 2u);
    const ZnByteBuffer& local = accept->GetParamBinary(PARAM_LOCAL_ADDRESS);
    const std::vector<uint8_t> localAddress(local.GetReadPointer(), local.GetReadPointer() + local.GetUnreadCount());
    EXPECT_EQ(GetSockAddrBufferPort(localAddress), port);
    pair.passive = accept->GetParamUInt(PARAM_WORKER_CONNECTION_ID);
    EXPECT_TRUE(run.AnswerAccept(pair.passive, ZN_CONNECTION_RESULT_SUCCESS, 2, flags));
    auto connected = run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(1));
    EXPECT_EQ(ResultOf(connected), 0u);
    return pair;
}

// Waits until the pool has taken the accept answer: the accepted side is connected.
bool AcceptedSideConnected(RunningPool& run, uint32_t passive) {
    return Eventually([&] {
        CZnWorkerConnection* connection = CZnCommPoolThread::PinConnection(passive);
        if (!connection)
            return false;
        bool connected = false;
        {
            std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(connection));
            connected = connection->GetState() == WC::STATE_CONNECTED;
        }
        connection->Release();
        return connected;
    });
}

void SendInChunks(RunningPool& run, uint32_t worker, const std::vector<uint8_t>& data, size_t chunk) {
    for (size_t offset = 0; offset < data.size(); offset += chunk)
        ASSERT_TRUE(run.Send(worker, data.data() + offset, static_cast<int32_t>(std::min(chunk, data.size() - offset))));
}

// The pool's summary lines, one text.
std::u16string SummaryText(RunningPool& run) {
    ZnStringList summary;
    if (!CZnBaseModuleThread::SendFormatSummaryRequest(run.pool, summary))
        return {};
    std::u16string all;
    for (const std::u16string& line : summary)
        all += line + u"\n";
    return all;
}

class CommPoolTransfer : public ::testing::TestWithParam<std::tuple<int32_t, uint32_t>> {};

// Connect, accept, a byte-exact transfer each way (with partial writes and queued
// sends), the master's disconnect with the peer told, and the stop of both sides.
TEST_P(CommPoolTransfer, ConnectTransferDisconnectAndStop) {
    const auto [ipVersion, flags] = GetParam();
    RunningPool run;
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.RegisterTcpPolicy(2));
    CZnWorkerConnection_TcpListen* listener = run.OpenTcpListener(ipVersion, 2);
    ASSERT_NE(listener, nullptr);
    const uint16_t port = listener->GetBoundPort();
    ASSERT_NE(port, 0);

    const Pair pair = ConnectPair(run, ipVersion, port, flags);
    ASSERT_NE(pair.passive, 0u);
    ASSERT_TRUE(AcceptedSideConnected(run, pair.passive));
    ASSERT_TRUE(LoadBuiltInStringTable(GetAppProfile()));
    std::u16string held;
    EXPECT_TRUE(Eventually([&] {
        return (held = SummaryText(run)).find(u"Passive TCP Connections: 1(add up: 1)\n") != std::u16string::npos;
    })) << platform::Utf16ToUtf8(held);

    const std::vector<uint8_t> forward = RandomBytes(8 << 20, 7);
    SendInChunks(run, pair.active, forward, 64 * 1024);
    ASSERT_TRUE(run.master.WaitForData(2, forward.size()));
    EXPECT_TRUE(run.master.TakeData(2) == forward);

    const std::vector<uint8_t> backward = RandomBytes(100000, 9);
    SendInChunks(run, pair.passive, backward, 1000);
    ASSERT_TRUE(run.master.WaitForData(1, backward.size()));
    EXPECT_TRUE(run.master.TakeData(1) == backward);
    // The peer may see the bytes before the sender's completions are counted.
    const uint64_t total = forward.size() + backward.size();
    EXPECT_TRUE(Eventually([&] { return run.pool->GetTraffic(CZnCommPoolThread::TRAFFIC_TCP_SENT).GetTotal() == total; }));
    EXPECT_EQ(run.pool->GetTraffic(CZnCommPoolThread::TRAFFIC_TCP_RECEIVED).GetTotal(), total);

    ASSERT_TRUE(run.Post(MSG_DISCONNECT_REQUEST, BuildWorkerConnectionRequest(pair.active)));
    EXPECT_EQ(ResultOf(run.master.WaitFor(MSG_DISCONNECT_RESPONSE, ForMaster(1))), 0u);
    EXPECT_NE(run.master.WaitFor(MSG_DISCONNECT_REQUEST, ForMaster(2)), nullptr); // the peer went away

    for (const auto& [worker, master] : {std::pair{pair.active, 1u}, std::pair{pair.passive, 2u}}) {
        ASSERT_TRUE(run.Post(MSG_STOP_CONNECTION_REQUEST, BuildWorkerConnectionRequest(worker)));
        EXPECT_EQ(ResultOf(run.master.WaitFor(MSG_STOP_CONNECTION_RESPONSE, ForMaster(master))), 0u);
    }
    EXPECT_TRUE(Eventually([&] { return IsGone(pair.active); }));

    // Send completions and the collector may trail what the peers already saw.
    std::u16string all;
    const bool complete = Eventually([&] {
        all = SummaryText(run);
        // The listener's posted accepts wait with connections of their own: they
        // hold nothing and are not counted.
        return all.find(u"Sent TCP Bytes: 8,488,608\n") != std::u16string::npos &&
               all.find(u"Active TCP Connections: 0(add up: 1)\n") != std::u16string::npos &&
               all.find(u"Passive TCP Connections: 0(add up: 1)\n") != std::u16string::npos;
    });
    EXPECT_TRUE(complete) << platform::Utf16ToUtf8(all);
    EXPECT_EQ(all.find(u"UDP"), std::u16string::npos) << platform::Utf16ToUtf8(all);
}

INSTANTIATE_TEST_SUITE_P(Loopback, CommPoolTransfer,
                         ::testing::Values(std::tuple{4, 0u}, std::tuple{6, 0u}, std::tuple{4, ZN_CONNECTION_FLAG_SCRAMBLE}));

TEST(CommPool, RefusedAcceptResetsThePeerWhoseMasterHearsOfIt) {
    RunningPool run;
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.RegisterTcpPolicy(2));
    CZnWorkerConnection_TcpListen* listener = run.OpenTcpListener(4, 2);
    ASSERT_NE(listener, nullptr);
    const uint32_t active = run.CreateTcp(1);
    ASSERT_TRUE(run.Connect(active, Loopback(4, listener->GetBoundPort())));
    auto accept = run.master.WaitFor(MSG_ACCEPT_TCP_CONNECTION_REQUEST);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(ResultOf(run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(1))), 0u);
    const uint32_t passive = accept->GetParamUInt(PARAM_WORKER_CONNECTION_ID);
    ASSERT_TRUE(run.AnswerAccept(passive, ZN_CONNECTION_RESULT_REFUSED, 0));
    // The refused side is stopped and removed without a message; the reset reaches the other.
    EXPECT_NE(run.master.WaitFor(MSG_DISCONNECT_REQUEST, ForMaster(1)), nullptr);
    EXPECT_TRUE(Eventually([&] { return IsGone(passive); }));
    EXPECT_FALSE(run.master.HasMessage(MSG_STOP_CONNECTION_RESPONSE));
}

TEST(CommPool, ConnectToAClosedPortFailsAndTheConnectionCanTryAgain) {
    RunningPool run;
    ASSERT_TRUE(run.started);
    const uint32_t active = run.CreateTcp(1);
    ASSERT_NE(active, 0u);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(run.Connect(active, Loopback(4, FreePort())));
        EXPECT_EQ(ResultOf(run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(1))), 1u);
    }
}

TEST(CommPool, ListenerWithoutAPolicyRefusesAndWithSeveralServicesToo) {
    RunningPool run;
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.RegisterTcpPolicy(2));
    for (uint32_t mask : {4u, 2u | 4u}) {
        SCOPED_TRACE(mask);
        CZnWorkerConnection_TcpListen* listener = run.OpenTcpListener(4, mask);
        ASSERT_NE(listener, nullptr);
        const uint32_t active = run.CreateTcp(mask);
        ASSERT_TRUE(run.Connect(active, Loopback(4, listener->GetBoundPort())));
        // Reset at once, before or after the connect completed; nothing was announced.
        const uint32_t result = ResultOf(run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(mask)));
        EXPECT_TRUE(result == 0u || result == 1u);
        if (result == 0u) {
            EXPECT_NE(run.master.WaitFor(MSG_DISCONNECT_REQUEST, ForMaster(mask)), nullptr);
        }
        EXPECT_FALSE(run.master.HasMessage(MSG_ACCEPT_TCP_CONNECTION_REQUEST));
    }
}

int32_t PendingAccepts(RunningPool& run, CZnWorkerConnection_TcpListen* listener) {
    std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(listener));
    return listener->GetPendingIoCount();
}

int ConnectClient(uint16_t port) {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(client);
        return -1;
    }
    return client;
}

// A failed accept fails only the connection it was for: the listener keeps its
// socket and its accepts. Short of descriptors the accept goes out again with the
// listener's next pass, after other errors at once.
TEST(CommPool, ListenerOutlivesFailedAccepts) {
    RunningPool run;
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.RegisterTcpPolicy(2));
    CZnWorkerConnection_TcpListen* listener = run.OpenTcpListener(4, 2);
    ASSERT_NE(listener, nullptr);
    const int32_t all = CZnWorkerConnection_TcpListen::kAcceptCount;
    ASSERT_TRUE(Eventually([&] { return PendingAccepts(run, listener) == all; }));
    for (int32_t error : {EMFILE, ECONNABORTED}) {
        SCOPED_TRACE(error);
        ZnPortSocket::InjectAcceptFailures(1, error);
        const int refused = ConnectClient(listener->GetBoundPort());
        ASSERT_GE(refused, 0);
        EXPECT_TRUE(Eventually([&] { return PendingAccepts(run, listener) == all; }));
        const int accepted = ConnectClient(listener->GetBoundPort());
        ASSERT_GE(accepted, 0);
        EXPECT_NE(run.master.WaitFor(MSG_ACCEPT_TCP_CONNECTION_REQUEST), nullptr);
        EXPECT_FALSE(run.master.HasMessage(MSG_ACCEPT_TCP_CONNECTION_REQUEST)); // none for the failed one
        {
            std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(listener));
            EXPECT_TRUE(listener->HasSocket());
            EXPECT_EQ(listener->GetState(), WC::STATE_LISTENING);
        }
        ::close(refused);
        ::close(accepted);
    }
}

// The same with descriptors really exhausted. The sanitizers need descriptors of
// their own for some checks, so only an unsanitized build runs it.
TEST(CommPool, ListenerOutlivesAnAcceptThatRanOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "exhausting descriptors breaks the sanitizer's own checks";
#else
    RunningPool run;
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.RegisterTcpPolicy(2));
    CZnWorkerConnection_TcpListen* listener = run.OpenTcpListener(4, 2);
    ASSERT_NE(listener, nullptr);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    std::vector<int> fillers;
    int spare = -1;
    while ((spare = ::dup(client)) >= 0)
        fillers.push_back(spare); // every descriptor is taken now
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener->GetBoundPort());
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    const bool acceptFailed =
        Eventually([&] { return PendingAccepts(run, listener) < CZnWorkerConnection_TcpListen::kAcceptCount; });
    for (int fd : fillers)
        ::close(fd);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(acceptFailed);
    EXPECT_NE(run.master.WaitFor(MSG_ACCEPT_TCP_CONNECTION_REQUEST), nullptr);
    ::close(client);
#endif
}

// A send whose post fails (the socket is gone) runs the failure routine: the master
// hears of the disconnect and no connection is left marked as sending.
TEST(CommPool, FailedSendPostLeavesNoConnectionSending) {
    RunningPool run;
    ASSERT_TRUE(run.started);
    const uint32_t id = run.CreateTcp(1);
    CZnWorkerConnection* raw = CZnCommPoolThread::PinConnection(id);
    ASSERT_NE(raw, nullptr);
    auto* connection = static_cast<CZnWorkerConnection_TcpTransmit*>(raw);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(connection));
        return connection->GetState() == WC::STATE_STANDBY;
    }));
    {
        std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(connection));
        connection->SetState(WC::STATE_CONNECTED); // connected, but without a socket
    }
    const uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(run.Send(id, data, sizeof(data)));
    EXPECT_NE(run.master.WaitFor(MSG_DISCONNECT_REQUEST, ForMaster(1)), nullptr);
    {
        std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(connection));
        EXPECT_EQ(connection->GetSendContext().sending, 0);
        EXPECT_EQ(connection->GetUnsentByteCount(), 0);
        EXPECT_EQ(connection->GetState(), WC::STATE_STANDBY);
    }
    raw->Release();
}

// A loopback listener whose accepted sockets take in little: a peer that never
// reads holds the sender's bytes in its buffers.
int ListenWithSmallWindow(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The master asks for a disconnect while its bytes still wait to leave (the peer
// reads nothing), and then the peer goes away: the socket fails with the send
// still pending. The master's request is answered all the same, and the
// connection can be stopped, whether the peer resets or closes in order.
TEST(CommPool, DisconnectWaitingForSendsIsAnsweredWhenThePeerGoesAway) {
    struct Case {
        const char* what;
        int (*leave)(int fd);
    };
    const Case cases[] = {
        {"reset: closed with our bytes unread", [](int fd) { return ::close(fd); }},
        {"orderly close of its side", [](int fd) { return ::shutdown(fd, SHUT_WR); }},
    };
    RunningPool run;
    ASSERT_TRUE(run.started);
    uint32_t masterId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++masterId;
        uint16_t port = 0;
        const int listening = ListenWithSmallWindow(port);
        ASSERT_GE(listening, 0);
        const uint32_t id = run.CreateTcp(masterId);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(run.Connect(id, Loopback(4, port)));
        ASSERT_EQ(ResultOf(run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(masterId))), 0u);
        const int peer = ::accept(listening, nullptr, nullptr);
        ::close(listening);
        ASSERT_GE(peer, 0);

        // Far more than the two sides' buffers hold while nobody reads.
        const std::vector<uint8_t> bytes(8 << 20, 0x5A);
        SendInChunks(run, id, bytes, 256 * 1024);
        ASSERT_TRUE(run.Post(MSG_DISCONNECT_REQUEST, BuildWorkerConnectionRequest(id)));
        CZnWorkerConnection* raw = CZnCommPoolThread::PinConnection(id);
        ASSERT_NE(raw, nullptr);
        auto* connection = static_cast<CZnWorkerConnection_TcpTransmit*>(raw);
        const bool waitsForSends = Eventually([&] {
            std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(connection));
            return connection->GetCommand() == WC::COMMAND_DISCONNECT && connection->GetState() == WC::STATE_CONNECTED &&
                   connection->GetUnsentByteCount() > 0;
        });
        raw->Release();
        ASSERT_TRUE(waitsForSends);

        c.leave(peer);
        EXPECT_EQ(ResultOf(run.master.WaitFor(MSG_DISCONNECT_RESPONSE, ForMaster(masterId))), 0u);
        ASSERT_TRUE(run.Post(MSG_STOP_CONNECTION_REQUEST, BuildWorkerConnectionRequest(id)));
        EXPECT_EQ(ResultOf(run.master.WaitFor(MSG_STOP_CONNECTION_RESPONSE, ForMaster(masterId))), 0u);
        EXPECT_TRUE(Eventually([&] { return IsGone(id); }));
        ::close(peer);
    }
}

TEST(CommPool, ResolveRequestIsAnsweredWhenNoResolveThreadTakesIt) {
    RunningPool run;
    ASSERT_TRUE(run.started);
    ZnResolveHostRequest request;
    request.masterConnectionId = 5;
    request.hostName = u"localhost";
    request.hostPort = 80;
    request.replyThread = run.master.GetThreadId();
    ASSERT_TRUE(run.Post(MSG_RESOLVE_HOST_REQUEST, BuildResolveHostRequest(request)));
    auto answer = run.master.WaitFor(MSG_RESOLVE_HOST_RESPONSE);
    ASSERT_NE(answer, nullptr);
    ZnResolveHostResponse response;
    ASSERT_TRUE(ReadResolveHostResponse(*answer, response));
    if (!response.resolved) { // a resolve thread may have answered for real
        EXPECT_NE(response.errorCode, 0);
    }
    EXPECT_EQ(response.request.masterConnectionId, 5u);
}

// Connection parameters change nothing and get no answer, whatever they name.
TEST(CommPool, ConnectionParametersAreCheckedAndIgnored) {
    RunningPool run;
    ASSERT_TRUE(run.started);
    const uint32_t id = run.CreateTcp(1);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(run.Post(MSG_SET_CONNECTION_PARAMETERS_REQUEST, BuildSetConnectionParametersRequest(id, 2)));
    ASSERT_TRUE(run.Post(MSG_SET_CONNECTION_PARAMETERS_REQUEST, BuildSetConnectionParametersRequest(0x7FFFFF, 2)));
    // A stop posted behind them is answered, and nothing came before it.
    ASSERT_TRUE(run.Post(MSG_STOP_CONNECTION_REQUEST, BuildWorkerConnectionRequest(id)));
    EXPECT_EQ(ResultOf(run.master.WaitFor(MSG_STOP_CONNECTION_RESPONSE, ForMaster(1))), 0u);
    EXPECT_FALSE(run.master.HasMessage(MSG_SET_CONNECTION_PARAMETERS_RESPONSE));
}

TEST(CommPool, UnicastTransportNamesTheLocalPlayersListener) {
    RunningPool run;
    ASSERT_TRUE(run.started);
    auto ask = [&] {
        EXPECT_TRUE(run.Post(MSG_RETRIEVE_UNICAST_TRANSPORT_REQUEST,
                             BuildRetrieveUnicastTransportRequest(0, run.master.GetThreadId())));
        return run.master.WaitFor(MSG_RETRIEVE_UNICAST_TRANSPORT_RESPONSE);
    };
    auto none = ask();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetParamUInt(PARAM_RESULT_CODE), 1u);
    EXPECT_FALSE(none->HasParam(PARAM_TRANSPORT_BASE_URL));

    CZnWorkerConnection_TcpListen* listener = run.OpenTcpListener(6, 8);
    ASSERT_NE(listener, nullptr);
    auto found = ask();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetParamUInt(PARAM_RESULT_CODE), 0u);
    EXPECT_EQ(found->GetParamString(PARAM_TRANSPORT_BASE_URL),
              u"http://[::1]:" + platform::Utf8ToUtf16(std::to_string(listener->GetBoundPort())));
}

// The local player's address names the listener's own address when it listens on
// one (a node on 127.0.0.5 is not reached on 127.0.0.1).
TEST(CommPool, LocalClientsReachAListenerWhereItListens) {
    EXPECT_EQ(LocalClientHost(4, u""), u"127.0.0.1");
    EXPECT_EQ(LocalClientHost(6, u""), u"[::1]");
    EXPECT_EQ(LocalClientHost(4, u"localhost"), u"127.0.0.1");
    EXPECT_EQ(LocalClientHost(6, u"localhost"), u"[::1]");
    EXPECT_EQ(LocalClientHost(4, u"127.0.13.3"), u"127.0.13.3");
    EXPECT_EQ(LocalClientHost(6, u"fe80::1"), u"[fe80::1]");
}

// Policies are read by other threads while the module thread appends them.
TEST(CommPool, PoliciesAreReadableWhileTheListGrows) {
    RunningPool run;
    ASSERT_TRUE(run.started);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            ZnAcceptConnectionPolicy found;
            run.pool->FindAcceptPolicy([](const ZnAcceptConnectionPolicy& p) { return p.service == -1; }, found);
            ++reads;
        }
    });
    ASSERT_TRUE(Eventually([&] { return reads.load() > 0; }));
    for (int i = 0; i < 200; ++i) {
        ZnAcceptPolicy policy;
        policy.transport = ZN_POLICY_TRANSPORT_TCP;
        policy.service = 2;
        policy.masterThread = run.master.GetThreadId();
        ASSERT_TRUE(run.Post(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST, BuildRegisterAcceptPolicyRequest(policy)));
    }
    for (int i = 0; i < 200; ++i) {
        auto answer = run.master.WaitFor(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->GetParamUInt(PARAM_RESOLVE_OK), 1u);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(run.pool->GetAcceptPolicyCount(), 200);
}

// Stopping the module while connects and accepts are outstanding: every socket
// closes, nothing completes into a freed connection, and the pool starts again.
TEST(CommPool, StopWithOutstandingConnectsAndAcceptsThenStartAgain) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        RunningPool run;
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.RegisterTcpPolicy(2));
        CZnWorkerConnection_TcpListen* listener = run.OpenTcpListener(round % 2 ? 6 : 4, 2);
        ASSERT_NE(listener, nullptr);
        for (uint32_t master = 1; master <= 8; ++master) {
            const uint32_t id = run.CreateTcp(master);
            ASSERT_NE(id, 0u);
            run.Connect(id, Loopback(round % 2 ? 6 : 4, listener->GetBoundPort()));
        }
        // Some are accepted and waiting for their master, some still connecting.
        run.master.WaitFor(MSG_ACCEPT_TCP_CONNECTION_REQUEST);
    }
}

// A TCP connect that nothing answers gives up at its time-out.
TEST(CommPoolCommand, TcpConnectWaitEndsAtTheConnectTimeout) {
    platform::ManualClock clock(5000, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnCommPoolThread pool;
    auto* connection = new CZnWorkerConnection_TcpActive;
    pool.AddConnection(CZnCommPoolThread::GROUP_TCP_ACTIVE, connection);
    connection->SetConnectTimeout(ClampConnectTimeout(6000));
    connection->SetConnectStartTime(clock.TickCount());
    connection->SetCommand(WC::COMMAND_CONNECT);
    connection->SetState(WC::STATE_CONNECT_WAIT);

    clock.Advance(5999);
    pool.ProcessConnectionCommandForConnection(connection);
    EXPECT_EQ(connection->GetState(), WC::STATE_CONNECT_WAIT);
    clock.Advance(1);
    pool.ProcessConnectionCommandForConnection(connection);
    EXPECT_EQ(connection->GetState(), WC::STATE_CONNECT_FAIL);
}

// A passive stream whose master never answers its accept request ends at the accept
// wait's time-out and gives its place among the listener's streams not yet accepted back.
TEST(CommPoolCommand, PassiveStreamEndsAtTheAcceptWaitTimeOut) {
    platform::ManualClock clock(5000, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnCommPoolThread pool;
    auto* listener = new CZnWorkerConnection_UdpListen;
    pool.AddConnection(CZnCommPoolThread::GROUP_UDP_LISTEN, listener);
    auto* stream = new CZnWorkerConnection_UdpStreamPassive;
    pool.AddConnection(CZnCommPoolThread::GROUP_UDP_STREAM_PASSIVE, stream);
    stream->SetListenerIndex(listener->GetObjectIndex());
    const std::vector<uint8_t> peer = MakeIpv4SockAddr(0x7F000002, 4000);
    ASSERT_EQ(listener->GetHalfOpenTable().Add(peer, 9, stream->GetObjectIndex()), ZnUdpStreamHalfOpenTable::kAdded);
    stream->SetCommand(WC::COMMAND_ACCEPT);
    stream->SetState(WC::STATE_ACCEPT_WAIT);

    clock.Advance(29999);
    pool.ProcessConnectionCommandForConnection(stream);
    EXPECT_EQ(stream->GetState(), WC::STATE_ACCEPT_WAIT);
    EXPECT_EQ(listener->GetHalfOpenTable().GetCount(), 1u);
    clock.Advance(1);
    pool.ProcessConnectionCommandForConnection(stream);
    EXPECT_EQ(stream->GetState(), WC::STATE_STOPPED);
    EXPECT_EQ(listener->GetHalfOpenTable().GetCount(), 0u);
}

TEST(CommPoolCommand, ConnectPassCountsWaitingAndRefillsTheAllowance) {
    CZnCommPoolThread pool;
    for (int i = 0; i < 3; ++i) {
        auto* connection = new CZnWorkerConnection_TcpActive;
        connection->SetState(i < 2 ? WC::STATE_CONNECT_WAIT : WC::STATE_CONNECTED);
        pool.AddConnection(CZnCommPoolThread::GROUP_TCP_ACTIVE, connection);
    }
    CZnWorkerConnectionGroupGroup& groups = pool.GetGroupGroup(CZnCommPoolThread::GROUP_TCP_ACTIVE);
    pool.CountWaitingConnections(&groups);
    EXPECT_EQ(groups.GetWaitingCount(), 2);
    EXPECT_EQ(groups.GetRemainingIntervalCount(), 50);
}

} // namespace
