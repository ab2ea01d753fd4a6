// The main of every test program: GoogleTest's, except that a run in which every
// case that ran skipped ends with 77, which CTest reports as a skip. A suite run
// as one CTest test is then shown skipped only when none of its cases passed, and
// a failure always shows as one.
//
// With VELMORA_TEST_STACKS_AFTER=<seconds> (CTest sets it a little short of the
// test's bound), a run still going then names the case it is in, writes every
// thread's stack (through gdb, when it is installed) and goes on, so that a hang
// that CTest then kills has said where it waits. (The run is not ended here: the
// processes a case started are stopped by the case, or with the run by CTest.)
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace {

void WriteStacks() {
    const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "\n[ HUNG     ] %s.%s is still running near its bound; the stacks of its threads:\n",
                 running ? running->test_suite_name() : "(between cases)", running ? running->name() : "");
    std::fflush(stderr);
    if (access("/usr/bin/gdb", X_OK) != 0) {
        std::fprintf(stderr, "(gdb is not installed: no stacks)\n");
        return;
    }
    // Lets the debugger, a child of this process, attach to it under Yama's rules.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(getpid());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    const char* argv[] = {"gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr};
    pid_t gdb = 0;
    if (posix_spawn(&gdb, "/usr/bin/gdb", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
        int status = 0;
        waitpid(gdb, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Watches the run from a thread of its own until the run ends or its time is up.
class HangWatch {
public:
    explicit HangWatch(int seconds) {
        if (seconds > 0)
            m_thread = std::thread([this, seconds] { Watch(seconds); });
    }
    ~HangWatch() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Watch(int seconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_ended; }))
            return;
        WriteStacks();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv) {
    // With no session bus named, Qt's D-Bus (the accessibility bridge that a
    // label's first text asks for, the screen saver hold) has libdbus autolaunch
    // one: it forks this threaded process to run dbus-launch and reads the child's
    // answer without a bound. A child forked while another thread held a lock
    // (the sanitizers' allocator) never execs, and the case hangs. A bus address
    // that does not exist fails at once, as on a machine without a bus; the
    // programs the tests start inherit it. A bus the caller names is kept.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-tests-have-no-session-bus", 0);
    ::testing::InitGoogleTest(&argc, argv);
    const char* after = std::getenv("VELMORA_TEST_STACKS_AFTER");
    int result = 0;
    {
        const HangWatch watch(after ? std::atoi(after) : 0);
        result = RUN_ALL_TESTS();
    }
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0)
        return 77;
    return result;
}
