// The program itself keeps its channels: a store from a previous run is read at
// start, its files are held while the program runs and written back at exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ZnParamKeys.h"
#include "core/tests/TempFolder.h"
#include "transceiver/ZnFtFileStore.h"

extern char** environ;

namespace {

constexpr auto kWait = std::chrono::seconds(60);

bool WaitForLine(int descriptor, const std::string& line, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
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

int WaitForExit(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pollfd none{-1, 0, 0};
        poll(&none, 0, 20); // a bounded poll interval, not a synchronisation
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

// No listener of the program opens: the test needs none.
void WriteQuietSettings(const std::filesystem::path& dataFolder) {
    std::ofstream out(dataFolder / "config" / "settings.ini", std::ios::binary);
    for (const char* section : {"TcpOverIpv4\\RadadAvored", "TcpOverIpv6\\RadadAvored", "UdpOverIpv4\\RadadAvored",
                                "UdpOverIpv6\\RadadAvored", "TcpOverIpv4\\FlashServer", "TcpOverIpv6\\FlashServer",
                                "TcpOverIpv4\\Unicast", "TcpOverIpv6\\Unicast", "HttpOverIpv4", "HttpOverIpv6",
                                "HttpsOverIpv4", "HttpsOverIpv6"})
        out << "[Settings\\NetListeners\\" << section << "]\r\nenabled=no\r\n";
}

CZnParamMessage OpenedFile(uint64_t id, const std::u16string& name) {
    CZnParamMessage body;
    body.SetParamUInt(PARAM_FILE_KIND, 1);
    body.SetParamUInt128(PARAM_FILE_HASH, UINT128(id, id));
    body.SetParamString(PARAM_NAME, name);
    body.SetParamString(PARAM_OWNER_NAME, u"owner");
    body.SetParamUInt(PARAM_FILE_COMMAND, 1);
    body.SetParamUInt(PARAM_FILE_STATE, 10);
    return body;
}

TEST(TransceiverProgramTest, TheChannelsOfAPreviousRunAreKeptAcrossARun) {
    TempFolder data;
    std::filesystem::create_directories(data.Path() / "config");
    WriteQuietSettings(data.Path());
    ZnFtFileStoreWriter writer;
    CZnParamMessage header;
    header.SetParamUInt(PARAM_BUILD_NUMBER, 75);
    writer.AddRecord(FT_STORE_RECORD_HEADER, header);
    writer.AddRecord(FT_STORE_RECORD_OPENED_FILE, OpenedFile(1, u"First channel"));
    writer.AddRecord(FT_STORE_RECORD_OPENED_FILE, OpenedFile(2, u"Second channel"));
    const std::string store = (data.Path() / "config" / "ft.dat").string();
    WriteBytes(store, writer.GetBytes());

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
    kill(child, running ? SIGTERM : SIGKILL);
    const int exitCode = WaitForExit(child);
    close(output[0]);
    ASSERT_TRUE(running) << seen;
    EXPECT_EQ(exitCode, 0) << seen;

    // Written again at exit, by this build, with both channels.
    uint32_t build = 0;
    std::vector<std::u16string> names;
    EXPECT_EQ(ReadFileStore(store, [&](uint32_t kind, const CZnParamMessage& body) {
                  if (kind == FT_STORE_RECORD_HEADER)
                      build = body.GetParamUInt(PARAM_BUILD_NUMBER);
                  else
                      names.push_back(body.GetParamString(PARAM_NAME));
                  return true;
              }),
              ZnFtStoreReadResult::kLoaded);
    EXPECT_EQ(build, 75u);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"First channel", u"Second channel"}));
    EXPECT_NE(ReadBytes(store), writer.GetBytes()); // rewritten: each record now holds the file's alias
}

} // namespace
