#include "platform/tests/LoopbackPort.h"
#include "VlcTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/tests/LoopbackPort.h"
#include "AsfTestFiles.h"

namespace asftest {

namespace {

constexpr auto kStartBound = std::chrono::seconds(30);
constexpr auto kStopBound = std::chrono::seconds(10);
constexpr int kPollIntervalMs = 50;

sockaddr_in Loopback(uint16_t port) { return test_support::LoopbackAddress(port); }

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// True when the child has ended (and is reaped).
bool HasEnded(pid_t child)
{
    int status = 0;
    return waitpid(child, &status, WNOHANG) == child;
}

// Whether the server on the connected socket answers a player's request for
// "/<path>" with 200 and the start of the stream: with `mark` after the response
// head when given (a header chunk "$H" of MMS over HTTP; until VLC's input runs
// it answers without one), else with any byte after it.
bool AnswersWithStream(int fd, uint16_t port, const std::string& path, const std::string& mark)
{
    const std::string request = "GET /" + path + " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: NSPlayer/4.1.0.3856\r\n"
        "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
        "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,max-duration=0\r\n"
        "Pragma: xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}\r\nConnection: Close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return false;
    std::string answer;
    const auto streams = [&] {
        const size_t body = answer.find("\r\n\r\n");
        if (body == std::string::npos || answer.compare(0, 7, "HTTP/1.") != 0 || answer.compare(8, 4, " 200") != 0)
            return false;
        return mark.empty() ? answer.size() > body + 4 : answer.find(mark, body + 4) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!streams() && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, kPollIntervalMs) <= 0)
            continue;
        char bytes[4096];
        const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
        if (n <= 0)
            break;
        answer.append(bytes, static_cast<size_t>(n));
    }
    return streams();
}

} // namespace

VlcTestServer::~VlcTestServer()
{
    Stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

VlcTestServer::Start VlcTestServer::StartMmsh(const std::string& asfFile, const std::string& path, std::string& why)
{
    return StartServing(asfFile, path, "access=mmsh,mux=asfh", "$H", why);
}

VlcTestServer::Start VlcTestServer::StartHttp(const std::string& asfFile, const std::string& path,
                                              const std::string& mux, std::string& why)
{
    return StartServing(asfFile, path, "access=http,mux=" + mux, "", why);
}

VlcTestServer::Start VlcTestServer::StartServing(const std::string& asfFile, const std::string& path,
                                                 const std::string& output, const std::string& mark, std::string& why)
{
    const std::string vlc = Trimmed(Capture("command -v cvlc 2>/dev/null"));
    if (vlc.empty()) {
        why = "VLC (cvlc) is not installed";
        return Start::Unavailable;
    }
    const bool root = geteuid() == 0;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (root) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) {
            why = "VLC refuses to run as root and there is no user \"nobody\" to run it as";
            return Start::Unavailable;
        }
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }

    // A folder the unprivileged user can read, holding the file and a home of its own.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-vlc-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        why = "no temporary folder";
        return Start::Failed;
    }
    m_folder = pattern;
    const std::string media = m_folder + "/input.asf";
    const std::string home = m_folder + "/home";
    const std::string log = m_folder + "/vlc.log";
    std::error_code error;
    std::filesystem::copy_file(asfFile, media, error);
    if (error || chmod(m_folder.c_str(), 0755) != 0 || chmod(media.c_str(), 0644) != 0 || mkdir(home.c_str(), 0700) != 0
        || (root && chown(home.c_str(), uid, gid) != 0)) {
        why = "could not prepare the folder VLC serves from";
        return Start::Failed;
    }
    m_port = static_cast<uint16_t>(test_support::FreeLoopbackPort());
    if (m_port == 0) {
        why = "no free loopback port";
        return Start::Failed;
    }

    const std::string sout = "#std{" + output + ",dst=127.0.0.1:" + std::to_string(m_port) + "/" + path + "}";
    std::vector<std::string> args{vlc, "--loop", "--sout-keep", media, "--sout", sout};
    std::vector<std::string> env{"HOME=" + home, "PATH=/usr/bin:/bin", "LANG=C"};
    std::vector<char*> argv, envp;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        why = "could not open VLC's log";
        return Start::Failed;
    }
    const pid_t parent = getpid();

    m_pid = fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0);
        dup2(nullFd, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        if (root && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        // Set after the change of user, which clears it: VLC ends with the tests.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(125);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(logFd);
    close(nullFd);
    if (m_pid < 0) {
        why = "fork failed";
        return Start::Failed;
    }
    setpgid(m_pid, m_pid); // also from this side, so that Stop reaches the group at once
    return WaitUntilServing(path, mark, why) ? Start::Serving : Start::Failed;
}

bool VlcTestServer::WaitUntilServing(const std::string& path, const std::string& mark, std::string& why)
{
    // A client started before VLC serves (its port still closed, or its input not yet
    // running) would be turned away, and a client of ours then tries other protocols
    // before it comes back: the tests begin once VLC hands out the stream's start.
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        const int client = Connect();
        if (client < 0)
            break;
        const bool serving = AnswersWithStream(client, m_port, path, mark);
        close(client);
        if (serving)
            return true;
        poll(nullptr, 0, kPollIntervalMs); // a bounded poll interval while VLC opens its input
    }
    why = "VLC did not serve the stream:\n" + GetLog();
    return false;
}

int VlcTestServer::Connect()
{
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
        if (HasEnded(m_pid)) {
            m_pid = -1;
            break;
        }
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0)
            return -1;
        const sockaddr_in address = Loopback(m_port);
        if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return client;
        close(client);
        poll(nullptr, 0, kPollIntervalMs); // a bounded poll interval while VLC opens its port
    }
    return -1;
}

std::string VlcTestServer::GetLog() const
{
    if (m_folder.empty())
        return {};
    const Bytes bytes = ReadFileBytes(m_folder + "/vlc.log");
    return std::string(bytes.begin(), bytes.end());
}

void VlcTestServer::Stop()
{
    if (m_pid <= 0)
        return;
    kill(-m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HasEnded(m_pid)) {
            m_pid = -1;
            return;
        }
        poll(nullptr, 0, kPollIntervalMs);
    }
    kill(-m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

} // namespace asftest
