#include "app/ZnAppModuleThread.h"
#include "app/ZnHandOver.h"
#include "app/ZnVmApp.h"
#include "app/tests/node/TestNodeSettings.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "platform/tests/ChildProgram.h"
#include "platform/tests/LoopbackPort.h"
#include "ui/ZnDisplayBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <poll.h>

namespace {

constexpr int kWaitMs = 60000;

TEST(VmAppTest, RegistersOnlyTheModuleClassesThatExist) {
    ASSERT_TRUE(CZnVmApp::RegisterModuleClasses());
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    const std::map<int, std::string> expected = {
        {CZnGlobalModuleThread::kCommPool, "CZnCommPoolThread"},
        {CZnGlobalModuleThread::kWebServer, "CZnWebServerThread"},
        {CZnGlobalModuleThread::kKadNet, "CZnKadNetThread"},
        {CZnGlobalModuleThread::kFileTransceiver, "CZnFileTransceiverThread"},
        {CZnGlobalModuleThread::kDatabase, "CZnDatabaseThread"},
        {CZnGlobalModuleThread::kPlayback, "CZnPlaybackThread"},
        {CZnGlobalModuleThread::kAppModule, "CZnAppModuleThread"},
    };
    for (int cell = 0; cell < CZnGlobalModuleThread::kCellCount; ++cell) {
        const ZnRuntimeClass* moduleClass = global.GetEntry(cell).moduleClass;
        const auto wanted = expected.find(cell);
        ASSERT_EQ(moduleClass != nullptr, wanted != expected.end()) << cell;
        if (moduleClass) {
            EXPECT_EQ(moduleClass->GetClassNameA(), wanted->second) << cell;
        }
    }
    global.ClearModuleClasses();
}

// A start after an earlier end in the same process runs its modules as the first
// start did: a later start's hand-over reaches the app module both times.
TEST(VmAppTest, AStartAfterAnEndTakesHandOversAsTheFirstDid) {
    const std::string address = "127.0.44.1";  // every listener on an address of this test's own
    TempFolder folder;
    ZnTestNodeOptions options;
    options.dataFolder = folder.Path().string();
    options.address = address;
    options.kadBootHosts = "udp://" + address + ":1";
    ASSERT_EQ(WriteTestNodeSettings(options.dataFolder, options), "");
    SetDisplayBackend(nullptr);  // without windows: a shown main frame is no concern here
    CZnParamMessage activate;
    activate.SetParamUInt(PARAM_MESSAGE_KIND, kHandOverActivate);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        CZnVmApp program;
        ASSERT_TRUE(program.InitInstance(options.dataFolder)) << program.GetFailure();
        EXPECT_EQ(CZnAppModuleThread::PostHandOver(activate), kHandOverTaken);
        EXPECT_TRUE(program.ExitInstance());
        EXPECT_EQ(CZnAppModuleThread::PostHandOver(activate), kHandOverNotRunning);
    }
    // The end closed the table of message bodies; the tests after this one post on.
    GetMessageObjectTable().SetActive(true);
}

// True once a TCP connect to 127.0.0.1:port succeeds, bounded.
bool EventuallyAcceptsOnLoopback(int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (test_support::AcceptsOnLoopback(port))
            return true;
        pollfd none{-1, 0, 0};
        poll(&none, 0, 50); // the listener opens on the pool's next command pass
    }
    return false;
}

// The program's own listeners, kept on loopback so the test opens nothing on the
// machine's other addresses.
void WriteLoopbackListenerSettings(const std::filesystem::path& dataFolder, int peerPort) {
    std::filesystem::create_directories(dataFolder / "config");
    std::ofstream out(dataFolder / "config" / "settings.ini", std::ios::binary);
    out << "[Settings\\NetListeners\\TcpOverIpv4\\RadadAvored]\r\nEnabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\n"
           "Services=2\r\nListenAddress=127.0.0.1\r\nMinPort="
        << peerPort << "\r\nMaxPort=" << peerPort << "\r\nDelaySeconds=0\r\n";
    for (const char* section : {"TcpOverIpv4\\FlashServer", "TcpOverIpv6\\FlashServer"})
        out << "[Settings\\NetListeners\\" << section << "]\r\nenabled=no\r\n";
}

// The start-up lines of one run of the program until it runs, then stopped.
struct ProgramRun {
    bool running = false;
    bool listening = false;
    int exitCode = -1;
    std::string output;
};

ProgramRun RunProgramOnce(const std::filesystem::path& data, int peerPort) {
    const std::string program = std::string(VELMORA_BINARY_DIR) + "/app/velmora";
    ProgramRun run;
    test_support::ChildProgram child;
    if (!child.Start(program, {"VELMORA_DATA_DIR=" + data.string()}, false))
        return run;
    run.running = child.WaitForText("running\n", std::chrono::milliseconds(kWaitMs));
    run.listening = run.running && EventuallyAcceptsOnLoopback(peerPort);
    child.Signal(run.running ? SIGTERM : SIGKILL);
    run.exitCode = child.WaitForExit(std::chrono::milliseconds(kWaitMs));
    run.output = child.Output();
    return run;
}

// The 32 hexadecimal digits of the line "Kad id: ...", or empty.
std::string KadIdLine(const std::string& output) {
    const size_t at = output.find("\nKad id: ");
    if (at == std::string::npos)
        return {};
    const std::string id = output.substr(at + 9, output.find('\n', at + 1) - at - 9);
    const bool hex = id.size() == 32 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos;
    return hex ? id : std::string();
}

TEST(VelmoraProgramTest, StartsPreparesItsDataFolderAndStopsCleanlyOnSigterm) {
    TempFolder data;
    const int peerPort = test_support::FreeLoopbackPort();
    ASSERT_GT(peerPort, 0);
    WriteLoopbackListenerSettings(data.Path(), peerPort);
    ASSERT_TRUE(std::filesystem::exists(std::string(VELMORA_BINARY_DIR) + "/app/velmora"));

    const ProgramRun run = RunProgramOnce(data.Path(), peerPort);
    const std::string& seen = run.output;
    ASSERT_TRUE(run.running) << seen;
    EXPECT_TRUE(run.listening) << "the peer-sharing listener did not open on port " << peerPort;
    EXPECT_EQ(run.exitCode, 0) << seen;
    // The version as the Statistics window and the About box give it.
    EXPECT_EQ(seen.rfind("Velmora 1.0 Build 0075\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("data folder: " + data.Path().string()), std::string::npos) << seen;
    EXPECT_TRUE(std::filesystem::is_regular_file(data.Path() / "config" / "settings.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(data.Path() / "logs"));
    // What listens where, the node's Kad id and the dump file come before "running".
    const size_t runningAt = seen.find("running\n");
    const size_t peersAt = seen.find("peers TCP: 127.0.0.1:" + std::to_string(peerPort) + "\n");
    const size_t idAt = seen.find("\nKad id: ");
    const size_t dumpAt = seen.find("dump file: " + (data.Path() / "logs").string() + "/");
    EXPECT_LT(peersAt, runningAt) << seen;
    EXPECT_LT(idAt, runningAt) << seen;
    EXPECT_LT(dumpAt, runningAt) << seen;
    // The dump file named is there to be read.
    if (dumpAt != std::string::npos) {
        const size_t pathAt = dumpAt + std::string("dump file: ").size();
        const std::string dump = seen.substr(pathAt, seen.find('\n', pathAt) - pathAt);
        EXPECT_TRUE(std::filesystem::is_regular_file(dump)) << dump;
    }

    // The id is the node's own: the next start on the folder says the same.
    const std::string id = KadIdLine(seen);
    EXPECT_FALSE(id.empty()) << seen;
    const ProgramRun again = RunProgramOnce(data.Path(), peerPort);
    ASSERT_TRUE(again.running) << again.output;
    EXPECT_EQ(KadIdLine(again.output), id) << again.output;
}

} // namespace
