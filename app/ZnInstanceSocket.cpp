#include "app/ZnInstanceSocket.h"

#include "app/ZnHandOver.h"
#include "core/ZnParamMessage.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long the running copy waits for the bytes of one hand-over.
constexpr int kServeTimeoutMs = 2000;

bool IsPrivateFolderOfUser(const std::string& folder) {
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Reads or writes exactly n bytes before the deadline.
bool Transfer(int fd, uint8_t* data, size_t n, bool reading, Clock::time_point deadline) {
    size_t done = 0;
    while (done < n) {
        pollfd p{fd, short(reading ? POLLIN : POLLOUT), 0};
        const int ready = poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t got = reading ? recv(fd, data + done, n - done, 0)
                                    : send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

void WriteAnswer(int fd, int32_t answer, Clock::time_point deadline) {
    const uint32_t value = uint32_t(answer);
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Transfer(fd, bytes, sizeof bytes, false, deadline);
}

} // namespace

std::string InstanceSocketFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && IsPrivateFolderOfUser(runtime))
        return runtime;
    const std::string folder = "/tmp/velmora-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolderOfUser(folder) ? folder : std::string();
}

std::string InstanceSocketPath(const std::string& dataFolder) {
    const std::string folder = InstanceSocketFolder();
    if (folder.empty())
        return {};
    std::string bare = dataFolder;
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    char name[40];
    std::snprintf(name, sizeof name, "/velmora-%016llx.sock", static_cast<unsigned long long>(Fnv1a(bare)));
    const std::string path = folder + name;
    sockaddr_un address;
    return FillAddress(path, address) ? path : std::string();
}

CZnInstanceSocket::~CZnInstanceSocket() { Close(); }

CZnInstanceSocket::Claim CZnInstanceSocket::Acquire(const std::string& socketPath) {
    sockaddr_un address;
    if (!FillAddress(socketPath, address)) {
        m_failure = "no private folder for the instance socket";
        return Claim::kFailed;
    }
    const std::string lockPath = socketPath + ".lock";
    // The copy that ends removes its lock file while it holds it: a lock taken on
    // a file that has meanwhile left its name is taken again on the new file.
    for (;;) {
        m_lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0) {
            m_failure = "cannot open " + lockPath + ": " + std::strerror(errno);
            return Claim::kFailed;
        }
        if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(m_lockFd);
            m_lockFd = -1;
            if (error == EWOULDBLOCK)
                return Claim::kRunning;
            m_failure = "cannot lock " + lockPath + ": " + std::strerror(error);
            return Claim::kFailed;
        }
        struct stat held {};
        struct stat named {};
        if (fstat(m_lockFd, &held) == 0 && stat(lockPath.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            break;
        close(m_lockFd);
        m_lockFd = -1;
    }
    m_lockPath = lockPath;
    // The lock is ours: a socket file left here belongs to a copy that ended
    // without removing it.
    struct stat info {};
    if (lstat(socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        unlink(socketPath.c_str());
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(socketPath.c_str(), 0600) != 0 || listen(m_listenFd, 8) != 0) {
        m_failure = "cannot listen on " + socketPath + ": " + std::strerror(errno);
        Close();
        return Claim::kFailed;
    }
    m_path = socketPath;
    return Claim::kOwned;
}

bool CZnInstanceSocket::StartListening(Handler handler) {
    if (m_listenFd < 0 || m_thread.joinable())
        return false;
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0)
        return false;
    m_handler = std::move(handler);
    m_thread = std::thread([this] { ListenLoop(); });
    return true;
}

void CZnInstanceSocket::ListenLoop() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int connection = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            continue;
        Serve(connection);
        close(connection);
    }
}

void CZnInstanceSocket::Serve(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != geteuid())
        return;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kServeTimeoutMs);
    uint8_t header[4];
    if (!Transfer(connection, header, sizeof header, true, deadline))
        return;
    const uint32_t size = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                          uint32_t(header[3]) << 24;
    if (size == 0 || size > kMaxHandOverBytes) {
        WriteAnswer(connection, kHandOverRefused, deadline);
        return;
    }
    std::vector<uint8_t> bytes(size);
    if (!Transfer(connection, bytes.data(), size, true, deadline))
        return;
    CZnParamMessage handOver;
    const int32_t answer = DecodeHandOver(bytes.data(), size, handOver) ? m_handler(handOver) : kHandOverRefused;
    WriteAnswer(connection, answer, deadline);
}

void CZnInstanceSocket::Close() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_stopFd >= 0)
        close(m_stopFd);
    m_stopFd = -1;
    if (m_listenFd >= 0) {
        close(m_listenFd);
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    m_listenFd = -1;
    m_path.clear();
    if (m_lockFd >= 0) {
        unlink(m_lockPath.c_str());
        close(m_lockFd);
    }
    m_lockPath.clear();
    m_lockFd = -1;
}

int32_t CZnInstanceSocket::SendToRunning(const std::string& socketPath, const CZnParamMessage& handOver,
                                         int timeoutMs) {
    sockaddr_un address;
    const std::vector<uint8_t> frame = EncodeHandOverFrame(handOver);
    if (!FillAddress(socketPath, address) || frame.size() <= 4)
        return kHandOverRefused;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The running copy may hold the lock a moment before its socket listens.
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return kHandOverRefused;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            uint8_t answer[4];
            std::vector<uint8_t> bytes = frame;
            const bool done = Transfer(fd, bytes.data(), bytes.size(), false, deadline) &&
                              Transfer(fd, answer, sizeof answer, true, deadline);
            close(fd);
            if (!done)
                return kHandOverRefused;
            return int32_t(uint32_t(answer[0]) | uint32_t(answer[1]) << 8 | uint32_t(answer[2]) << 16 |
                           uint32_t(answer[3]) << 24);
        }
        const int error = errno;
        close(fd);
        if ((error != ENOENT && error != ECONNREFUSED) || RemainingMs(deadline) == 0)
            return kHandOverRefused;
        pollfd none{-1, 0, 0};
        poll(&none, 0, 20);
    }
}
