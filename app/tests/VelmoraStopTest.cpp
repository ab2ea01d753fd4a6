// The program ends promptly on SIGTERM at any moment, start-up included, even while
// the name service never answers: a lookup that hangs holds up neither the
// listeners that need none nor the stop.
#include "platform/tests/ChildProgram.h"
#include "platform/tests/LoopbackPort.h"
#include "core/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using test_support::AcceptsOnLoopback;
using test_support::ChildProgram;
using test_support::FreeLoopbackPort;
using namespace std::chrono_literals;

// Generous bounds: a stop must take well under 2 s; these only keep a hang from
// holding the suite.
constexpr auto kStartWait = 60s;
constexpr auto kStopWait = 20s;

// A peer listener on 127.0.0.1 (no lookup) and one whose address is a name that the
// held name service never resolves; the rest of the defaults kept off the machine.
void WriteSettings(const std::filesystem::path& dataFolder, int peerPort, int namedPort) {
    std::filesystem::create_directories(dataFolder / "config");
    std::ofstream out(dataFolder / "config" / "settings.ini", std::ios::binary);
    const auto listener = [&](const char* section, const char* services, int port, const char* address) {
        out << "[Settings\\NetListeners\\" << section << "]\r\nEnabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\nServices="
            << services << "\r\nListenAddress=" << address << "\r\nMinPort=" << port << "\r\nMaxPort=" << port
            << "\r\nDelaySeconds=0\r\n";
    };
    listener("TcpOverIpv4\\RadadAvored", "2", peerPort, "127.0.0.1");
    listener("HttpOverIpv4", "4", namedPort, "listener.velmora-test.invalid");
    for (const char* section : {"UdpOverIpv4\\RadadAvored", "HttpsOverIpv4", "TcpOverIpv6\\RadadAvored",
                                "UdpOverIpv6\\RadadAvored", "HttpOverIpv6", "HttpsOverIpv6", "TcpOverIpv4\\FlashServer",
                                "TcpOverIpv6\\FlashServer"})
        out << "[Settings\\NetListeners\\" << section << "]\r\nEnabled=no\r\n";
}

class VelmoraStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        peerPort = FreeLoopbackPort();
        namedPort = FreeLoopbackPort();
        ASSERT_GT(peerPort, 0);
        ASSERT_GT(namedPort, 0);
        WriteSettings(data.Path(), peerPort, namedPort);
        ASSERT_TRUE(std::filesystem::exists(program)) << program;
        ASSERT_TRUE(std::filesystem::exists(nameService)) << nameService;
    }

    bool StartWithHeldNameService() {
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The preloaded library comes before the sanitizer's runtime.
        const std::string asanOptions =
            std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        return child.Start(program, {"VELMORA_DATA_DIR=" + data.Path().string(), "LD_PRELOAD=" + nameService,
                                     asanOptions});
    }

    TempFolder data;
    int peerPort = 0;
    int namedPort = 0;
    const std::string program = std::string(VELMORA_BINARY_DIR) + "/app/velmora";
    const std::string nameService = std::string(VELMORA_BINARY_DIR) + "/app/libvelmora_hold_name_service.so";
    ChildProgram child;
};

TEST_F(VelmoraStopTest, EndsOnSigtermWhileALookupHangsAndTheOtherListenersAreOpen) {
    ASSERT_TRUE(StartWithHeldNameService());
    ASSERT_TRUE(child.WaitForText("running\n", kStartWait)) << child.Output();
    // The named listener's lookup is held; the peer listener is open all the same.
    ASSERT_TRUE(child.WaitForText("name service holds a lookup", kStartWait)) << child.Output();
    EXPECT_TRUE(AcceptsOnLoopback(peerPort));
    EXPECT_FALSE(AcceptsOnLoopback(namedPort));

    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitForExit(kStopWait), 0) << child.Output();
    EXPECT_NE(child.Output().find("stopped\n"), std::string::npos) << child.Output();
}

TEST_F(VelmoraStopTest, EndsOnSigtermDuringStartUp) {
    ASSERT_TRUE(StartWithHeldNameService());
    // As soon as it says anything: the start-up is still running.
    ASSERT_TRUE(child.WaitForText("Velmora", kStartWait)) << child.Output();
    child.Signal(SIGTERM);
    const int exitCode = child.WaitForExit(kStopWait);
    // A signal that came before the program took SIGTERM over ends it by default.
    EXPECT_TRUE(exitCode == 0 || exitCode == 128 + SIGTERM) << exitCode << "\n" << child.Output();
}

} // namespace
