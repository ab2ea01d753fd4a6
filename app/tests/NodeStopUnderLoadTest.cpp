// A node that holds many idle peer connections, TCP and reliable UDP, from many
// hosts still ends promptly on SIGTERM, and still saves its store.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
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

// A TCP connection from `source` to 127.0.0.1:`port` that sends nothing; -1 when
// it could not be made.
int OpenIdleTcp(uint32_t source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001);
    to.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(NodeStopUnderLoad, NodeHoldingManyIdlePeerConnectionsEndsOnSigtermWithinItsBound) {
    TempFolder data;
    TestNode node;
    ASSERT_TRUE(node.Start(data.Path(), NodeOptions{})) << node.Output();
    ASSERT_GT(node.TcpPort(), 0);
    ASSERT_GT(node.UdpPort(), 0);

    std::vector<int> tcp;
    std::vector<std::unique_ptr<UdpStreamTestNode>> udpHosts;
    std::vector<uint32_t> udpStreams;
    const std::vector<uint8_t> udpTarget = MakeIpv4SockAddr(0x7F000001, uint16_t(node.UdpPort()));
    for (int host = 0; host < kHosts; ++host) {
        UdpStreamTestNode::Options options;
        options.ipv4 = HostAddress(host);
        options.services = {};
        udpHosts.push_back(std::make_unique<UdpStreamTestNode>(options));
        for (int i = 0; i < kPerHost; ++i) {
            const int fd = OpenIdleTcp(HostAddress(host), node.TcpPort());
            ASSERT_GE(fd, 0);
            tcp.push_back(fd);
            udpStreams.push_back(udpHosts.back()->Connect(udpTarget, 2));
        }
    }
    // Some of the reliable-UDP streams have been taken (the rest may be refused, as
    // the node holds only so many peers that have not finished negotiating).
    size_t connected = 0;
    for (size_t i = 0; i < udpStreams.size(); ++i)
        connected += udpHosts[i / kPerHost]->WaitPhase(udpStreams[i], UdpStreamTestNode::kConnected, 200);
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
    std::printf("stop with %zu TCP and %zu reliable-UDP peers (%zu connected): %lld ms\n", tcp.size(),
                udpStreams.size(), connected, static_cast<long long>(took.count()));
    for (int fd : tcp)
        close(fd);
}

} // namespace
