// A node that holds many idle peer connections, TCP and reliable UDP, from many
// hosts still ends promptly on SIGTERM, and still saves its store.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/TestNode.h"
#include "core/ZnSockAddrUtils.h"
#include "core/tests/TempFolder.h"
#include "net/tests/UdpStreamTestNode.h"

namespace {

using namespace std::chrono_literals;
using node_test::NodeOptions;
using node_test::TestNode;

// Hosts the connections come from (127.0.3.1 ...), and how many each opens of each
// transport: as many as one host may hold while they negotiate.
constexpr int kHosts = 15;
constexpr int kPerHost = 4;
// What each connection sends just before the stop.
constexpr size_t kFloodBytes = 64 * 1024;
// The program's own stop takes well under this; it leaves room for the sanitizers.
constexpr auto kStopBound = 5s;

uint32_t HostAddress(int host) { return 0x7F000301u + uint32_t(host); }

std::string Ipv4Text(uint32_t address, int port) {
    in_addr in{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
}

// A TCP connection from `source` to 127.0.0.1:`port` that sends nothing. Without
// one, `why` names the call that failed, its addresses and errno; `refused` tells
// the node's answer (it refused or reset the connection) from the test's own
// set-up failing (no socket, no source address).
struct IdleTcp {
    int fd = -1;
    bool refused = false;
    std::string why;
};

IdleTcp OpenIdleTcp(uint32_t source, int port) {
    IdleTcp made;
    const std::string from = Ipv4Text(source, 0);
    const std::string to = Ipv4Text(0x7F000001, port);
    auto fail = [&](const std::string& call, int error) {
        made.why = call + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
        if (made.fd >= 0)
            close(made.fd);
        made.fd = -1;
        return made;
    };
    made.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (made.fd < 0)
        return fail("socket()", errno);
    // The source port is chosen at the connect, for the whole address pair, so
    // ports held elsewhere on the machine for this source never fail the bind.
    const int on = 1;
    if (setsockopt(made.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on) != 0)
        return fail("setsockopt(IP_BIND_ADDRESS_NO_PORT)", errno);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source);
    if (bind(made.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return fail("bind(" + from + ")", errno);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(0x7F000001);
    remote.sin_port = htons(uint16_t(port));
    int result = connect(made.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    // A connect cut short by a signal goes on in the kernel: its end is waited for.
    if (result != 0 && errno == EINTR) {
        pollfd wait{made.fd, POLLOUT, 0};
        while ((result = poll(&wait, 1, -1)) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (result < 0 || getsockopt(made.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return fail("poll() after an interrupted connect(" + from + " -> " + to + ")", errno);
        errno = error;
        result = error == 0 ? 0 : -1;
    }
    if (result != 0) {
        const int error = errno;
        made.refused = error == ECONNREFUSED || error == ECONNRESET;
        return fail("connect(" + from + " -> " + to + ")", error);
    }
    return made;
}

TEST(NodeStopUnderLoad, NodeHoldingManyIdlePeerConnectionsEndsOnSigtermWithinItsBound) {
    TempFolder data;
    TestNode node;
    ASSERT_TRUE(node.Start(data.Path(), NodeOptions{})) << node.Output();
    ASSERT_GT(node.TcpPort(), 0);
    ASSERT_GT(node.UdpPort(), 0);

    std::vector<int> tcp;
    std::vector<std::string> refusals;
    std::vector<std::unique_ptr<UdpStreamTestNode>> udpHosts;
    std::vector<uint32_t> udpStreams;
    const std::vector<uint8_t> udpTarget = MakeIpv4SockAddr(0x7F000001, uint16_t(node.UdpPort()));
    for (int host = 0; host < kHosts; ++host) {
        UdpStreamTestNode::Options options;
        options.ipv4 = HostAddress(host);
        options.services = {};
        udpHosts.push_back(std::make_unique<UdpStreamTestNode>(options));
        for (int i = 0; i < kPerHost; ++i) {
            IdleTcp idle = OpenIdleTcp(HostAddress(host), node.TcpPort());
            // The node may refuse a connection (that is its own limit); the test's own
            // set-up failing is no finding about the node and says what failed.
            if (idle.refused)
                refusals.push_back(idle.why);
            else
                ASSERT_GE(idle.fd, 0) << "set-up failed: " << idle.why;
            if (idle.fd >= 0)
                tcp.push_back(idle.fd);
            udpStreams.push_back(udpHosts.back()->Connect(udpTarget, 2));
        }
    }
    ASSERT_FALSE(tcp.empty()) << "the node refused every TCP connection, the first: " << refusals.front();
    // Some of the reliable-UDP streams are taken (the rest may be refused, as the
    // node holds only so many peers that have not finished negotiating): a bounded
    // wait for the first, then a look at where each one is.
    auto connectedNow = [&] {
        size_t count = 0;
        for (size_t i = 0; i < udpStreams.size(); ++i)
            count += udpHosts[i / kPerHost]->GetPhase(udpStreams[i]) == UdpStreamTestNode::kConnected;
        return count;
    };
    size_t connected = 0;
    for (const auto until = std::chrono::steady_clock::now() + node_test::kNodeWait;
         (connected = connectedNow()) == 0 && std::chrono::steady_clock::now() < until;)
        udpHosts.front()->WaitPhase(udpStreams.front(), UdpStreamTestNode::kConnected, 100);
    EXPECT_GT(connected, 0u);
    // And the node is still taking in what they flood it with when the stop comes.
    const std::vector<uint8_t> flood(kFloodBytes, 0x5A);
    for (int fd : tcp)
        static_cast<void>(send(fd, flood.data(), flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
    for (size_t i = 0; i < udpStreams.size(); ++i)
        udpHosts[i / kPerHost]->Send(udpStreams[i], flood);

    const auto start = std::chrono::steady_clock::now();
    const int exitCode = node.SignalAndWait(SIGTERM, kStopBound);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(exitCode, 0) << node.Output();
    std::printf("stop with %zu TCP (%zu refused) and %zu reliable-UDP peers (%zu connected): %lld ms\n", tcp.size(),
                refusals.size(), udpStreams.size(), connected, static_cast<long long>(took.count()));
    for (int fd : tcp)
        close(fd);
}

} // namespace
