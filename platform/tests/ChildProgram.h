#pragma once
// A program run as a child process for a test: its standard output (and, unless
// told otherwise, its standard error) gathered from one pipe, signals sent to it,
// and bounded waits for its output and its end. A child still running when the
// object goes is killed.
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

class ChildProgram {
public:
    ChildProgram() = default;
    ~ChildProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0)
            close(m_output);
        if (m_input >= 0)
            close(m_input);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts `program` with this process's environment, each "NAME=value" of `set`
    // replacing or adding a variable, and with `arguments` after its name. Without
    // `gatherErrors` the child's standard error stays this process's own. A program
    // named without a slash is looked up on PATH.
    bool Start(const std::string& program, const std::vector<std::string>& set, bool gatherErrors = true,
               const std::vector<std::string>& arguments = {}) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        int inputEnds[2] = {-1, -1};
        if (m_wantInput && pipe2(inputEnds, O_CLOEXEC) == 0)
            posix_spawn_file_actions_adddup2(&actions, inputEnds[0], STDIN_FILENO);
        if (gatherErrors)
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            bool replaced = false;
            for (const std::string& wanted : set)
                replaced = replaced || entry.compare(0, wanted.find('=') + 1, wanted, 0, wanted.find('=') + 1) == 0;
            if (!replaced)
                env.push_back(entry);
        }
        env.insert(env.end(), set.begin(), set.end());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        m_output = pipeEnds[0];
        if (inputEnds[0] >= 0) {
            close(inputEnds[0]);
            m_input = inputEnds[1];
        }
        if (spawned != 0)
            m_pid = 0;
        return spawned == 0;
    }

    // True once `text` appeared in the output; false at its end or after `wait`.
    bool WaitForText(const std::string& text, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (m_seen.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Gather(left))
                return false;
        }
        return true;
    }

    // True once `seen` holds for the output so far; false at its end or after `wait`.
    bool WaitUntil(const std::function<bool(const std::string& output)>& seen, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!seen(m_seen)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Gather(left))
                return false;
        }
        return true;
    }

    // Gives the child a pipe as its standard input (call before Start).
    void KeepInput() { m_wantInput = true; }
    // Writes to the child's standard input; false when it is closed.
    bool WriteInput(const std::string& text) {
        size_t done = 0;
        while (m_input >= 0 && done < text.size()) {
            const ssize_t wrote = write(m_input, text.data() + done, text.size() - done);
            if (wrote <= 0)
                return false;
            done += size_t(wrote);
        }
        return m_input >= 0;
    }
    // Closes the child's standard input: it reads its end.
    void CloseInput() {
        if (m_input >= 0)
            close(m_input);
        m_input = -1;
    }

    void Signal(int signal) const {
        if (m_pid > 0)
            kill(m_pid, signal);
    }

    // The exit code (128 + the signal for a child ended by one), or -1 when it did
    // not end within `wait`; it is killed then. Everything the child wrote before
    // its end is in the output when it returns.
    int WaitForExit(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        int status = 0;
        while (m_pid > 0) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                // Its last lines may still wait in the pipe: all of them are there by
                // now, so reading ends when none is left, not at the pipe's end (a
                // program it started may still hold the pipe open).
                while (Gather(std::chrono::milliseconds(0))) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            // Gathers output meanwhile; the poll's interval only paces the loop.
            if (!Gather(std::chrono::milliseconds(20))) {
                pollfd none{-1, 0, 0};
                poll(&none, 0, 20);
            }
        }
        return -1;
    }

    // Reads the rest of the output, up to its end or for at most `wait`.
    void GatherToEnd(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Gather(left))
                return;
        }
    }

    const std::string& Output() const { return m_seen; }
    // The child's process id while it runs (0 once it ended and was reaped).
    pid_t Pid() const { return m_pid; }

private:
    // Reads what the child wrote within `wait`; false at the end of its output or
    // when nothing came.
    bool Gather(std::chrono::milliseconds wait) {
        pollfd entry{m_output, POLLIN, 0};
        if (m_output < 0 || poll(&entry, 1, int(wait.count())) <= 0)
            return false;
        char buffer[512];
        const ssize_t got = read(m_output, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        m_seen.append(buffer, size_t(got));
        return true;
    }

    pid_t m_pid = 0;
    int m_output = -1;
    int m_input = -1;
    bool m_wantInput = false;
    std::string m_seen;
};

// Runs this test program again as a child that runs only the tests `gtestFilter`
// names, with `set` ("NAME=value") added to its environment and its standard
// output on `outFd` when that is not -1. The child's pid, or -1.
inline pid_t SpawnSelfAsChild(const std::string& gtestFilter, const std::vector<std::string>& set, int outFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    const std::string filter = "--gtest_filter=" + gtestFilter;
    std::vector<std::string> env = set;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    std::vector<char*> argv = {self, const_cast<char*>(filter.c_str()), nullptr};
    pid_t child = -1;
    const int rc = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? child : -1;
}

// Waits for the child: its exit code, or 128 + the signal that ended it.
inline int WaitChildExit(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a child writes to its standard output after each finished save: a byte no
// test output holds.
constexpr char kChildSavedMark = '\x06';

// Reads a child's standard output from `fd` until `wanted` save marks came (only the
// marks count: the test runner prints its banner there too), the output ended or
// `bound` passed; the marks seen.
inline int WaitForSaveMarks(int fd, int wanted, std::chrono::milliseconds bound) {
    int saves = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[64];
    while (saves < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 1000) <= 0)
            continue;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i)
            saves += buffer[i] == kChildSavedMark ? 1 : 0;
    }
    return saves;
}

} // namespace test_support
