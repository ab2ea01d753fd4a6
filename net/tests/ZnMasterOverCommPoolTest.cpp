// Masters over the real comm pool on loopback sockets: the web server refuses
// what a stock HTTP client sends it, and a master's connection runs its whole
// path over TCP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "CommPoolTestHarness.h"
#include "MasterTestHarness.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnWebServerThread.h"

namespace {

using master_test::C;

constexpr uint32_t ServiceMask(int32_t service) { return 1u << (service - 1); }

struct CurlResult {
    int exitCode = -1;
    std::string output;
};

// Runs curl against the URL, bounded by its own time limit; exit code -1 when
// curl could not be run.
CurlResult RunCurl(const std::string& url) {
    CurlResult result;
    const std::string command = "curl -sS -m 5 --connect-timeout 5 -o /dev/null '" + url + "' 2>&1; echo \"exit=$?\"";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe))
        result.output += chunk;
    pclose(pipe);
    const size_t mark = result.output.rfind("exit=");
    if (mark != std::string::npos)
        result.exitCode = std::stoi(result.output.substr(mark + 5));
    return result;
}

bool HaveCurl() { return std::system("command -v curl >/dev/null 2>&1") == 0; }

// The pool, the web server and the test master under the global module.
class MasterOverCommPool : public ::testing::Test {
protected:
    void SetUp() override {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        ASSERT_FALSE(global.IsStartingOrRunning());
        global.SetModuleClass(CZnGlobalModuleThread::kWebServer, CZnWebServerThread::GetThisClass());
        global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, master_test::TestMaster::GetThisClass());
        run = std::make_unique<commpool_test::RunningPool>();
        ASSERT_TRUE(run->started);
        master = static_cast<master_test::TestMaster*>(global.GetModule(CZnGlobalModuleThread::kFileTransceiver));
        ASSERT_NE(master, nullptr);
        ASSERT_NE(global.GetModule(CZnGlobalModuleThread::kWebServer), nullptr);
    }
    void TearDown() override { run.reset(); }

    std::unique_ptr<commpool_test::RunningPool> run;
    master_test::TestMaster* master = nullptr;
};

TEST_F(MasterOverCommPool, CurlAgainstTheWebServerSeesTheConnectionRefused) {
    if (!HaveCurl())
        GTEST_SKIP() << "curl is not installed";
    auto* listener = run->OpenTcpListener(4, ServiceMask(CZnWebServerThread::kService));
    ASSERT_NE(listener, nullptr);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener->GetBoundPort()) + "/";
    for (int attempt = 0; attempt < 3; ++attempt) {
        const CurlResult result = RunCurl(url);
        // The pool accepts, the web server refuses and the pool resets the
        // connection: curl gets no HTTP answer. Depending on when the reset lands
        // it reports it at connect (7), while sending (55), as an empty reply (52)
        // or as a reset (56); never an answer (0) or a time-out (28).
        const int code = result.exitCode;
        EXPECT_TRUE(code == 7 || code == 52 || code == 55 || code == 56) << result.output;
    }

    // The same by hand: the connect completes (something listens), and the
    // socket is then closed without an answer.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener->GetBoundPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << errno;
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char answer[64];
    const ssize_t got = recv(fd, answer, sizeof answer, 0);
    const int error = errno;
    EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << got << " " << error;
    close(fd);
}

TEST_F(MasterOverCommPool, ConnectionRunsItsWholePathOverTcp) {
    auto* listener = run->OpenTcpListener(4, ServiceMask(master_test::TestMaster::kService));
    ASSERT_NE(listener, nullptr);
    const uint16_t port = listener->GetBoundPort();
    C* client = master->Open(C::TRANSPORT_TCP, u"", MakeIpv4SockAddr(0x7F000001, port), port);
    ASSERT_TRUE(master->WaitForState(client, C::STATE_CONNECTED));
    ASSERT_TRUE(master->WaitUntil([&] { return !master->Accepted().empty(); }));
    C* server = master->Accepted().front();
    ASSERT_TRUE(master->WaitForState(server, C::STATE_CONNECTED));
    EXPECT_EQ(master->PathOf(client), (std::vector<int32_t>{0, 3, 5, 9, 15, 16, 17, 19, 20, 21, 26}));

    std::string big(100'000, 'q');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    ZnByteBuffer bytes;
    bytes.WriteBytes(big.data(), static_cast<int32_t>(big.size()));
    master->WithLock(client, [&](C* c) { EXPECT_TRUE(master->SendBuffer(c, bytes, false, false)); });
    EXPECT_TRUE(master->WaitUntil([&] { return master->ReceivedOn(server).size() >= big.size(); }));
    EXPECT_EQ(master->ReceivedOn(server), big);

    master->WithLock(client, [&](C* c) { master->CloseConnection(c); });
    master->Run(client);
    EXPECT_TRUE(master->WaitForState(client, C::STATE_STOPPED));
    EXPECT_TRUE(master->WaitForState(server, C::STATE_STOPPED));
    const std::vector<int32_t> serverPath = master->PathOf(server);
    ASSERT_GE(serverPath.size(), 2u);
    EXPECT_EQ(serverPath[serverPath.size() - 2], C::STATE_STOP_SUCCESS);
}

} // namespace
