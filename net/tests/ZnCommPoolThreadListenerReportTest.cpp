// The comm pool's list of its listeners: sent only once every listener has been
// through its first listen step, with where each listens or that it stayed closed.
#include "net/ZnCommPoolThread.h"

#include "core/ZnAppProfile.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/tests/TempFolder.h"
#include "net/ZnParamMessageWithListenerList.h"
#include "net/tests/AddrTestUtil.h"
#include "net/tests/PoolOverSettingsTest.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

using addr_test::Bounded;
using addr_test::RecordingThread;

// A socket bound on 127.0.0.1 (port 0: the system picks one), closed with the object.
class BoundLoopback {
public:
    // Binds without listen: a bound socket is enough to keep the port from another socket on the
    // same address. If a call fails, m_port stays 0, and the test asserts on that.
    explicit BoundLoopback(int type, uint16_t port = 0) : m_fd(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t length = sizeof address;
        // With port 0 the number is known only after bind, so getsockname reads it back.
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~BoundLoopback() {
        if (m_fd >= 0)
            close(m_fd);
    }
    uint16_t Port() const { return m_port; }

private:
    int m_fd;
    uint16_t m_port = 0;
};

// MinPort and MaxPort are the same, so the listener has no second port to fall back on.
// Section("HttpOverIpv4", "TCP", 4, 5000) allows port 5000 and nothing else.
std::string Section(const char* name, const char* protocol, int services, int port) {
    return std::string("[Settings\\NetListeners\\") + name + "]\r\nEnabled=yes\r\nIpVersion=4\r\nProtocol=" + protocol +
           "\r\nServices=" + std::to_string(services) + "\r\nMinPort=" + std::to_string(port) +
           "\r\nMaxPort=" + std::to_string(port) + "\r\nListenAddress=127.0.0.1\r\n";
}

class CommPoolListenerReportTest : public addr_test::PoolOverSettingsTest {
protected:
    void SetUp() override { ASSERT_TRUE(recorder.StartThread()); }

    // Asks and waits (bounded) for the answer.
    std::vector<ZnListenerState> AskForListeners(CZnCommPoolThread& pool) {
        // The answer goes to the thread named in PARAM_REPLY_THREAD, so the recorder has to be
        // running before a test asks.
        auto request = std::make_unique<CZnParamMessage>();
        request->SetParamUInt(PARAM_REPLY_THREAD, recorder.GetThreadId());
        EXPECT_TRUE(PostProtocolMessage(pool.GetThreadId(), MSG_LIST_LISTENERS_REQUEST, std::move(request)));
        RecordingThread::Received answer = recorder.Next();
        EXPECT_EQ(answer.message, uint32_t(MSG_LIST_LISTENERS_RESPONSE));
        // The cast gives null for an empty body as well as for another message type. ASSERT cannot
        // be used in a function that returns a value, so the empty list makes the caller's size
        // check end the test.
        const auto* list = dynamic_cast<const CZnParamMessageWithListenerList*>(answer.body.get());
        if (!list) {
            ADD_FAILURE() << "no listener list";
            return {};
        }
        EXPECT_EQ(list->GetParamUInt(PARAM_RESULT, true), 0u);
        return list->GetListeners();
    }

    RecordingThread recorder{MSG_LIST_LISTENERS_RESPONSE, MSG_LIST_LISTENERS_RESPONSE};
};

TEST_F(CommPoolListenerReportTest, AnswersOnceTheListenersHaveOpenedOrFailed) {
    // The temporaries close at the end of their statements, which frees both numbers for the pool.
    // The named object taken keeps its port until the test ends.
    const uint16_t tcpPort = BoundLoopback(SOCK_STREAM).Port();
    const uint16_t udpPort = BoundLoopback(SOCK_DGRAM).Port();
    BoundLoopback taken(SOCK_STREAM);
    ASSERT_NE(tcpPort, 0);
    ASSERT_NE(udpPort, 0);
    ASSERT_NE(taken.Port(), 0);
    // The HTTP section is written last but expected second below: TCP listeners come before UDP
    // ones in the list.
    CZnCommPoolThread* pool = StartPool(Section("TcpOverIpv4\\RadadAvored", "TCP", 2, tcpPort) +
                                        Section("UdpOverIpv4\\RadadAvored", "UDP", 3, udpPort) +
                                        Section("HttpOverIpv4", "TCP", 4, taken.Port()));
    ASSERT_NE(pool, nullptr);

    // Asked at once: the listeners have not had their first command pass yet.
    for (int round = 0; round < 2; ++round) {
        // The first answer has to be held back until the listeners are through; the second finds
        // nothing left to wait for and must give the same list.
        SCOPED_TRACE(round == 0 ? "while opening" : "afterwards");
        const std::vector<ZnListenerState> listeners = AskForListeners(*pool);
        // Fatal, because the indexes below would read past the end of a shorter list.
        ASSERT_EQ(listeners.size(), 3u);
        EXPECT_TRUE(listeners[0].tcp);
        EXPECT_EQ(listeners[0].servicesMask, 2u);
        EXPECT_EQ(listeners[0].state, ZnListenerState::kListening);
        EXPECT_EQ(listeners[0].boundPort, tcpPort);
        EXPECT_EQ(listeners[0].listenAddress, u"127.0.0.1");
        EXPECT_TRUE(listeners[1].tcp);
        EXPECT_EQ(listeners[1].servicesMask, 4u);
        EXPECT_EQ(listeners[1].state, ZnListenerState::kClosed);  // its only port is taken
        // A closed listener still tells the lowest port of its range; boundPort 0 marks that it
        // holds none.
        EXPECT_EQ(listeners[1].lowestPort, taken.Port());
        EXPECT_EQ(listeners[1].boundPort, 0);
        EXPECT_FALSE(listeners[2].tcp);
        EXPECT_EQ(listeners[2].state, ZnListenerState::kListening);
        EXPECT_EQ(listeners[2].boundPort, udpPort);
        EXPECT_EQ(listeners[2].ipVersion, 4);
    }
}

// With no listener to wait for, the pool still has to reply, with result 0 and no entries, instead
// of leaving the asker waiting.
TEST_F(CommPoolListenerReportTest, NoListenersAreAnsweredWithAnEmptyList) {
    CZnCommPoolThread* pool = StartPool("[Settings\\Player]\r\nVolume=3\r\n");
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(AskForListeners(*pool).empty());
}

} // namespace
