/*
 * Lets one copy own a socket path and take messages from later starts. Acquire takes the lock file
 * first and makes the socket under it; StartListening works only after that and runs ListenLoop on
 * one thread, which polls the listening socket, a stop descriptor and the open connections
 * together. Each connection collects its frame piece by piece in ReadHandOver until it is
 * answered, closed or past its deadline. Close stops the thread before it frees what the thread
 * uses, and gives up the lock last. SendToRunning is the other end and needs no object.
 */
#include "app/ZnInstanceSocket.h"

#include "app/ZnHandOver.h"
#include "core/ZnParamMessage.h"

#include <cerrno>
#include <algorithm>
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

// How long the running copy waits for the bytes of one hand-over. Connections are
// read side by side, so one that sends nothing holds up no other.
constexpr int kServeTimeoutMs = 2000;
// Connections read at the same time; a new one beyond them closes the oldest.
constexpr size_t kMaxOpenConnections = 64;
// Connections the system queues before the listening thread takes them.
constexpr int kListenBacklog = 64;

// Uses lstat, so a symbolic link to a folder does not pass. Any permission bit for group or others
// refuses the folder: 0700 passes, 0750 leaves 050 under the mask and fails.
bool IsPrivateFolderOfUser(const std::string& folder) {
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

// The 64-bit FNV-1a hash, with the multiplication wrapping at 64 bits. Two starts must compute the
// same socket name from the same folder, which std::hash does not promise between programs.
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
    // The path must leave room for its ending zero. A longer one is refused, since a shortened
    // path would name another file.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    // Rounds down, so 0.9 ms left counts as 0. It never goes below 0, because a negative timeout
    // would make poll wait forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Reads or writes exactly n bytes before the deadline.
bool Transfer(int fd, uint8_t* data, size_t n, bool reading, Clock::time_point deadline) {
    // The deadline covers the whole transfer and not each piece; a partial read or write goes on
    // at `done`. When the deadline has passed, poll is still asked with 0 ms, so bytes that can
    // move at once still do.
    size_t done = 0;
    while (done < n) {
        pollfd p{fd, short(reading ? POLLIN : POLLOUT), 0};
        const int ready = poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE could end
        // the process.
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


// A connection whose hand-over is being read: the frame so far, due by `deadline`.
struct OpenConnection {
    // ListenLoop sets -1 after closing the connection, which marks the entry for removal.
    int fd = -1;
    Clock::time_point deadline;
    std::vector<uint8_t> frame;

    // Bytes still missing from the length, or from the message once the length is in.
    size_t Missing() const {
        if (frame.size() < 4)
            return 4 - frame.size();
        // With the length 2C 01 00 00 in and nothing more, size is 300 and 4 + 300 - 4 = 300 bytes
        // are missing. The subtraction cannot wrap, because ReadHandOver never reads more than is
        // missing.
        const size_t size = size_t(frame[0]) | size_t(frame[1]) << 8 | size_t(frame[2]) << 16 | size_t(frame[3]) << 24;
        return 4 + size - frame.size();
    }
};

// Reads what the connection holds now; true once it is done with: answered, refused,
// or closed by its peer before a whole frame.
bool ReadHandOver(OpenConnection& connection, const CZnInstanceSocket::Handler& handler) {
    for (;;) {
        uint8_t chunk[4096];
        // Asking for no more than is missing makes the first reads stop exactly at the 4 length
        // bytes. The count is never 0 here, since an empty message is refused and a full one is
        // answered below; a read of 0 bytes would look like a closed peer.
        const ssize_t got = recv(connection.fd, chunk, std::min(sizeof chunk, connection.Missing()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (got <= 0)
            return true;
        connection.frame.insert(connection.frame.end(), chunk, chunk + got);
        // Reached once per connection, before any message byte is read, so an announced size over
        // the limit never makes the frame grow. At this point Missing is the announced size
        // itself.
        if (connection.frame.size() == 4) {
            const size_t size = connection.Missing();
            if (size == 0 || size > kMaxHandOverBytes) {
                WriteAnswer(connection.fd, kHandOverRefused, connection.deadline);
                return true;
            }
        }
        if (connection.frame.size() > 4 && connection.Missing() == 0) {
            CZnParamMessage handOver;
            // The handler runs on the listening thread, so the other connections wait until it
            // returns. If it outlasts the deadline, the answer still goes out when the socket can
            // take it at once.
            const int32_t answer = DecodeHandOver(connection.frame.data() + 4, connection.frame.size() - 4, handOver)
                                       ? handler(handOver)
                                       : kHandOverRefused;
            WriteAnswer(connection.fd, answer, connection.deadline);
            return true;
        }
    }
}

// A new connection of the same user, to be read; others are closed unread.
bool IsOwnUser(int connection) {
    // The kernel recorded these credentials when the peer connected; they are not taken from
    // anything the peer sends.
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == geteuid();
}
} // namespace

std::string InstanceSocketFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && IsPrivateFolderOfUser(runtime))
        return runtime;
    const std::string folder = "/tmp/velmora-" + std::to_string(geteuid());
    // A folder that exists already is no failure here, as an earlier start may have made it; the
    // check below decides whether it can be used.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolderOfUser(folder) ? folder : std::string();
}

std::string InstanceSocketPath(const std::string& dataFolder) {
    const std::string folder = InstanceSocketFolder();
    if (folder.empty())
        return {};
    std::string bare = dataFolder;
    // "/data" and "/data/" must give the same socket. The size test keeps "/" itself from becoming
    // empty.
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    char name[40];
    // The name takes 9 + 16 + 5 = 30 characters whatever the folder's length, so only the socket
    // folder decides whether the address fits.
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
        // Without O_CLOEXEC a program started from this copy could inherit the descriptor and keep
        // the lock alive after this copy ends.
        m_lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0) {
            m_failure = "cannot open " + lockPath + ": " + std::strerror(errno);
            return Claim::kFailed;
        }
        if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            // Kept before close, which may change errno.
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
        // Compares the locked file with the one the name leads to now, by inode and device. A name
        // that is gone makes stat fail, which also goes round again.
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
    // Only a socket is removed; another kind of file at this path stays and makes the bind fail.
    if (lstat(socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        unlink(socketPath.c_str());
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The mode is narrowed between bind and listen, so no connection is accepted before it is set.
    // A client that comes in between gets ECONNREFUSED, which SendToRunning tries again.
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(socketPath.c_str(), 0600) != 0 || listen(m_listenFd, kListenBacklog) != 0) {
        // The text is made before Close, whose calls may change errno.
        m_failure = "cannot listen on " + socketPath + ": " + std::strerror(errno);
        Close();
        return Claim::kFailed;
    }
    m_path = socketPath;
    return Claim::kOwned;
}

bool CZnInstanceSocket::StartListening(Handler handler) {
    // Refuses a call without a socket from Acquire, and a second one while the thread exists.
    if (m_listenFd < 0 || m_thread.joinable())
        return false;
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0)
        return false;
    // The handler and the stop descriptor are set before the thread starts, so ListenLoop reads
    // them without a lock.
    m_handler = std::move(handler);
    m_thread = std::thread([this] { ListenLoop(); });
    return true;
}

void CZnInstanceSocket::ListenLoop() {
    std::vector<OpenConnection> open;
    std::vector<pollfd> fds;
    for (;;) {
        // Slot 0 is the listening socket, slot 1 the stop descriptor, and slot 2 + i belongs to
        // open[i]. That pairing holds only while `open` is unchanged, so entries are removed after
        // the loop over them and new ones added after that.
        fds.assign({{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}});
        Clock::time_point first = Clock::time_point::max();
        for (const OpenConnection& connection : open) {
            fds.push_back({connection.fd, POLLIN, 0});
            first = std::min(first, connection.deadline);
        }
        // One millisecond past the first deadline, so that it has passed on waking.
        const int timeout = open.empty() ? -1 : RemainingMs(first) + 1;
        if (poll(fds.data(), nfds_t(fds.size()), timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Stopping comes before everything else: connections still being read are closed below
        // without an answer.
        if (fds[1].revents)
            break;
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < open.size(); ++i) {
            OpenConnection& connection = open[i];
            // Reading comes before the deadline test, so a frame that is complete on the last
            // wake-up is still handled. Any event counts, as a hang-up or an error also shows
            // itself in recv.
            const bool done = (fds[2 + i].revents != 0 && ReadHandOver(connection, m_handler)) ||
                              now >= connection.deadline;
            if (done) {
                close(connection.fd);
                connection.fd = -1;
            }
        }
        std::erase_if(open, [](const OpenConnection& connection) { return connection.fd < 0; });
        if (!(fds[0].revents & POLLIN))
            continue;
        // Takes the whole queue; the listening socket does not block, so an empty queue ends the
        // loop with an error.
        for (;;) {
            const int connection = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0)
                break;
            if (!IsOwnUser(connection)) {
                close(connection);
                continue;
            }
            if (open.size() >= kMaxOpenConnections) {
                // New connections go to the back with the same time limit, so the front one is the
                // oldest.
                close(open.front().fd);
                open.erase(open.begin());
            }
            open.push_back({connection, Clock::now() + std::chrono::milliseconds(kServeTimeoutMs), {}});
        }
    }
    for (const OpenConnection& connection : open)
        close(connection.fd);
}

void CZnInstanceSocket::Close() {
    // The thread must end before its descriptors are closed. The handler must not call this, since
    // a thread cannot join itself.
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
        // Done while the lock is still held, so it cannot remove the socket of a next owner.
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    m_listenFd = -1;
    m_path.clear();
    if (m_lockFd >= 0) {
        // The name goes before the lock is freed; the other way round, this could delete a lock
        // file that a new copy has just taken.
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
    // One deadline covers the tries to connect, the sending and the answer.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The running copy may hold the lock a moment before its socket listens.
    for (;;) {
        // Never blocks in the connect: a running copy whose queue is full is asked again.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return kHandOverRefused;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            uint8_t answer[4];
            std::vector<uint8_t> bytes = frame;
            const bool done = Transfer(fd, bytes.data(), bytes.size(), false, deadline) &&
                              Transfer(fd, answer, sizeof answer, true, deadline);
            close(fd);
            // Not sent again after a connect, because the running copy may already have acted on
            // the message.
            if (!done)
                return kHandOverRefused;
            return int32_t(uint32_t(answer[0]) | uint32_t(answer[1]) << 8 | uint32_t(answer[2]) << 16 |
                           uint32_t(answer[3]) << 24);
        }
        const int error = errno;
        close(fd);
        // These three errors can pass: no socket file yet, a socket that does not listen yet, and
        // a full queue. Other errors end the attempt at once.
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) || RemainingMs(deadline) == 0)
            return kHandOverRefused;
        // A poll on nothing is a 20 ms pause. With a timeout of 50 ms the tries come at about 0,
        // 20, 40 and 60 ms, and the last one finds no time left.
        pollfd none{-1, 0, 0};
        poll(&none, 0, 20);
    }
}
