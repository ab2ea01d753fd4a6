#pragma once
// The real `velmora` program run as a child of a test: its own data folder, its
// output read through pipes with bounded waits, and optionally a network of its
// own (so that listeners on every address stay inside the test) or a data folder
// that is read-only or full.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace program_test {

constexpr int kWaitMs = 60000;

inline std::string ProgramPath() { return std::string(VELMORA_BINARY_DIR) + "/app/velmora"; }

// A network namespace made once for the test process; children enter it before
// they run the program. Needs the right to make namespaces (root here).
class PrivateNetwork {
public:
    static const PrivateNetwork& Get() {
        static PrivateNetwork network;
        return network;
    }
    bool Available() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

private:
    PrivateNetwork() {
        const int original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original < 0)
            return;
        if (unshare(CLONE_NEWNET) == 0) {
            m_fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            if (setns(original, CLONE_NEWNET) != 0)
                std::abort();  // the test process must not stay in the private network
        }
        close(original);
    }
    int m_fd = -1;
};

enum class Folder {
    kAsIs,
    kConfigReadOnly,  // "config" is mounted read-only for the child (even root cannot write)
    kFull,            // the data folder is a tmpfs filled up before the program starts
    kOwnTmpfs,        // the data folder is an empty tmpfs of the child's own (see SeenByChild)
};

struct ChildOptions {
    std::vector<std::string> arguments;
    bool privateNetwork = true;
    Folder folder = Folder::kAsIs;
    // Off for a program that plays pictures: Mesa's software OpenGL driver is
    // unloaded at the program's end, and what it keeps till then shows as leaks of
    // an unknown module. The program's own leaks are checked by the tests that run
    // it without OpenGL.
    bool leakChecks = true;
    // "NAME=value" set in the child's environment, "NAME" taken out of it.
    std::vector<std::string> environment;
};

class ProgramChild {
public:
    ProgramChild(const std::filesystem::path& dataFolder, const ChildOptions& options = {}) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        const std::string program = ProgramPath();
        std::vector<std::string> args{program};
        args.insert(args.end(), options.arguments.begin(), options.arguments.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("VELMORA_DATA_DIR=", 0) != 0)
                env.emplace_back(*e);
        env.push_back("VELMORA_DATA_DIR=" + dataFolder.string());
        for (const std::string& change : options.environment) {
            const std::string name = change.substr(0, change.find('='));
            env.erase(std::remove_if(env.begin(), env.end(),
                                     [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; }),
                      env.end());
            if (change.find('=') != std::string::npos)
                env.push_back(change);
        }
        if (!options.leakChecks) {
            const auto lsan = std::find_if(env.begin(), env.end(),
                                           [](const std::string& e) { return e.rfind("LSAN_OPTIONS=", 0) == 0; });
            if (lsan == env.end())
                env.push_back("LSAN_OPTIONS=detect_leaks=0");
            else
                lsan->append(lsan->size() > std::strlen("LSAN_OPTIONS=") ? ":detect_leaks=0" : "detect_leaks=0");
        }
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string data = dataFolder.string();
        const std::string config = (dataFolder / "config").string();
        const std::string filler = (dataFolder / "filler").string();
        const int network = options.privateNetwork ? PrivateNetwork::Get().Fd() : -1;
        if (options.privateNetwork && network < 0)
            return;

        m_pid = fork();
        if (m_pid == 0) {
            // Only system calls between fork and exec.
            if (network >= 0 && setns(network, CLONE_NEWNET) != 0)
                _exit(120);
            if (options.folder != Folder::kAsIs) {
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                    _exit(121);
                if (options.folder == Folder::kConfigReadOnly &&
                    (mount(config.c_str(), config.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                     mount(nullptr, config.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0))
                    _exit(122);
                if (options.folder == Folder::kOwnTmpfs && mount("tmpfs", data.c_str(), "tmpfs", 0, "size=8m") != 0)
                    _exit(124);
                if (options.folder == Folder::kFull) {
                    if (mount("tmpfs", data.c_str(), "tmpfs", 0, "size=4k") != 0)
                        _exit(123);
                    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    char block[1024] = {};
                    while (fd >= 0 && write(fd, block, sizeof block) > 0) {
                    }
                }
            }
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~ProgramChild() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0)
            close(m_out);
        if (m_err >= 0)
            close(m_err);
    }
    ProgramChild(const ProgramChild&) = delete;
    ProgramChild& operator=(const ProgramChild&) = delete;

    bool Started() const { return m_pid > 0; }
    // A path as the running child sees it, through its root: its own tmpfs included,
    // which goes with its mount namespace when it ends.
    std::filesystem::path SeenByChild(const std::filesystem::path& path) const {
        return std::filesystem::path("/proc/" + std::to_string(m_pid) + "/root") / path.relative_path();
    }
    pid_t Pid() const { return m_pid; }
    void Signal(int signal) { kill(m_pid, signal); }

    // Reads standard output until the line appears; false at its end or after the bound.
    bool WaitForLine(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (("\n" + m_stdout).find("\n" + line + "\n") == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(int(left.count())))
                return false;
        }
        return true;
    }

    // Waits for the end (bounded) and reads what is left of both outputs. The exit
    // code, 128 + signal for a killed child, or -1 when it did not end (then killed).
    int WaitForExit() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (ReadSome(int(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                   .count())))) {
        }
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        while (done == 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd none{-1, 0, 0};
            poll(&none, 0, 10);  // both pipes are closed: the child is ending
            done = waitpid(m_pid, &status, WNOHANG);
        }
        if (done != m_pid) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_reaped = true;
            return -1;
        }
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Kills the child with SIGKILL and reaps it.
    void KillNow() {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
    }

    // Reads what standard output and standard error hold now, waiting at most
    // `timeoutMs`; true when the line has appeared on standard output.
    bool HasLineNow(const std::string& line, int timeoutMs = 0) {
        ReadSome(timeoutMs);
        return ("\n" + m_stdout).find("\n" + line + "\n") != std::string::npos;
    }

    const std::string& Stdout() const { return m_stdout; }
    const std::string& Stderr() const { return m_stderr; }
    std::string Output() const { return "stdout:\n" + m_stdout + "stderr:\n" + m_stderr; }

private:
    // One read from whichever pipe has data; false once both are closed or the time is up.
    bool ReadSome(int timeoutMs) {
        pollfd entries[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (m_out < 0 && m_err < 0)
            return false;
        if (poll(entries, 2, timeoutMs) <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (entries[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(entries[i].fd, buffer, sizeof buffer);
            int& fd = i == 0 ? m_out : m_err;
            if (got <= 0) {
                close(fd);
                fd = -1;
                continue;
            }
            (i == 0 ? m_stdout : m_stderr).append(buffer, size_t(got));
        }
        return true;
    }

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_out = -1;
    int m_err = -1;
    std::string m_stdout;
    std::string m_stderr;
};

} // namespace program_test
