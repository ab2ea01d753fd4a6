// Outgoing TCP connections leave from the address the node's peer listeners are
// bound to, so that peers on other addresses of one computer see each node as a
// host of its own; a node on the any-address leaves it to the system.
#include "net/ZnCommPoolThread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/ZnSockAddrUtils.h"
#include "net/tests/CommPoolTestHarness.h"

namespace {

using namespace commpool_test;
using WC = CZnWorkerConnection;

// The remote side: a plain listening socket on 127.25.0.1.
class PlainListener {
public:
    PlainListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.25.0.1", &address.sin_addr);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_fd, 4) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~PlainListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    uint16_t GetPort() const { return m_port; }
    std::vector<uint8_t> GetAddress() const { return MakeIpv4SockAddr(0x7F190001, m_port); }

    // The address of the next connection that comes within the wait ("" when none does).
    std::string AcceptPeer(int waitMs = int(std::chrono::milliseconds(kWait).count())) {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) != 1)
            return {};
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        const int accepted = ::accept(m_fd, reinterpret_cast<sockaddr*>(&peer), &length);
        if (accepted < 0)
            return {};
        ::close(accepted);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
        return text;
    }

    // The address the system chooses for a connection here from an unbound socket.
    std::string SystemSource() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        ::inet_pton(AF_INET, "127.25.0.1", &address.sin_addr);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return connected ? AcceptPeer() : std::string{};
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

struct ListenerCase {
    bool tcp;
    uint32_t services;
    const char16_t* address;  // empty: the any-address
};

struct SourceCase {
    const char* name;
    std::vector<ListenerCase> listeners;
    const char* source;  // what the remote sees; "" for the system's own choice
};

// What the remote sees of a connection the pool makes with these listeners open.
std::string SourceSeenByTheRemote(const std::vector<ListenerCase>& listeners, PlainListener& remote) {
    RunningPool run;
    EXPECT_TRUE(run.started);
    for (const ListenerCase& listener : listeners) {
        const bool open = listener.tcp ? run.OpenTcpListener(4, listener.services, listener.address) != nullptr
                                       : run.OpenUdpListener(listener.services, listener.address) != nullptr;
        EXPECT_TRUE(open);
    }
    const uint32_t worker = run.CreateTcp(1);
    EXPECT_NE(worker, 0u);
    EXPECT_TRUE(run.Connect(worker, remote.GetAddress()));
    EXPECT_EQ(ResultOf(run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(1))), 0u);
    return remote.AcceptPeer();
}

TEST(CommPoolSourceAddress, ConnectionsLeaveFromTheAddressThePeerListenersAreBoundTo) {
    PlainListener remote;
    ASSERT_NE(remote.GetPort(), 0);
    const std::string system = remote.SystemSource();
    ASSERT_FALSE(system.empty());
    ASSERT_NE(system, "127.25.0.2");
    const std::vector<SourceCase> cases = {
        {"TCP peer listener on one address", {{true, 2, u"127.25.0.2"}}, "127.25.0.2"},
        {"Kad listener on one address, no TCP peer listener", {{false, 1, u"127.25.0.3"}}, "127.25.0.3"},
        {"TCP and UDP peer listeners on one address", {{true, 2, u"127.25.0.2"}, {false, 3, u"127.25.0.2"}},
         "127.25.0.2"},
        {"TCP peer listener on the any-address", {{true, 2, u""}}, ""},
        {"one peer listener on the any-address", {{true, 2, u"127.25.0.2"}, {false, 1, u""}}, ""},
        {"peer listeners on different addresses", {{true, 2, u"127.25.0.2"}, {false, 1, u"127.25.0.3"}}, ""},
        {"only a listener for local players", {{true, 8, u"127.25.0.4"}}, ""},
        {"no listener", {}, ""},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SourceSeenByTheRemote(c.listeners, remote), *c.source ? std::string(c.source) : system);
    }
}

// A listen address that is no longer one of this computer's fails the connection
// instead of letting it leave from another address.
TEST(CommPoolSourceAddress, ConnectFailsWhenTheListenAddressIsNotLocal) {
    std::ifstream nonLocal("/proc/sys/net/ipv4/ip_nonlocal_bind");
    int allowed = 0;
    if (nonLocal >> allowed && allowed != 0)
        GTEST_SKIP() << "this system binds to addresses that are not its own";
    PlainListener remote;
    ASSERT_NE(remote.GetPort(), 0);
    RunningPool run;
    ASSERT_TRUE(run.started);
    // A peer listener that was bound to 192.0.2.1 (a documentation address).
    auto* listener = new CZnWorkerConnection_TcpListen;
    auto* helper = new CZnListenConnectionHelper;
    helper->m_ipVersion = 4;
    helper->m_transport = 1;
    helper->m_servicesMask = 2;
    helper->m_listenAddress = u"192.0.2.1";
    helper->m_boundAddress = MakeIpv4SockAddr(0xC0000201, 0);
    listener->AddChild(helper);
    listener->SetCommand(WC::COMMAND_STANDBY);
    listener->SetState(WC::STATE_LISTENING);
    ASSERT_NE(run.pool->AddConnection(CZnCommPoolThread::GROUP_TCP_LISTEN, listener), nullptr);
    const uint32_t worker = run.CreateTcp(1);
    ASSERT_NE(worker, 0u);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(run.Connect(worker, remote.GetAddress()));
        EXPECT_EQ(ResultOf(run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(1))), 1u);
    }
    EXPECT_EQ(remote.AcceptPeer(0), "");
}

} // namespace
