/*
 * Raises fatal signals and checks that the handler writes a line with the signal and a backtrace
 * to the dump file, then ends the process with SIGABRT. The crash happens in a child process, and
 * the parent reads the file afterwards.
 */
#include "core/ZnFatalSignalHandler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/ZnDumpWriter.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs inside the child, so the test process keeps its own signal handling.
void CrashWith(int signal) {
    InstallFatalSignalHandler();
    std::raise(signal);
}

} // namespace

TEST(FatalSignalHandlerDeathTest, WritesADumpLineWithBacktraceThenAborts) {
    const fs::path folder = fs::path(::testing::TempDir()) / "fatal_signal_dumps";
    fs::remove_all(folder);
    SetDumpProgramName("crashy");
    SetDumpDataFolder(folder.string());
    // Fixed once here, as the children inherit the same folder and program name.
    const std::string file = CurrentDumpFilePath();
    ASSERT_FALSE(file.empty());

    struct Case {
        int signal;
        const char* pattern;
        const char* line;
    };
    const Case cases[] = {
        {SIGSEGV, "Fatal signal 11 \\(SIGSEGV\\)", "Fatal signal 11 (SIGSEGV) at address 0x"},
        {SIGFPE, "Fatal signal 8 \\(SIGFPE\\)", "Fatal signal 8 (SIGFPE) at address 0x"},
        {SIGBUS, "Fatal signal 7 \\(SIGBUS\\)", "Fatal signal 7 (SIGBUS) at address 0x"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(CrashWith(c.signal), ::testing::KilledBySignal(SIGABRT), c.pattern);
        const std::string written = ReadFile(file);
        // Each case looks for its own line, and the backtrace is searched from there on.
        const size_t at = written.find(c.line);
        ASSERT_NE(at, std::string::npos) << written;
        // The backtrace follows the line and names this test program.
        EXPECT_NE(written.find("core_tests", at), std::string::npos) << written;
    }
    SetDumpDataFolder("");
    fs::remove_all(folder);
}
