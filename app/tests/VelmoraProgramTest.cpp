#include "app/ZnVmApp.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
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
    for (int cell = 0; cell < CZnGlobalModuleThread::kCellCount; ++cell)
        EXPECT_EQ(global.GetEntry(cell).moduleClass != nullptr, cell == CZnGlobalModuleThread::kAppModule) << cell;
    ASSERT_NE(global.GetEntry(CZnGlobalModuleThread::kAppModule).moduleClass, nullptr);
    EXPECT_EQ(global.GetEntry(CZnGlobalModuleThread::kAppModule).moduleClass->GetClassNameA(), "CZnAppModuleThread");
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

TEST(VelmoraProgramTest, StartsPreparesItsDataFolderAndStopsCleanlyOnSigterm) {
    TempFolder data;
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
    if (running)
        kill(child, SIGTERM);
    else
        kill(child, SIGKILL);
    const int exitCode = WaitForExit(child);
    close(output[0]);
    ASSERT_TRUE(running) << seen;
    EXPECT_EQ(exitCode, 0) << seen;
    EXPECT_NE(seen.find("Velmora "), std::string::npos) << seen;
    EXPECT_NE(seen.find("data folder: " + data.Path().string()), std::string::npos) << seen;
    EXPECT_TRUE(std::filesystem::is_regular_file(data.Path() / "config" / "settings.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(data.Path() / "logs"));
}

} // namespace
