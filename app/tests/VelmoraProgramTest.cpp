#include "app/ZnVmApp.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kWaitMs = 60000;

TEST(VmAppTest, RegistersOnlyTheModuleClassesThatExist) {
    ASSERT_TRUE(CZnVmApp::RegisterModuleClasses());
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    const std::map<int, std::string> expected = {
        {CZnGlobalModuleThread::kCommPool, "CZnCommPoolThread"},
        {CZnGlobalModuleThread::kWebServer, "CZnWebServerThread"},
        {CZnGlobalModuleThread::kFileTransceiver, "CZnFileTransceiverThread"},
        {CZnGlobalModuleThread::kDatabase, "CZnDatabaseThread"},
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

// Reads the child's output until `line` appears, bounded; false on end of output
// or time-out.
bool WaitForLine(int descriptor, const std::string& line, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (seen.find(line + "\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{descriptor, POLLIN, 0};
        if (poll(&entry, 1, int(left.count())) <= 0)
            return false;
        char buffer[512];
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        seen.append(buffer, size_t(got));
    }
    return true;
}

// Waits for the child's end, bounded; -1 when it did not end in time (it is then killed).
int WaitForExit(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pollfd none{-1, 0, 0};
        poll(&none, 0, 20); // a bounded poll interval, not a synchronisation
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

// A loopback port that nothing listens on right now.
int FreeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}

// True once a TCP connect to 127.0.0.1:port succeeds, bounded.
bool EventuallyAcceptsOnLoopback(int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(client);
        if (connected)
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

TEST(VelmoraProgramTest, StartsPreparesItsDataFolderAndStopsCleanlyOnSigterm) {
    TempFolder data;
    const int peerPort = FreeLoopbackPort();
    ASSERT_GT(peerPort, 0);
    WriteLoopbackListenerSettings(data.Path(), peerPort);
    const std::string program = std::string(VELMORA_BINARY_DIR) + "/app/velmora";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;

    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("VELMORA_DATA_DIR=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("VELMORA_DATA_DIR=" + data.Path().string());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);

    std::string seen;
    const bool running = WaitForLine(output[0], "running", seen);
    const bool listening = running && EventuallyAcceptsOnLoopback(peerPort);
    if (running)
        kill(child, SIGTERM);
    else
        kill(child, SIGKILL);
    const int exitCode = WaitForExit(child);
    close(output[0]);
    ASSERT_TRUE(running) << seen;
    EXPECT_TRUE(listening) << "the peer-sharing listener did not open on port " << peerPort;
    EXPECT_EQ(exitCode, 0) << seen;
    EXPECT_NE(seen.find("Velmora "), std::string::npos) << seen;
    EXPECT_NE(seen.find("data folder: " + data.Path().string()), std::string::npos) << seen;
    EXPECT_TRUE(std::filesystem::is_regular_file(data.Path() / "config" / "settings.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(data.Path() / "logs"));
    // What listens where, and the dump file, come before "running".
    const size_t runningAt = seen.find("running\n");
    const size_t peersAt = seen.find("peers TCP: 127.0.0.1:" + std::to_string(peerPort) + "\n");
    const size_t dumpAt = seen.find("dump file: " + (data.Path() / "logs").string() + "/");
    EXPECT_LT(peersAt, runningAt) << seen;
    EXPECT_LT(dumpAt, runningAt) << seen;
}

} // namespace
