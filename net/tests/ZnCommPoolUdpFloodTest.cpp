// The comm pool's UDP listener under attack from loopback: packed datagrams, floods of
// ConnectRequests from one or many sources, and completed handshakes that nobody
// accepts. What the pool sends back, and what it keeps, stays bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnUdpStreamPacket.h"
#include "net/ZnWorkerConnectionUdpStream.h"
#include "net/tests/CommPoolTestHarness.h"
#include "net/tests/UdpStreamTestNode.h"

namespace {

using namespace commpool_test;
using WC = CZnWorkerConnection;
using Node = UdpStreamTestNode;
using Table = ZnUdpStreamHalfOpenTable;

// A hand-driven sender on 127.0.0.x that counts what comes back.
class Attacker {
public:
    explicit Attacker(uint32_t ipv4) : m_ipv4(ipv4)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ipv4);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        int size = 8 << 20;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        socklen_t n = sizeof(a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~Attacker() { close(m_fd); }
    Attacker(const Attacker&) = delete;
    Attacker& operator=(const Attacker&) = delete;

    std::vector<uint8_t> Address() const { return MakeIpv4SockAddr(m_ipv4, m_port); }

    // One datagram holding every message.
    void Send(const std::vector<CZnParamMessage>& messages, uint16_t port)
    {
        ZnByteBuffer bytes;
        for (const CZnParamMessage& m : messages)
            EXPECT_TRUE(EncodeUdpStreamPacket(m, bytes));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001);
        a.sin_port = htons(port);
        if (sendto(m_fd, bytes.GetReadPointer(), size_t(bytes.GetUnreadCount()), 0, reinterpret_cast<sockaddr*>(&a),
                   sizeof(a)) > 0) {
            ++sentDatagrams;
            sentBytes += size_t(bytes.GetUnreadCount());
        }
    }
    void Send(const CZnParamMessage& message, uint16_t port) { Send(std::vector<CZnParamMessage>{message}, port); }

    // The next answer within the wait, counted.
    std::optional<ZnUdpStreamPacket> Receive(int waitMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1)
            return std::nullopt;
        uint8_t buffer[2048];
        const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return std::nullopt;
        ++answers;
        answerBytes += size_t(n);
        m_holders.push_back(std::make_unique<CZnParamMessage>());
        ZnUdpStreamPacket packet;
        if (CZnParamMessage::DecodeBytes(*m_holders.back(), buffer, size_t(n)) != n ||
            !ParseUdpStreamPacket(*m_holders.back(), packet))
            return std::nullopt;
        return packet;
    }
    // Counts whatever has arrived.
    void Drain()
    {
        while (Receive(0)) {
        }
    }

    size_t sentDatagrams = 0, sentBytes = 0, answers = 0, answerBytes = 0;

private:
    uint32_t m_ipv4;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::vector<std::unique_ptr<CZnParamMessage>> m_holders;
};

std::vector<CZnParamMessage> ConnectRequests(uint32_t firstId, size_t count, int32_t service)
{
    std::vector<CZnParamMessage> messages(count);
    for (size_t i = 0; i < count; ++i)
        BuildConnectRequest(messages[i], firstId + uint32_t(i), service);
    return messages;
}

// Passive streams of the pool whose peer is `host` (any port) that are still being
// accepted, by state; by default those that still live. A refused or timed-out stream
// has left the accept command and only waits for the next pass to be removed: the
// listener's table no longer counts it, and neither does this.
size_t CountPassive(RunningPool& run, const std::vector<uint8_t>& host,
                    std::initializer_list<int32_t> states = {WC::STATE_ACCEPT_PREPARE, WC::STATE_ACCEPT_REQUEST,
                                                              WC::STATE_ACCEPT_WAIT, WC::STATE_ACCEPT_SUCCESS,
                                                              WC::STATE_CONNECTED})
{
    size_t count = 0;
    run.pool->GetGroupGroup(CZnCommPoolThread::GROUP_UDP_STREAM_PASSIVE)
        .ForEachConnection<CZnWorkerConnection_UdpStream>([&](CZnWorkerConnection_UdpStream* stream) {
            if (CompareSockAddrBuffers(stream->GetRemoteAddress(), host) == 0)
                return;
            if (stream->GetCommand() == WC::COMMAND_ACCEPT &&
                std::find(states.begin(), states.end(), stream->GetState()) != states.end())
                ++count;
        });
    return count;
}

// A real peer from its own address connects and is offered to the master.
void ExpectNewPeerGetsIn(RunningPool& run, CZnWorkerConnection_UdpListen* listener, uint32_t ipv4)
{
    Node::Options options;
    options.ipv4 = ipv4;
    Node node(options);
    const uint32_t id = node.Connect(MakeIpv4SockAddr(0x7F000001, listener->GetBoundPort()), 2);
    EXPECT_TRUE(node.WaitPhase(id, Node::kConnected, 10000));
    const std::vector<uint8_t> address = node.Address();
    EXPECT_TRUE(run.master.WaitFor(MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST, [&](const CZnParamMessage& m) {
        ZnAcceptConnectionRequest request;
        return ReadAcceptConnectionRequest(m, request) && request.remoteAddress == address;
    }));
}

struct FloodFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(run.started);
        listener = run.OpenUdpListener(2);
        ASSERT_NE(listener, nullptr);
        ASSERT_TRUE(run.RegisterStreamPolicy(2));
        port = listener->GetBoundPort();
    }
    RunningPool run;
    CZnWorkerConnection_UdpListen* listener = nullptr;
    uint16_t port = 0;
};

TEST_F(FloodFixture, PackedDatagramGetsOneAnswer)
{
    Attacker attacker(0x7F000007);
    // About 2 KB of ConnectRequests in one datagram: one stream, one answer.
    attacker.Send(ConnectRequests(1, 80, 2), port);
    std::optional<ZnUdpStreamPacket> answer = attacker.Receive(5000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, UDP_STREAM_CONNECT_RESPONSE);
    EXPECT_EQ(answer->receiverId, 1u);
    EXPECT_EQ(CountPassive(run, attacker.Address()), 1u);

    // Packed packets for streams that do not exist: one refusal.
    std::vector<CZnParamMessage> acks(80);
    for (size_t i = 0; i < acks.size(); ++i)
        BuildAckRequest(acks[i], 5000 + uint32_t(i), 1);
    attacker.Send(acks, port);
    answer = attacker.Receive(5000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, UDP_STREAM_SESSION_NOT_FOUND);
    EXPECT_EQ(answer->receiverId, 5000u);
    EXPECT_FALSE(attacker.Receive(500));
    EXPECT_EQ(attacker.answers, 2u);
    EXPECT_LE(attacker.answerBytes, attacker.sentBytes);
}

// A second of packed ConnectRequests, for a served and an unserved service, from one
// source: the answers stay below what it sent, nothing piles up in the pool, and the
// listener still serves a new peer at once.
TEST_F(FloodFixture, FloodIsAnsweredWithinWhatItSentAndLeavesMemoryFlat)
{
    Attacker attacker(0x7F000005);
    size_t maxPending = 0, maxPendingBytes = 0, maxPassive = 0;
    uint32_t nextId = 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < end; ++i) {
        attacker.Send(ConnectRequests(nextId, 60, i % 2 == 0 ? 2 : 9), port);
        nextId += 60;
        if (i % 100 == 0) {
            {
                std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(listener));
                maxPending = std::max(maxPending, listener->GetPendingDatagrams().size());
                maxPendingBytes = std::max(maxPendingBytes, listener->GetPendingBytes());
            }
            maxPassive = std::max(maxPassive, CountPassive(run, attacker.Address()));
            attacker.Drain();
        }
    }
    ExpectNewPeerGetsIn(run, listener, 0x7F000002);
    attacker.Drain();
    ASSERT_GT(attacker.sentDatagrams, 100u);
    EXPECT_LE(attacker.answers, attacker.sentDatagrams);
    EXPECT_LE(attacker.answerBytes, attacker.sentBytes + size_t(ZnUdpAnswerLedger::kOverdraft));
    EXPECT_GT(listener->GetAnswerLedger().GetWithheldCount(), 0u);
    EXPECT_LE(maxPassive, Table::kDefaultSourceLimit);
    EXPECT_LE(maxPending, CZnWorkerConnection_UdpListen::kMaxPendingDatagrams);
    EXPECT_LE(maxPendingBytes, CZnWorkerConnection_UdpListen::kMaxPendingBytes);
    EXPECT_LE(listener->GetHalfOpenTable().GetCount(), Table::kDefaultLimit);
}

// One source takes only its share; many sources that fill the table make room for a
// peer that completes its handshake.
TEST_F(FloodFixture, NoSourceShutsOthersOut)
{
    Attacker one(0x7F000006);
    for (uint32_t id = 1; id <= 300; ++id)
        one.Send(ConnectRequests(id, 1, 2), port);
    ExpectNewPeerGetsIn(run, listener, 0x7F000002);
    EXPECT_EQ(CountPassive(run, one.Address()), Table::kDefaultSourceLimit);

    std::vector<std::unique_ptr<Attacker>> many;
    for (uint32_t host = 0; host < Table::kDefaultLimit / Table::kDefaultSourceLimit + 4; ++host) {
        many.push_back(std::make_unique<Attacker>(0x7F000100 + host));
        for (uint32_t id = 1; id <= Table::kDefaultSourceLimit; ++id)
            many.back()->Send(ConnectRequests(id, 1, 2), port);
    }
    ExpectNewPeerGetsIn(run, listener, 0x7F000003);
    EXPECT_LE(listener->GetHalfOpenTable().GetCount(), Table::kDefaultLimit);
}

// Handshakes completed but never accepted by the master count against the source's share
// as well; a new peer still gets in.
TEST_F(FloodFixture, CompletedHandshakeFloodStaysBounded)
{
    Attacker attacker(0x7F000008);
    size_t completed = 0;
    for (uint32_t id = 1; id <= 40; ++id) {
        attacker.Send(ConnectRequests(id, 1, 2), port);
        std::optional<ZnUdpStreamPacket> accept = attacker.Receive(1000);
        if (!accept)
            break;
        ASSERT_EQ(accept->kind, UDP_STREAM_CONNECT_RESPONSE);
        CZnParamMessage notify;
        ASSERT_TRUE(BuildConnectNotify(notify, accept->senderId, 1000, attacker.Address()));
        attacker.Send(notify, port);
        ++completed;
    }
    EXPECT_EQ(completed, Table::kDefaultSourceLimit);
    for (size_t i = 0; i < completed; ++i)
        EXPECT_TRUE(run.master.WaitFor(MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST));
    EXPECT_EQ(CountPassive(run, attacker.Address(), {WC::STATE_ACCEPT_WAIT}), Table::kDefaultSourceLimit);
    ExpectNewPeerGetsIn(run, listener, 0x7F000002);
}

} // namespace
