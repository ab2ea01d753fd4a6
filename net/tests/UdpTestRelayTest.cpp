/*
 * Checks the relay over real loopback sockets, with a client on its front port and a server as its
 * target. One test follows a byte each way and checks the source port the receiver sees; the other
 * sets rules that leave nothing to chance, so exact sequences can be compared. Each datagram is
 * one byte, which the rules and the checks use as its identity.
 */
#include "net/tests/UdpTestRelay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A plain loopback UDP socket with bounded receives.
class TestSocket {
public:
    TestSocket()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t n = sizeof(a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~TestSocket() { close(m_fd); }
    uint16_t Port() const { return m_port; }
    void SendTo(uint16_t port, uint8_t value)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(m_fd, &value, 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    // The next datagram's byte and source port, or nothing within the wait.
    std::optional<std::pair<uint8_t, uint16_t>> Receive(int waitMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1)
            return std::nullopt;
        uint8_t byte = 0;
        sockaddr_in from{};
        socklen_t n = sizeof(from);
        if (recvfrom(m_fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &n) != 1)
            return std::nullopt;
        return std::make_pair(byte, ntohs(from.sin_port));
    }

private:
    int m_fd;
    uint16_t m_port;
};

TEST(UdpTestRelay, ForwardsBothWaysFromFixedAddresses)
{
    TestSocket client, server;
    UdpTestRelay relay(server.Port(), 1);
    // The client has to speak first, since the relay learns where to send replies from the
    // datagrams reaching its front port.
    client.SendTo(relay.FrontPort(), 7);
    auto got = server.Receive(2000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, 7);
    EXPECT_EQ(got->second, relay.BackPort());
    server.SendTo(relay.BackPort(), 8);
    got = client.Receive(2000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, 8);
    EXPECT_EQ(got->second, relay.FrontPort());
}

TEST(UdpTestRelay, DropsDuplicatesAndHoldsBackAsTold)
{
    TestSocket client, server;
    UdpTestRelay relay(server.Port(), 2);
    UdpTestRelay::Impairment dropOdd;
    dropOdd.drop = [](std::span<const uint8_t> b) { return b[0] % 2 == 1; };
    // A roll is always below 1.0, so each datagram that survives is sent twice. The drop comes
    // before the copying, so 1, 3 and 5 count once each.
    dropOdd.duplicate = 1.0;
    relay.SetImpairment(UdpTestRelay::kToTarget, dropOdd);
    for (uint8_t i = 0; i < 6; ++i)
        client.SendTo(relay.FrontPort(), i);
    std::vector<uint8_t> seen;
    // Waits up to 2 seconds for each of the six expected datagrams, then only 100 ms to see that
    // no seventh follows.
    while (auto got = server.Receive(seen.size() < 6 ? 2000 : 100))
        seen.push_back(got->first);
    EXPECT_EQ(seen, (std::vector<uint8_t>{0, 0, 2, 2, 4, 4}));
    EXPECT_EQ(relay.GetDropped(UdpTestRelay::kToTarget), 3u);

    // A held-back datagram arrives after one sent behind it.
    UdpTestRelay::Impairment late;
    late.reorderExtraMs = 200;
    late.holdBack = [](std::span<const uint8_t> b) { return b[0] == 1; };
    // Replaces the whole rule, so the dropping and doubling above end here. Datagram 1 becomes due
    // after 200 ms and 2 at once.
    relay.SetImpairment(UdpTestRelay::kToTarget, late);
    client.SendTo(relay.FrontPort(), 1);
    client.SendTo(relay.FrontPort(), 2);
    auto first = server.Receive(2000);
    auto second = server.Receive(2000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first, 2);
    EXPECT_EQ(second->first, 1);
}

} // namespace
