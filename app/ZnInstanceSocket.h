#pragma once
// One running copy per data folder (the default data folder is per user): the
// copy that holds the lock file owns the Unix socket beside it, in a folder only
// the user can enter, and takes hand-overs on it from later starts of the same
// user. A crashed copy releases the lock with its process, so its stale socket
// is replaced by the next start.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class CZnParamMessage;

// The folder for the socket: $XDG_RUNTIME_DIR when it is a folder of this user,
// else /tmp/velmora-<uid> (made with mode 0700, refused when someone else owns it
// or others may enter it). Empty when there is no safe folder.
std::string InstanceSocketFolder();
// The socket of a data folder: "velmora-<hash of the folder>.sock" in the socket
// folder, short enough for a socket address. Empty without a safe folder.
std::string InstanceSocketPath(const std::string& dataFolder);

class CZnInstanceSocket {
public:
    enum class Claim {
        kOwned,    // this copy is the one: it listens on the socket
        kRunning,  // another copy holds the lock
        kFailed,   // no socket (no safe folder, or the socket could not be made)
    };
    using Handler = std::function<int32_t(const CZnParamMessage& handOver)>;

    CZnInstanceSocket() = default;
    ~CZnInstanceSocket();
    CZnInstanceSocket(const CZnInstanceSocket&) = delete;
    CZnInstanceSocket& operator=(const CZnInstanceSocket&) = delete;

    Claim Acquire(const std::string& socketPath);
    const std::string& GetFailure() const { return m_failure; }

    // Takes hand-overs on a thread of its own: the connections of the same user are
    // read side by side, each with a time limit of its own (so idle connections
    // hold up no hand-over), decoded as untrusted bytes and given to the handler,
    // whose result is the answer. Connections of other users are closed unread.
    bool StartListening(Handler handler);
    // Ends the listening thread, closes and removes the socket and frees the lock.
    void Close();

    // A later start: hands the message to the running copy and returns its
    // answer, or kHandOverRefused when it cannot be reached or does not answer
    // within timeoutMs (a connect never blocks past it).
    static int32_t SendToRunning(const std::string& socketPath, const CZnParamMessage& handOver, int timeoutMs);

private:
    void ListenLoop();

    std::string m_path;
    std::string m_lockPath;
    std::string m_failure;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_stopFd = -1;
    Handler m_handler;
    std::thread m_thread;
};
