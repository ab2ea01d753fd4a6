#include "net/ZnCommPoolThread.h"

#include "core/ZnAppProfile.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSockAddrUtils.h"
#include "core/tests/TempFolder.h"
#include "net/ZnHostLookup.h"
#include "net/ZnParamMessageWithAddressLists.h"
#include "net/ZnParamMessageWithKadContactAddresses.h"
#include "net/ZnWorkerConnectionTcp.h"
#include "net/ZnWorkerConnectionUdp.h"
#include "net/tests/AddrTestUtil.h"
#include "net/tests/PoolOverSettingsTest.h"
#include "net/tests/NameServiceStandIn.h"
#include "core/ZnDumpWriter.h"
#include "platform/Utf.h"

#include "platform/tests/LoopbackPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using addr_test::Bounded;
using addr_test::NameServiceStandIn;
using addr_test::RecordingThread;

// A socket on 127.0.0.1 held for the test; closed with the object.
class LoopbackSocket {
public:
    // Bound() covers the whole set-up: for TCP it is true only if listen worked too, while for UDP
    // the type check skips listen.
    LoopbackSocket(int type, uint16_t port) : m_fd(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                  (type != SOCK_STREAM || listen(m_fd, 1) == 0);
    }
    ~LoopbackSocket() {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the system has given
    // that number to another socket.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool Bound() const { return m_bound; }
    uint16_t Port() const {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

private:
    int m_fd;
    bool m_bound = false;
};

// A port whose successor is free as well, both for TCP and UDP on 127.0.0.1.
uint16_t FindFreePortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int port = test_support::FreeLoopbackPort();
        // Port 65535 is refused because its successor, 65536, does not fit in 16 bits. The
        // successor has to be free for TCP and UDP, as the callers use the pair for either.
        if (port > 0 && port < 65535 && test_support::LoopbackPortBindable(SOCK_STREAM, port + 1) &&
            test_support::LoopbackPortBindable(SOCK_DGRAM, port + 1))
            return uint16_t(port);
    }
    // 0 means that no pair was found in 50 attempts; callers assert on it before they write it
    // into settings.
    return 0;
}

// The keys are appended as they are, so their last line must end with CRLF or the header of the
// next section would run into it.
std::string Section(const char* name, const std::string& keys) {
    return std::string("[Settings\\NetListeners\\") + name + "]\r\n" + keys;
}

// Nothing is checked here, which lets a test write ranges or protocols that the pool must refuse.
// Text in extra has to bring its own line end. The Enabled line must stay first and 13 characters
// long with its CRLF, because InvalidSectionsMakeNoListener cuts it off by length.
std::string Keys(const char* protocol, int services, int minPort, int maxPort, const char* extra = "",
                 const char* address = "local") {
    return std::string("Enabled=yes\r\nIpVersion=4\r\nProtocol=") + protocol + "\r\nServices=" +
           std::to_string(services) + "\r\nMinPort=" + std::to_string(minPort) +
           "\r\nMaxPort=" + std::to_string(maxPort) + "\r\nListenAddress=" + address + "\r\n" + extra;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Plain copies of one listener's values, taken under the locks. Tests can compare them afterwards
// without touching connections that the pool's threads are still changing.
struct ListenerView {
    bool tcp = false;
    int32_t command = 0;
    int32_t state = 0;
    uint16_t port = 0;
    // This field and the two below are -1 if the connection has no listen helper, which keeps that
    // case apart from a real 0.
    int32_t lowestPort = 0;
    int32_t delay = 0;
    int32_t resolveError = 0;
};

class CommPoolListenersTest : public addr_test::PoolOverSettingsTest {
protected:
    void SetUp() override { ASSERT_TRUE(recorder.StartThread()); }

    // Returns the TCP listeners first and the UDP listeners after them, whatever the order of the
    // sections in the settings. The tests rely on this when they index the result.
    static std::vector<ListenerView> Listeners(CZnCommPoolThread& pool) {
        std::vector<ListenerView> out;
        for (int32_t index : {int32_t(CZnCommPoolThread::GROUP_TCP_LISTEN), int32_t(CZnCommPoolThread::GROUP_UDP_LISTEN)}) {
            CZnWorkerConnectionGroupGroup& groups = pool.GetGroupGroup(index);
            // The outer lock stays held while the groups are walked, and each group's own lock is
            // taken inside it. Both walks step from one child to the next, so the lists must not
            // change in between.
            std::lock_guard<std::recursive_mutex> outer(groups.GetLock());
            for (CZnObject* child = groups.GetFirstChild(); child; child = groups.GetNextChild(child)) {
                auto* group = DynamicDownCast<CZnBaseConnectionGroup>(child);
                std::lock_guard<std::recursive_mutex> guard(group->GetLock());
                for (CZnObject* item = group->GetFirstChild(); item; item = group->GetNextChild(item)) {
                    auto* connection = DynamicDownCast<CZnWorkerConnection>(item);
                    CZnListenConnectionHelper* helper = connection->GetListenHelper();
                    ListenerView view;
                    view.tcp = index == CZnCommPoolThread::GROUP_TCP_LISTEN;
                    view.command = connection->GetCommand();
                    view.state = connection->GetState();
                    // The bound port is read from the two listen classes separately; a connection
                    // that is neither keeps port 0.
                    if (auto* tcp = DynamicDownCast<CZnWorkerConnection_TcpListen>(item))
                        view.port = tcp->GetBoundPort();
                    if (auto* udp = DynamicDownCast<CZnWorkerConnection_UdpListen>(item))
                        view.port = udp->GetBoundPort();
                    view.lowestPort = helper ? helper->m_lowestPort : -1;
                    view.delay = helper ? helper->m_delaySeconds : -1;
                    view.resolveError = helper ? helper->m_resolveError : -1;
                    out.push_back(view);
                }
            }
        }
        return out;
    }

    // The listeners once `done` holds for them (bounded wait).
    template <class Done>
    static std::vector<ListenerView> ListenersOnce(CZnCommPoolThread& pool, Done done) {
        // The limit is fixed once, before the first look. When it passes, the last views are
        // returned as they are, so the caller's own checks fail and show the state that was
        // reached.
        const auto deadline = std::chrono::steady_clock::now() + addr_test::kWait;
        for (;;) {
            std::vector<ListenerView> views = Listeners(pool);
            if (done(views) || std::chrono::steady_clock::now() > deadline)
                return views;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The listeners once none of them is still opening (bounded wait).
    static std::vector<ListenerView> SettledListeners(CZnCommPoolThread& pool) {
        const auto deadline = std::chrono::steady_clock::now() + addr_test::kWait;
        for (;;) {
            std::vector<ListenerView> views = Listeners(pool);
            // A listener is settled when its command is back at standby, whether it opened or gave
            // up; its state tells which. An empty list counts as settled at once.
            bool settled = true;
            for (const ListenerView& view : views)
                settled = settled && view.command == CZnWorkerConnection::COMMAND_STANDBY;
            if (settled || std::chrono::steady_clock::now() > deadline)
                return views;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Only posts the request. Waiting is left to the caller, because a request that finds nothing
    // changed gets no answer.
    void AskForAddresses(CZnCommPoolThread& pool) {
        auto request = std::make_unique<CZnParamMessage>();
        request->SetParamUInt(PARAM_REPLY_THREAD_MASTER, recorder.GetThreadId());
        ASSERT_TRUE(PostProtocolMessage(pool.GetThreadId(), MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_REQUEST,
                                        std::move(request)));
    }

    RecordingThread recorder{MSG_RESOLVE_HOST_RESPONSE, MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE};
};

TEST_F(CommPoolListenersTest, ListenersTakeTheFirstFreePortAndTheAddressRecordAnswersOnlyAfterAChange) {
    // The two calls may give the same number. That does no harm, as one is used for TCP and the
    // other for UDP, which have separate port spaces.
    const uint16_t tcpPort = FindFreePortPair();
    const uint16_t udpPort = FindFreePortPair();
    ASSERT_NE(tcpPort, 0);
    ASSERT_NE(udpPort, 0);
    // Held for the whole test: it pushes the first listener on to tcpPort + 1 and leaves the HTTP
    // listener, whose range is this one port, with nothing to bind.
    LoopbackSocket taken(SOCK_STREAM, tcpPort);
    ASSERT_TRUE(taken.Bound());

    // The lower-case "udp" is deliberate: the protocol has to be accepted in either case. The
    // delay of 1000 seconds is above the limit and is expected back cut down to it.
    CZnCommPoolThread* pool = StartPool(
        Section("TcpOverIpv4\\RadadAvored", Keys("TCP", 2, tcpPort, tcpPort + 1, "DelaySeconds=1000\r\n")) +
        Section("UdpOverIpv4\\RadadAvored", Keys("udp", 3, udpPort, udpPort)) +
        // Its only port is taken: reported, left closed, and the rest goes on.
        Section("HttpOverIpv4", Keys("TCP", 4, tcpPort, tcpPort)));
    ASSERT_NE(pool, nullptr);

    const std::vector<ListenerView> views = SettledListeners(*pool);
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].state, CZnWorkerConnection::STATE_LISTENING);
    EXPECT_EQ(views[0].port, tcpPort + 1);
    EXPECT_EQ(views[0].delay, kZnListenMaxDelaySeconds);
    // State and command both at standby mean that the listener has given up, not that it is still
    // trying.
    EXPECT_EQ(views[1].state, CZnWorkerConnection::STATE_STANDBY);
    EXPECT_EQ(views[1].command, CZnWorkerConnection::COMMAND_STANDBY);
    EXPECT_EQ(views[1].port, 0);
    EXPECT_FALSE(views[2].tcp);
    EXPECT_EQ(views[2].state, CZnWorkerConnection::STATE_LISTENING);
    EXPECT_EQ(views[2].port, udpPort);

    // No address report of this machine may slip in between the requests below.
    pool->StopHelperThreads();

    AskForAddresses(*pool);
    RecordingThread::Received first = recorder.Next();
    ASSERT_EQ(first.message, uint32_t(MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE));
    const auto* record = dynamic_cast<const CZnParamMessageWithKadContactAddresses*>(first.body.get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetParamUInt(PARAM_RESULT, true), 0u);
    // The record belongs to first.body, so this reference holds only as long as first does.
    const ZnKadContactAddresses& addresses = record->GetAddresses();
    EXPECT_EQ(std::vector<uint16_t>(addresses.localIpv4TcpPorts.begin(), addresses.localIpv4TcpPorts.end()),
              std::vector<uint16_t>{uint16_t(tcpPort + 1)});  // the HTTP listener serves no peers
    EXPECT_EQ(std::vector<uint16_t>(addresses.localIpv4UdpPorts.begin(), addresses.localIpv4UdpPorts.end()),
              std::vector<uint16_t>{udpPort});
    EXPECT_TRUE(addresses.localIpv6TcpPorts.IsEmpty());
    // Both peer listeners are bound to 127.0.0.1: that is where the node is found.
    EXPECT_EQ(std::vector<uint32_t>(addresses.localIpv4.begin(), addresses.localIpv4.end()),
              std::vector<uint32_t>{0x7F000001});
    // No peer has reported an outer address and no mapping was made, so these lists have to be
    // empty.
    EXPECT_TRUE(addresses.mappedIpv4.IsEmpty());
    EXPECT_TRUE(addresses.outerIpv4TcpPorts.IsEmpty());

    // Nothing changed since: no answer. An address report then changes the lists,
    // and the next request is answered with them.
    AskForAddresses(*pool);
    auto report = std::make_unique<CZnParamMessageWithAddressLists>();
    // The number is the address in host order: 0xC0A80107 is 192.168.1.7. The port is 0 because a
    // report names a machine address, not a listener.
    std::vector<uint8_t> v4 = MakeIpv4SockAddr(0xC0A80107, 0);
    const uint8_t v6Bytes[16] = {0xFD, 0, 0, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    std::vector<uint8_t> v6 = MakeIpv6SockAddr(v6Bytes, 0, 0);
    ZnByteArray v4Array, v6Array, shortArray;
    v4Array.SetCount(int32_t(v4.size()));
    std::copy(v4.begin(), v4.end(), v4Array.begin());
    v6Array.SetCount(int32_t(v6.size()));
    std::copy(v6.begin(), v6.end(), v6Array.begin());
    // A full IPv6 socket address has 28 bytes, so 20 are too few. The family goes in as 23, the
    // Windows number for AF_INET6.
    shortArray.SetCount(20);  // an IPv6 family with too few bytes is left out
    shortArray[0] = 23;
    report->GetIpv4List().Add(v4Array);
    // The short entry goes in before the good one, so the single address expected below also shows
    // that a bad entry does not end the walk through the list.
    report->GetIpv6List().Add(shortArray);
    report->GetIpv6List().Add(v6Array);
    ASSERT_TRUE(PostProtocolMessage(pool->GetThreadId(), MSG_NOTIFY_ADDR_CHANGED_REQUEST, std::move(report)));
    AskForAddresses(*pool);

    // If the unchanged request had been answered, that answer would arrive here instead, without
    // an IPv6 address, and the count check below would fail.
    RecordingThread::Received second = recorder.Next();
    ASSERT_EQ(second.message, uint32_t(MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE));
    record = dynamic_cast<const CZnParamMessageWithKadContactAddresses*>(second.body.get());
    ASSERT_NE(record, nullptr);
    const ZnKadContactAddresses& changed = record->GetAddresses();
    // The machine's IPv4 address is not where the bound listeners are; IPv6 has no
    // listener bound to one address, so the machine's own count.
    EXPECT_EQ(std::vector<uint32_t>(changed.localIpv4.begin(), changed.localIpv4.end()),
              std::vector<uint32_t>{0x7F000001});
    ASSERT_EQ(changed.localIpv6.GetCount(), 1);
    // The 16 bytes are read as one big-endian number: FD 00 00 77 and four zero bytes make the
    // high half, and the last eight bytes make 2.
    EXPECT_EQ(changed.localIpv6[0], UINT128(0xFD00007700000000ull, 2));
    // An address report must leave the ports of the listeners as they were.
    EXPECT_EQ(changed.localIpv4TcpPorts.GetCount(), 1);

    // Nothing else was answered: a further change and request, handled after all of
    // the above, give the very next message.
    auto fence = std::make_unique<CZnParamMessageWithAddressLists>();
    // The last byte is 8 where the earlier report had 2. That makes the list a changed one, so an
    // answer is due, and lets the two answers be told apart.
    const uint8_t fenceBytes[16] = {0xFD, 0, 0, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8};
    std::vector<uint8_t> fenceV6 = MakeIpv6SockAddr(fenceBytes, 0, 0);
    ZnByteArray fenceArray;
    fenceArray.SetCount(int32_t(fenceV6.size()));
    std::copy(fenceV6.begin(), fenceV6.end(), fenceArray.begin());
    fence->GetIpv6List().Add(fenceArray);
    ASSERT_TRUE(PostProtocolMessage(pool->GetThreadId(), MSG_NOTIFY_ADDR_CHANGED_REQUEST, std::move(fence)));
    AskForAddresses(*pool);
    RecordingThread::Received third = recorder.Next();
    ASSERT_EQ(third.message, uint32_t(MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE));
    record = dynamic_cast<const CZnParamMessageWithKadContactAddresses*>(third.body.get());
    ASSERT_NE(record, nullptr);
    // One address, not two: a report replaces the earlier list instead of adding to it. A stray
    // earlier answer would end in 2.
    ASSERT_EQ(record->GetAddresses().localIpv6.GetCount(), 1);
    EXPECT_EQ(record->GetAddresses().localIpv6[0], UINT128(0xFD00007700000000ull, 8));
}

TEST_F(CommPoolListenersTest, InvalidSectionsMakeNoListener) {
    // The sections break one rule each, in this order: MinPort above MaxPort, a protocol other
    // than TCP or UDP, no service, MinPort 0, not enabled, and IP version 5. In the fifth,
    // substr(13) removes "Enabled=yes" and its CRLF, so that "Enabled=no" stands alone.
    CZnCommPoolThread* pool = StartPool(
        Section("TcpOverIpv4\\RadadAvored", Keys("TCP", 2, 40001, 40000)) +
        Section("UdpOverIpv4\\RadadAvored", Keys("SCTP", 3, 40000, 40001)) +
        Section("HttpOverIpv4", Keys("TCP", 0, 40000, 40001)) +
        Section("HttpsOverIpv4", Keys("TCP", 4, 0, 40001)) +
        Section("TcpOverIpv4\\Unicast", "Enabled=no\r\n" + Keys("TCP", 8, 40000, 40001).substr(13)) +
        Section("TcpOverIpv6\\Unicast", "IpVersion=5\r\nProtocol=TCP\r\nServices=8\r\nMinPort=1\r\nMaxPort=2\r\n"
                                        "Enabled=yes\r\n"));
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(Listeners(*pool).empty());
}

TEST_F(CommPoolListenersTest, ResolveRequestsAreAnsweredThroughTheResolveThreadsAndWithoutThem) {
    CZnCommPoolThread* pool = StartPool("");
    ASSERT_NE(pool, nullptr);
    // The connection number comes back in the answer, which is how the test pairs the two. A
    // failed ASSERT in here leaves only the lambda, not the test.
    auto ask = [&](uint32_t connection) {
        ASSERT_TRUE(PostProtocolMessage(pool->GetThreadId(), MSG_RESOLVE_HOST_REQUEST,
                                        BuildResolveHostRequest({connection, u"127.0.0.1", 15800, 2,
                                                                 recorder.GetThreadId()})));
    };
    auto answer = [&]() {
        RecordingThread::Received next = recorder.Next();
        EXPECT_EQ(next.message, uint32_t(MSG_RESOLVE_HOST_RESPONSE));
        ZnResolveHostResponse response;
        // Without a body the response keeps its default values, and the caller's checks fail on
        // them instead of a null pointer being read.
        if (next.body) {
            EXPECT_TRUE(ReadResolveHostResponse(*next.body, response));
        }
        return response;
    };
    ask(7);
    ZnResolveHostResponse resolved = answer();
    EXPECT_EQ(resolved.request.masterConnectionId, 7u);
    EXPECT_TRUE(resolved.resolved);
    // The address comes back as a complete socket address, with the port taken from the request.
    EXPECT_EQ(resolved.address, MakeIpv4SockAddr(0x7F000001, 15800));

    // From here on no resolve thread can take a request. The pool has to refuse it with an error
    // itself, or the asker would wait for an answer that does not come.
    pool->StopHelperThreads();
    ask(8);
    ZnResolveHostResponse refused = answer();
    EXPECT_EQ(refused.request.masterConnectionId, 8u);
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(refused.errorCode, CZnCommPoolThread::kResolveUnavailableError);
}

// The pool is built but not started, so it has no resolve threads to hand the request to.
TEST(CommPoolResolveForward, WithoutResolveThreadsTheRequestStaysWithTheCaller) {
    CZnCommPoolThread pool;
    auto body = BuildResolveHostRequest({1, u"localhost", 80, 2, 99});
    // Kept to show that a refused call leaves the very same object in body. The caller still owns
    // it then and can build the refusal from it.
    CZnParamMessage* request = body.get();
    EXPECT_FALSE(pool.ForwardResolveHostRequest(body));
    EXPECT_EQ(body.get(), request);
}

TEST_F(CommPoolListenersTest, ListenersOpenAndTheStopEndsWhileTheNameServiceNeverAnswers) {
    // Has to be in place before the pool starts, since the listeners begin to resolve their
    // addresses as they open.
    NameServiceStandIn nameService(NameServiceStandIn::kHold);
    const uint16_t port = FindFreePortPair();
    ASSERT_NE(port, 0);
    // The TCP listeners share a range of two ports. That is just enough for localhost and the
    // empty address, because never.example does not get as far as binding. The UDP listener does
    // not compete with them.
    CZnCommPoolThread* pool = StartPool(
        Section("TcpOverIpv4\\RadadAvored", Keys("TCP", 2, port, port + 1, "", "localhost")) +
        Section("UdpOverIpv4\\RadadAvored", Keys("UDP", 3, port, port + 1, "", "127.0.0.1")) +
        // Waits for a name service that never answers.
        Section("HttpOverIpv4", Keys("TCP", 4, port, port + 1, "", "never.example")) +
        Section("TcpOverIpv4\\Unicast", Keys("TCP", 8, port, port + 1, "", "")));
    ASSERT_NE(pool, nullptr);

    // SettledListeners would run to its time limit here, as the listener waiting for the name does
    // not go back to standby. So the wait is for the three others.
    const std::vector<ListenerView> views = ListenersOnce(*pool, [](const std::vector<ListenerView>& all) {
        int listening = 0;
        for (const ListenerView& view : all)
            listening += view.state == CZnWorkerConnection::STATE_LISTENING;
        return listening == 3;
    });
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(views[0].state, CZnWorkerConnection::STATE_LISTENING);  // localhost
    EXPECT_EQ(views[1].state, CZnWorkerConnection::STATE_RESOLVE_WAIT);  // never.example
    EXPECT_EQ(views[2].state, CZnWorkerConnection::STATE_LISTENING);  // the default: localhost
    EXPECT_EQ(views[3].state, CZnWorkerConnection::STATE_LISTENING);  // 127.0.0.1 (UDP)
    ASSERT_TRUE(NameServiceStandIn::WaitForLookups(1));
    EXPECT_EQ(NameServiceStandIn::Names(), std::vector<std::string>{"never.example"});

    // The lookup is still held: the stop must not wait for it.
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // PrepareQuit has to succeed before Quit is tried. Bounded turns a stop that hangs on the held
    // lookup into a failed check.
    EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
}

TEST_F(CommPoolListenersTest, ANamedAddressIsLookedUpOnceForTheWholeRangeAndAFailureSaysSo) {
    const uint16_t port = FindFreePortPair();
    ASSERT_NE(port, 0);
    // Takes the first port of the range, so that a listener that does get an address has to try a
    // second port.
    LoopbackSocket taken(SOCK_STREAM, port);
    ASSERT_TRUE(taken.Bound());
    ClearPendingDumps();  // earlier tests' lines wait for a folder too
    SetDumpDataFolder(folder.Path().string());
    // What one run expects for one behaviour of the name service. A null dumpLine means that no
    // particular line is looked for in the dump.
    const struct {
        NameServiceStandIn::Mode mode;
        int32_t state;
        uint16_t port;
        int32_t resolveError;
        const char* dumpLine;
    } cases[] = {
        // The first port is taken: the walk goes on to the next with the same address.
        {NameServiceStandIn::kAnswerLoopback, CZnWorkerConnection::STATE_LISTENING, uint16_t(port + 1), 0, nullptr},
        {NameServiceStandIn::kFail, CZnWorkerConnection::STATE_STANDBY, 0, kZnWsaHostNotFound,
         "Listener TCP over IPv4 for services 0x2 could not resolve its address \"peer.example\" (error 11001); "
         "it stays closed"},
    };
    for (const auto& c : cases) {
        // Made anew in each pass and before the pool, so that the pool's lookup meets the
        // behaviour of this case.
        NameServiceStandIn nameService(c.mode);
        CZnCommPoolThread* pool =
            StartPool(Section("TcpOverIpv4\\RadadAvored", Keys("TCP", 2, port, port + 1, "", "peer.example")));
        ASSERT_NE(pool, nullptr);
        const std::vector<ListenerView> views = SettledListeners(*pool);
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].state, c.state) << c.mode;
        EXPECT_EQ(views[0].port, c.port) << c.mode;
        EXPECT_EQ(views[0].resolveError, c.resolveError) << c.mode;
        // One entry although the range has two ports: in the first case port is taken and port + 1
        // is bound with the address already found.
        EXPECT_EQ(NameServiceStandIn::Names(), std::vector<std::string>{"peer.example"}) << c.mode;
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // The pool has to end within the pass, before nameService goes out of scope and the next
        // pass starts another pool.
        ASSERT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        const std::string dump = ReadText(CurrentDumpFilePath());
        if (c.dumpLine) {
            EXPECT_NE(dump.find(c.dumpLine), std::string::npos) << dump;
        }
        // In the first case a port was bound and in the second none was tried, so a failed lookup
        // must not be reported as a lack of ports.
        EXPECT_EQ(dump.find("could bind no port"), std::string::npos) << dump;
    }
    // The dump folder is a setting outside the fixture, while the folder itself belongs to it, so
    // the setting is cleared for later tests.
    SetDumpDataFolder("");
}

// The count is set first because std::copy writes into elements that must already exist.
ZnByteArray ToByteArray(const std::vector<uint8_t>& bytes) {
    ZnByteArray array;
    array.SetCount(int32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), array.begin());
    return array;
}

// Reports this machine's addresses to the pool as the address watcher does, and
// waits until the pool has taken them (its answer to the address request after).
void ReportLocalAddresses(CZnCommPoolThread& pool, RecordingThread& recorder, const std::vector<uint8_t>& ipv4) {
    // The module thread takes its messages in order, so an answer to the request proves that the
    // report before it was handled. It works only if the report changes something or no request
    // was answered yet; the same list sent again would bring no answer.
    auto report = std::make_unique<CZnParamMessageWithAddressLists>();
    report->GetIpv4List().Add(ToByteArray(ipv4));
    ASSERT_TRUE(PostProtocolMessage(pool.GetThreadId(), MSG_NOTIFY_ADDR_CHANGED_REQUEST, std::move(report)));
    auto request = std::make_unique<CZnParamMessage>();
    request->SetParamUInt(PARAM_REPLY_THREAD_MASTER, recorder.GetThreadId());
    ASSERT_TRUE(PostProtocolMessage(pool.GetThreadId(), MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_REQUEST,
                                    std::move(request)));
    ASSERT_EQ(recorder.Next().message, uint32_t(MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE));
}

// Gives null if there is no UDP listener. The pointer is borrowed: the pool owns the connection,
// and no lock is held after the return.
CZnWorkerConnection_UdpListen* FirstUdpListener(CZnCommPoolThread& pool) {
    CZnWorkerConnection_UdpListen* found = nullptr;
    pool.GetGroupGroup(CZnCommPoolThread::GROUP_UDP_LISTEN)
        .ForEachConnection<CZnWorkerConnection_UdpListen>([&](CZnWorkerConnection_UdpListen* listener) {
            // The walk has no early end, so later listeners must not replace the first.
            if (!found)
                found = listener;
        });
    return found;
}

TEST_F(CommPoolListenersTest, OuterAddressReportsFromOurOwnAddressesDoNotCount) {
    const uint16_t port = FindFreePortPair();
    ASSERT_NE(port, 0);
    CZnCommPoolThread* pool = StartPool(Section("UdpOverIpv4\\RadadAvored", Keys("UDP", 3, port, port)));
    ASSERT_NE(pool, nullptr);
    // With at(), an empty list fails the test with an exception instead of reading past the end.
    ASSERT_EQ(SettledListeners(*pool).at(0).state, CZnWorkerConnection::STATE_LISTENING);
    pool->StopHelperThreads();  // only the reports below
    const std::vector<uint8_t> ownAddress = MakeIpv4SockAddr(0xC6336409, 0);  // 198.51.100.9
    ReportLocalAddresses(*pool, recorder, ownAddress);
    CZnWorkerConnection_UdpListen* listener = FirstUdpListener(*pool);
    ASSERT_NE(listener, nullptr);

    const std::vector<uint8_t> seenByUs = MakeIpv4SockAddr(0xCB007109, 41000);     // 203.0.113.9
    const std::vector<uint8_t> seenByOthers = MakeIpv4SockAddr(0xCB007105, 40000); // 203.0.113.5
    const struct {
        std::vector<uint8_t> peer;
        std::vector<uint8_t> reported;
        bool recorded;
    } reports[] = {
        {MakeIpv4SockAddr(0xC6336409, 15800), seenByUs, false},  // one of our own addresses
        {MakeIpv4SockAddr(0x7F000001, 15800), seenByUs, false},  // loopback
        {MakeIpv4SockAddr(0xC6336401, 15800), seenByOthers, true},
        {MakeIpv4SockAddr(0xC6336402, 15800), seenByOthers, true},
    };
    for (const auto& report : reports)
        EXPECT_EQ(pool->RecordOuterAddressReport(listener, ZN_OUTER_REPORT_CONNECT_RESPONSE, report.peer,
                                                 report.reported),
                  report.recorded)
            << platform::Utf16ToUtf8(SockAddrBufferToString(report.peer));
    // Recording a report only stores it; the analysis picks the agreed address. It is called
    // directly, so the result does not hang on when a timer fires.
    pool->OnTimer_AnalyzeOuterAddress();
    EXPECT_EQ(pool->GetOuterAddresses(), std::vector<std::vector<uint8_t>>{seenByOthers});
    EXPECT_EQ(pool->GetLocalAddresses(), std::vector<std::vector<uint8_t>>{ownAddress});
}

// The analysis of the timer thread, reports of the I/O threads and the address
// requests of the module thread, all at once.
TEST_F(CommPoolListenersTest, OuterAddressesAreSharedSafelyBetweenTheTimerAndTheModuleThread) {
    const uint16_t port = FindFreePortPair();
    ASSERT_NE(port, 0);
    CZnCommPoolThread* pool = StartPool(Section("UdpOverIpv4\\RadadAvored", Keys("UDP", 3, port, port)));
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(SettledListeners(*pool).at(0).state, CZnWorkerConnection::STATE_LISTENING);
    pool->StopHelperThreads();
    CZnWorkerConnection_UdpListen* listener = FirstUdpListener(*pool);
    ASSERT_NE(listener, nullptr);

    constexpr int kRounds = 200;
    // Plays two parts in turn, recording reports and then analysing them, while the main thread
    // below keeps the module thread busy with the same data.
    std::thread timer([&] {
        for (uint32_t round = 0; round < kRounds; ++round) {
            // Two peers agree on an outer address that changes every round.
            const std::vector<uint8_t> outer = MakeIpv4SockAddr(0xCB007100 + (round % 50) + 1, 40000);
            // Two different peers report the same address, so each analysis has an agreed one to
            // find.
            for (uint32_t peer : {0xC6336401u, 0xC6336402u})
                pool->RecordOuterAddressReport(listener, ZN_OUTER_REPORT_CONNECT_RESPONSE,
                                               MakeIpv4SockAddr(peer, 15800), outer);
            pool->OnTimer_AnalyzeOuterAddress();
        }
    });
    int answers = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto report = std::make_unique<CZnParamMessageWithAddressLists>();
        report->GetIpv4List().Add(ToByteArray(MakeIpv4SockAddr(0xC0A80100 + uint32_t(round % 7), 0)));
        ASSERT_TRUE(PostProtocolMessage(pool->GetThreadId(), MSG_NOTIFY_ADDR_CHANGED_REQUEST, std::move(report)));
        auto request = std::make_unique<CZnParamMessage>();
        request->SetParamUInt(PARAM_REPLY_THREAD_MASTER, recorder.GetThreadId());
        ASSERT_TRUE(PostProtocolMessage(pool->GetThreadId(), MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_REQUEST,
                                        std::move(request)));
        RecordingThread::Received answer = recorder.Next();
        ASSERT_EQ(answer.message, uint32_t(MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE));
        const auto* record = dynamic_cast<const CZnParamMessageWithKadContactAddresses*>(answer.body.get());
        ASSERT_NE(record, nullptr);
        // Every outer address comes with its port, whatever the analysis was doing.
        EXPECT_EQ(record->GetAddresses().outerIpv4.GetCount(), record->GetAddresses().outerIpv4UdpPorts.GetCount());
        ++answers;
    }
    // The other thread uses pool and listener and runs the last analysis, so it has to end before
    // the final result is read.
    timer.join();
    EXPECT_EQ(answers, kRounds);
    EXPECT_EQ(pool->GetOuterAddresses().size(), 1u);  // the last agreed address (two peers, two votes)
}

} // namespace
