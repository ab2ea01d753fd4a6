#pragma once
// The comm pool's completion port: a thin layer over Asio that gives the I/O
// workers what they would get from an I/O completion port. Every socket belongs
// to a port; each operation is started on a socket and completes later as one
// ZnIoCompletion that names its connection by object index (never by pointer),
// the record it was posted on and the record's post serial, so a completion for a
// connection or a post that no longer exists is recognised and dropped.
//
// Closing a socket cancels its operations: the system no longer touches their
// buffers once Close returns, and each completes later as aborted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Operation codes of the I/O records.
inline constexpr int32_t IO_OPERATION_TCP_ACCEPT = 1;
inline constexpr int32_t IO_OPERATION_TCP_CONNECT = 2;
inline constexpr int32_t IO_OPERATION_TCP_READ = 3;
inline constexpr int32_t IO_OPERATION_TCP_WRITE = 4;
inline constexpr int32_t IO_OPERATION_UDP_READ = 5;
inline constexpr int32_t IO_OPERATION_UDP_WRITE = 6;

// What an I/O record shares: its operation code, whether an operation posted on it
// is still with the system, and a serial that every post advances. Guarded by the
// lock of the connection that owns the record.
struct ZnIoRecord {
    int32_t operation = 0;
    int32_t pending = 0;
    uint32_t serial = 0;

    // Marks a new post of `op`; its completion must carry the returned serial.
    uint32_t Begin(int32_t op) {
        operation = op;
        pending = 1;
        return ++serial;
    }
    // The post failed or its socket was closed: the system holds nothing of it.
    void Clear() { pending = 0; }
    // True once for the completion of the post still outstanding.
    bool TakeCompletion(uint32_t completionSerial) {
        if (!pending || completionSerial != serial)
            return false;
        pending = 0;
        return true;
    }
};

// Where a completion goes: the connection's object index, the operation and the
// record (its index in the connection's array, 0 for single records).
struct ZnIoTarget {
    uint32_t key = 0;
    int32_t operation = 0;
    int32_t record = 0;
    uint32_t serial = 0;
};

// One dequeued completion. Key 0 is the empty completion that ends a worker.
class ZnIoCompletion {
public:
    ZnIoCompletion() = default;
    ~ZnIoCompletion();
    ZnIoCompletion(ZnIoCompletion&& other) noexcept;
    ZnIoCompletion& operator=(ZnIoCompletion&& other) noexcept;
    ZnIoCompletion(const ZnIoCompletion&) = delete;
    ZnIoCompletion& operator=(const ZnIoCompletion&) = delete;

    // The accepted socket of an accept completion; the caller owns it from then on
    // (-1 when there is none). One left in the completion is closed with it.
    int TakeAcceptedSocket();

    ZnIoTarget target;
    bool success = false;
    int32_t error = 0;             // errno value of a failure
    uint32_t bytes = 0;
    int acceptedSocket = -1;
    int32_t acceptedFamily = 0;    // 2 or 23
    uint8_t sourceAddress[28] = {}; // datagram source, Windows layout
    int32_t sourceAddressLength = 0;
};

class ZnCompletionPort {
public:
    ZnCompletionPort();
    ~ZnCompletionPort();
    ZnCompletionPort(const ZnCompletionPort&) = delete;
    ZnCompletionPort& operator=(const ZnCompletionPort&) = delete;

    // Waits for the next completion; false once the port is shut down.
    bool GetQueuedCompletionStatus(ZnIoCompletion& out);
    // Waits for the next completion and hands it to `handle` on the calling thread
    // right where it completes, so that what the handler starts next continues on
    // this thread; false once the port is shut down.
    using Handler = void (*)(void* context, ZnIoCompletion& completion);
    bool RunOne(Handler handle, void* context);
    // Queues one completion with key 0.
    void PostEmptyCompletion();
    // Ends the loops of `workers` workers: an empty completion for each, then the
    // port stops, so every RunOne returns false. A worker keeps the completions
    // it found itself and does not wake another for them, so without the stop a
    // worker could sleep on while the others take the empty completions and end.
    void EndWorkers(size_t workers);
    // Runs every completion still queued without delivering it (their accepted
    // sockets are closed) and ends the port; only after every socket was closed
    // and no worker waits on it any more.
    void Drain();

    struct Impl;
    Impl& GetImpl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// One socket of the port: TCP listener, TCP stream or UDP socket. Addresses are
// socket addresses in the Windows layout (family 2 or 23, port in network order).
// Not thread-safe: the owner's connection lock guards it.
class ZnPortSocket {
public:
    ZnPortSocket();
    ~ZnPortSocket();
    ZnPortSocket(const ZnPortSocket&) = delete;
    ZnPortSocket& operator=(const ZnPortSocket&) = delete;

    enum Kind : int32_t { KIND_NONE = 0, KIND_TCP_LISTEN, KIND_TCP_STREAM, KIND_UDP };

    // Opens a socket of the family (2 or 23) on the port; false with errno kept.
    bool Open(ZnCompletionPort& port, int32_t family, Kind kind);
    // Takes over an accepted socket.
    bool Assign(ZnCompletionPort& port, int32_t family, int socket);
    bool IsOpen() const;
    int GetHandle() const;
    Kind GetKind() const { return m_kind; }
    int32_t GetFamily() const { return m_family; }
    // The errno value of the last failed call.
    int32_t GetLastError() const { return m_lastError; }

    bool SetReuseAddress(bool on);
    bool SetV6Only(bool on);
    // SO_RCVBUF and SO_SNDBUF; the values the system granted are read back.
    bool SetBufferSizes(int32_t bytes, int32_t* receiveSize, int32_t* sendSize);
    bool SetNoDelay(bool on);
    bool Bind(std::span<const uint8_t> address);
    // Binds a TCP stream that will connect to the local address (its port part is
    // ignored). The port is chosen at the connect, from the ports free towards that
    // remote address, so that connections bound this way do not share out one
    // address's ports among all remote hosts.
    bool BindForConnect(std::span<const uint8_t> address);
    bool Listen(int32_t backlog);
    bool GetLocalAddress(std::vector<uint8_t>& out) const;
    bool GetRemoteAddress(std::vector<uint8_t>& out) const;
    uint16_t GetLocalPort() const;

    // Starts an operation; its completion reaches the port with `target`. False when
    // it could not start (nothing will complete).
    bool PostAccept(const ZnIoTarget& target);
    bool PostConnect(const ZnIoTarget& target, std::span<const uint8_t> address);
    bool PostRead(const ZnIoTarget& target, uint8_t* data, size_t size);
    bool PostWrite(const ZnIoTarget& target, const uint8_t* data, size_t size);
    // One write of several pieces in their order (at most kMaxWritePieces; any
    // further ones wait for a later write).
    static constexpr size_t kMaxWritePieces = 16;
    bool PostWrite(const ZnIoTarget& target, std::span<const std::span<const uint8_t>> pieces);
    // Writes what the socket takes at once, without waiting and without a
    // completion: `written` bytes of the pieces, in order (0 when the socket's
    // buffer is full). False on a failure of the connection, errno kept. Only while
    // no write is outstanding on the socket, or the bytes would leave out of order.
    bool WriteNow(std::span<const std::span<const uint8_t>> pieces, size_t& written);
    bool PostReceiveFrom(const ZnIoTarget& target, uint8_t* data, size_t size);
    bool PostSendTo(const ZnIoTarget& target, const uint8_t* data, size_t size, std::span<const uint8_t> address);
    // Sends the datagram at once, without waiting and without a completion. True
    // when it left; false when the socket's buffer was full or the send failed
    // (errno kept), and nothing was sent. Only while no send is outstanding on the
    // socket, or datagrams would leave out of order.
    bool SendToNow(const uint8_t* data, size_t size, std::span<const uint8_t> address);

    // Tests: the next `count` accepts that succeed complete as failures with `error`
    // instead, their sockets closed, as when the process runs out of descriptors.
    static void InjectAcceptFailures(int32_t count, int32_t error);

    // Closes the socket and cancels its operations; without `graceful` a TCP
    // connection is reset. Nothing happens without a socket.
    void Close(bool graceful);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    Kind m_kind = KIND_NONE;
    int32_t m_family = 0;
    int32_t m_lastError = 0;
};
