/*
 * Runs asynchronous socket operations on an Asio io_context and hands each finished one to a
 * waiting worker as a completion. RunOne stores a handler in thread-local slots and runs the
 * io_context; the operation's Asio handler then builds a completion from its target and the
 * result, and Deliver passes it to the stored handler on that same thread. A post carries its
 * target by value, so its completion can arrive after the socket object is gone. Addresses are
 * translated between the Windows byte layout and Asio endpoints on the way in and out. Sockets
 * must be closed before the port is drained or destroyed.
 */
#include "net/ZnCompletionPort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "core/ZnSockAddrUtils.h"

namespace {

using asio::ip::tcp;
using asio::ip::udp;

// Counts down by one for each accept turned into a failure; shared by the listeners of the whole
// process, not kept per socket.
std::atomic<int32_t> g_injectedAcceptFailures{0};
std::atomic<int32_t> g_injectedAcceptError{0};

// True when a test asked for this accept to fail.
bool TakeInjectedAcceptFailure() {
    // A failed exchange reloads `left`, so the loop checks the fresh count before trying again.
    // With a count of 1 and two workers here at once, one swaps 1 for 0 and returns true; the
    // other reloads 0 and returns false, so the count never drops below zero.
    int32_t left = g_injectedAcceptFailures.load();
    while (left > 0)
        if (g_injectedAcceptFailures.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

// Who takes the completion the calling worker is waiting for, while it waits.
thread_local ZnCompletionPort::Handler t_handler = nullptr;
thread_local void* t_context = nullptr;
// Set once the current RunOne has passed on a completion; it ends that call's loop and lets no
// second completion reach the handler.
thread_local bool t_filled = false;

// Runs inside an Asio handler, on the thread that called RunOne or Drain. During a Drain no
// handler is set, which is how that thread discards completions.
void Deliver(ZnIoCompletion&& completion) {
    if (t_handler && !t_filled) {
        // Set before the call, so RunOne counts the completion as delivered whatever the handler
        // does with it.
        t_filled = true;
        // The local copy takes over any accepted socket and closes it on leaving this block,
        // unless the handler took the socket or moved the completion away.
        ZnIoCompletion taken = std::move(completion);
        t_handler(t_context, taken);
    }
    // Otherwise the port is being drained: the completion goes, with any socket it holds.
}

int32_t ErrorOf(const asio::error_code& ec) { return ec ? ec.value() : 0; }

// Windows-layout socket address to an address and port; false for other families
// and short arrays.
bool ToAddress(std::span<const uint8_t> bytes, asio::ip::address& address, uint16_t& port) {
    const uint16_t family = GetSockAddrFamily(bytes);
    if (bytes.size() < 4)
        return false;
    // The port is stored high byte first: bytes 0x1F 0x90 give 31 * 256 + 144 = 8080.
    port = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    if (family == kSockAddrFamilyIpv4 && bytes.size() >= kSockAddrIpv4Size) {
        asio::ip::address_v4::bytes_type raw;
        std::memcpy(raw.data(), bytes.data() + 4, 4);
        address = asio::ip::address_v4(raw);
        return true;
    }
    // The IPv6 layout has the port at 2, flow information at 4, the address at 8 and the scope at
    // 24. The flow information is not carried over.
    if (family == kSockAddrFamilyIpv6 && bytes.size() >= kSockAddrIpv6Size) {
        asio::ip::address_v6::bytes_type raw;
        std::memcpy(raw.data(), bytes.data() + 8, 16);
        // The scope id is stored low byte first, unlike the port: bytes 3, 0, 0, 0 give scope 3.
        // Link-local addresses need it to name their interface.
        const uint32_t scope = uint32_t(bytes[24]) | uint32_t(bytes[25]) << 8 | uint32_t(bytes[26]) << 16 |
                               uint32_t(bytes[27]) << 24;
        address = asio::ip::address_v6(raw, scope);
        return true;
    }
    return false;
}

// The reverse of ToAddress. `out` must have room for kSockAddrIpv6Size bytes, because the address
// alone decides which layout is written; `length` receives the size used.
void FromAddress(const asio::ip::address& address, uint16_t port, uint8_t* out, int32_t& length) {
    if (address.is_v4()) {
        std::memset(out, 0, kSockAddrIpv4Size);
        // The family is a 16-bit field stored low byte first; the memset above has already zeroed
        // its high byte.
        out[0] = kSockAddrFamilyIpv4;
        const auto raw = address.to_v4().to_bytes();
        std::memcpy(out + 4, raw.data(), 4);
        length = kSockAddrIpv4Size;
    } else {
        std::memset(out, 0, kSockAddrIpv6Size);
        out[0] = kSockAddrFamilyIpv6;
        const auto v6 = address.to_v6();
        const auto raw = v6.to_bytes();
        std::memcpy(out + 8, raw.data(), 16);
        const uint32_t scope = static_cast<uint32_t>(v6.scope_id());
        for (int i = 0; i < 4; ++i)
            out[24 + i] = static_cast<uint8_t>(scope >> (8 * i));
        length = kSockAddrIpv6Size;
    }
    // Both layouts keep the port at the same place, high byte first: 8080 is written as 0x1F 0x90.
    out[2] = static_cast<uint8_t>(port >> 8);
    out[3] = static_cast<uint8_t>(port);
}

void FromAddress(const asio::ip::address& address, uint16_t port, std::vector<uint8_t>& out) {
    // Sized for the longer layout; only the `length` bytes really written are copied to the
    // vector, replacing its former content.
    uint8_t bytes[kSockAddrIpv6Size];
    int32_t length = 0;
    FromAddress(address, port, bytes, length);
    out.assign(bytes, bytes + length);
}

// Completion handler of a stream read or write. It is marked a continuation, so when
// a worker re-posts it from inside a completion and the data is already there, Asio
// keeps the finished operation on that worker instead of waking another thread.
struct StreamHandler {
    ZnIoTarget target;
    void operator()(const asio::error_code& ec, size_t n) const;
    friend bool asio_handler_is_continuation(StreamHandler*) { return true; }
};

// Turns an Asio result into a completion. The peer's orderly end of stream counts as a success
// with 0 bytes, the way a completion port reports it, yet `error` still holds Asio's end-of-stream
// value. So test `success` first and read `error` only when it is false.
ZnIoCompletion MakeCompletion(const ZnIoTarget& target, const asio::error_code& ec, size_t bytes) {
    ZnIoCompletion completion;
    completion.target = target;
    completion.success = !ec || ec == asio::error::eof;
    completion.error = ErrorOf(ec);
    completion.bytes = ec == asio::error::eof ? 0 : static_cast<uint32_t>(bytes);
    return completion;
}

void StreamHandler::operator()(const asio::error_code& ec, size_t n) const {
    Deliver(MakeCompletion(target, ec, n));
}

} // namespace

// --- completions ---

ZnIoCompletion::~ZnIoCompletion() {
    if (acceptedSocket >= 0)
        ::close(acceptedSocket);
}

// The members get their default initializers before the body runs, so acceptedSocket is -1 here
// and the assignment finds nothing to close.
ZnIoCompletion::ZnIoCompletion(ZnIoCompletion&& other) noexcept { *this = std::move(other); }

ZnIoCompletion& ZnIoCompletion::operator=(ZnIoCompletion&& other) noexcept {
    if (this == &other)
        return *this;
    // The socket this completion still held would leak once its number is overwritten.
    if (acceptedSocket >= 0)
        ::close(acceptedSocket);
    target = other.target;
    success = other.success;
    error = other.error;
    bytes = other.bytes;
    // Leaves -1 in the source, so exactly one of the two completions closes the socket.
    acceptedSocket = std::exchange(other.acceptedSocket, -1);
    acceptedFamily = other.acceptedFamily;
    std::memcpy(sourceAddress, other.sourceAddress, sizeof(sourceAddress));
    sourceAddressLength = other.sourceAddressLength;
    return *this;
}

// Hands the socket over once; a second call returns -1, and the destructor then has nothing to
// close.
int ZnIoCompletion::TakeAcceptedSocket() { return std::exchange(acceptedSocket, -1); }

// --- port ---

struct ZnCompletionPort::Impl {
    // Told that one thread runs it, Asio keeps the completions that a worker's
    // poll of the sockets found on that worker, one per run, instead of waking
    // another worker for each; the other workers still take what other threads
    // post. Every worker still runs the port, under Asio's locks.
    asio::io_context io{1};
    // Keeps run_one waiting while no operation is outstanding. Without it an idle port would count
    // as out of work, and run_one would return 0, which RunOne reports as a shutdown.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
};

ZnCompletionPort::ZnCompletionPort() : m_impl(std::make_unique<Impl>()) {}

ZnCompletionPort::~ZnCompletionPort() { Drain(); }

bool ZnCompletionPort::RunOne(Handler handle, void* context) {
    // Clears the slots on every way out, including an exception from the handler, so a later Drain
    // on this thread cannot call a stale handler with a dead context.
    struct Reset {
        ~Reset() {
            t_handler = nullptr;
            t_context = nullptr;
        }
    } reset;
    t_handler = handle;
    t_context = context;
    t_filled = false;
    // run_one executes one Asio handler and returns 0 only when the io_context is stopped or has
    // no work left. A handler that delivered nothing does not end the wait.
    while (!t_filled) {
        if (m_impl->io.run_one() == 0)
            break;
    }
    return t_filled;
}

bool ZnCompletionPort::GetQueuedCompletionStatus(ZnIoCompletion& out) {
    // A lambda without captures converts to the plain function pointer that RunOne takes, so `out`
    // travels as the context. The move closes a socket `out` still held from an earlier
    // completion; on false, `out` is left as it was.
    return RunOne([](void* context, ZnIoCompletion& completion) {
        *static_cast<ZnIoCompletion*>(context) = std::move(completion);
    }, &out);
}

void ZnCompletionPort::PostEmptyCompletion() {
    // The default completion has key 0 and `success` false. post never runs the function inside
    // this call, so it also works from within a handler.
    asio::post(m_impl->io, [] { Deliver(ZnIoCompletion()); });
}

void ZnCompletionPort::EndWorkers(size_t workers) {
    for (size_t i = 0; i < workers; ++i)
        PostEmptyCompletion();
    m_impl->io.stop();
}

void ZnCompletionPort::Drain() {
    // Drops the guard, so that the io_context may run out of work. A second call, such as the
    // destructor's after an explicit Drain, finds it already gone.
    m_impl->work.reset();
    // Completions of cancelled operations are queued by now; run them to nothing.
    m_impl->io.restart();
    // poll runs what is ready without waiting and returns how many handlers ran. It would return 0
    // at once on a stopped io_context, hence the restart above. The loop also catches handlers
    // queued by those just run.
    while (m_impl->io.poll() != 0) {
    }
    // Any RunOne called from here on returns false instead of waiting.
    m_impl->io.stop();
}

// --- sockets ---

struct ZnPortSocket::Impl {
    // At most one of the three is set, chosen by Open or Assign. An Impl reaches
    // ZnPortSocket::m_impl only after its socket was opened or assigned, so a non-null m_impl
    // means an open socket.
    std::optional<tcp::acceptor> acceptor;
    std::optional<tcp::socket> stream;
    std::optional<udp::socket> datagram;

    int Handle() {
        if (acceptor)
            return acceptor->native_handle();
        if (stream)
            return stream->native_handle();
        if (datagram)
            return datagram->native_handle();
        return -1;
    }
};

ZnPortSocket::ZnPortSocket() = default;

ZnPortSocket::~ZnPortSocket() { Close(true); }

bool ZnPortSocket::Open(ZnCompletionPort& port, int32_t family, Kind kind) {
    // The former socket goes first, so a failed Open leaves this object closed, not on its old
    // socket.
    Close(true);
    if (family != kSockAddrFamilyIpv4 && family != kSockAddrFamilyIpv6) {
        m_lastError = EAFNOSUPPORT;
        return false;
    }
    // Built aside and installed only on success; on an error return its destructor closes whatever
    // was opened.
    auto impl = std::make_unique<Impl>();
    asio::io_context& io = port.GetImpl().io;
    const bool v6 = family == kSockAddrFamilyIpv6;
    asio::error_code ec;
    switch (kind) {
    case KIND_TCP_LISTEN:
        impl->acceptor.emplace(io);
        impl->acceptor->open(v6 ? tcp::v6() : tcp::v4(), ec);
        break;
    case KIND_TCP_STREAM:
        impl->stream.emplace(io);
        impl->stream->open(v6 ? tcp::v6() : tcp::v4(), ec);
        break;
    case KIND_UDP:
        impl->datagram.emplace(io);
        impl->datagram->open(v6 ? udp::v6() : udp::v4(), ec);
        break;
    default: ec = asio::error::invalid_argument; break;
    }
    if (ec) {
        m_lastError = ErrorOf(ec);
        return false;
    }
    m_impl = std::move(impl);
    m_kind = kind;
    m_family = family;
    return true;
}

// Owns `socket` from the call on, whether it succeeds or not: on failure the descriptor is closed
// here, so the caller must not close it again. A family other than IPv6 is taken as IPv4.
bool ZnPortSocket::Assign(ZnCompletionPort& port, int32_t family, int socket) {
    Close(true);
    auto impl = std::make_unique<Impl>();
    impl->stream.emplace(port.GetImpl().io);
    asio::error_code ec;
    impl->stream->assign(family == kSockAddrFamilyIpv6 ? tcp::v6() : tcp::v4(), socket, ec);
    if (ec) {
        m_lastError = ErrorOf(ec);
        ::close(socket);
        return false;
    }
    m_impl = std::move(impl);
    m_kind = KIND_TCP_STREAM;
    m_family = family;
    return true;
}

bool ZnPortSocket::IsOpen() const { return m_impl != nullptr; }

int ZnPortSocket::GetHandle() const { return m_impl ? m_impl->Handle() : -1; }

namespace {

// Runs `fn(error_code&)` on whichever socket object the impl holds.
template <class Fn>
bool OnAny(ZnPortSocket::Impl* impl, int32_t& lastError, Fn&& fn) {
    // Without a socket this reports EBADF. `lastError` is written only on failure, so after a
    // success it may still hold an older error.
    if (!impl) {
        lastError = EBADF;
        return false;
    }
    asio::error_code ec;
    if (impl->acceptor)
        fn(*impl->acceptor, ec);
    else if (impl->stream)
        fn(*impl->stream, ec);
    else if (impl->datagram)
        fn(*impl->datagram, ec);
    if (ec)
        lastError = ErrorOf(ec);
    return !ec;
}

} // namespace

bool ZnPortSocket::SetReuseAddress(bool on) {
    return OnAny(m_impl.get(), m_lastError,
                 [&](auto& s, asio::error_code& ec) { s.set_option(asio::socket_base::reuse_address(on), ec); });
}

bool ZnPortSocket::SetV6Only(bool on) {
    return OnAny(m_impl.get(), m_lastError,
                 [&](auto& s, asio::error_code& ec) { s.set_option(asio::ip::v6_only(on), ec); });
}

bool ZnPortSocket::SetBufferSizes(int32_t bytes, int32_t* receiveSize, int32_t* sendSize) {
    return OnAny(m_impl.get(), m_lastError, [&](auto& s, asio::error_code& ec) {
        // Each step runs only if those before it succeeded, and the results are stored only after
        // all four. Either pointer may be null. If the send size is refused, the new receive size
        // stays in force.
        s.set_option(asio::socket_base::receive_buffer_size(bytes), ec);
        if (!ec)
            s.set_option(asio::socket_base::send_buffer_size(bytes), ec);
        asio::socket_base::receive_buffer_size receive;
        asio::socket_base::send_buffer_size send;
        if (!ec)
            s.get_option(receive, ec);
        if (!ec)
            s.get_option(send, ec);
        if (!ec && receiveSize)
            *receiveSize = receive.value();
        if (!ec && sendSize)
            *sendSize = send.value();
    });
}

bool ZnPortSocket::SetNoDelay(bool on) {
    if (!m_impl || !m_impl->stream)
        return false;
    asio::error_code ec;
    m_impl->stream->set_option(tcp::no_delay(on), ec);
    m_lastError = ErrorOf(ec);
    return !ec;
}

bool ZnPortSocket::Bind(std::span<const uint8_t> address) {
    asio::ip::address ip;
    uint16_t port = 0;
    if (!ToAddress(address, ip, port)) {
        m_lastError = EAFNOSUPPORT;
        return false;
    }
    return OnAny(m_impl.get(), m_lastError, [&](auto& s, asio::error_code& ec) {
        using Endpoint = typename std::decay_t<decltype(s)>::endpoint_type;
        // The endpoint type follows the socket, TCP or UDP, which lets one lambda serve all three
        // kinds. With port 0 the system picks a port, which GetLocalPort then tells.
        s.bind(Endpoint(ip, port), ec);
    });
}

bool ZnPortSocket::BindForConnect(std::span<const uint8_t> address) {
    asio::ip::address ip;
    uint16_t port = 0;
    if (!m_impl || !m_impl->stream || !ToAddress(address, ip, port)) {
        // EBADF means there is no socket at all; EAFNOSUPPORT covers an address that cannot be
        // read as well as a socket of another kind. PostConnect, PostSendTo and SendToNow choose
        // the same way.
        m_lastError = m_impl ? EAFNOSUPPORT : EBADF;
        return false;
    }
    asio::error_code ec;
    // A system without the option takes a port at the bind instead; nothing else changes.
    m_impl->stream->set_option(asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>(true), ec);
    ec.clear();
    m_impl->stream->bind(tcp::endpoint(ip, 0), ec);
    m_lastError = ErrorOf(ec);
    return !ec;
}

bool ZnPortSocket::Listen(int32_t backlog) {
    if (!m_impl || !m_impl->acceptor) {
        m_lastError = EBADF;
        return false;
    }
    asio::error_code ec;
    m_impl->acceptor->listen(backlog, ec);
    m_lastError = ErrorOf(ec);
    return !ec;
}

bool ZnPortSocket::GetLocalAddress(std::vector<uint8_t>& out) const {
    // A const method cannot write m_lastError, so the error goes to a local and only the false
    // result tells of it. `out` is unchanged on failure.
    int32_t error = 0;
    return OnAny(m_impl.get(), error, [&](auto& s, asio::error_code& ec) {
        const auto endpoint = s.local_endpoint(ec);
        if (!ec)
            FromAddress(endpoint.address(), endpoint.port(), out);
    });
}

bool ZnPortSocket::GetRemoteAddress(std::vector<uint8_t>& out) const {
    if (!m_impl || !m_impl->stream)
        return false;
    asio::error_code ec;
    const auto endpoint = m_impl->stream->remote_endpoint(ec);
    if (ec)
        return false;
    FromAddress(endpoint.address(), endpoint.port(), out);
    return true;
}

uint16_t ZnPortSocket::GetLocalPort() const {
    std::vector<uint8_t> address;
    // 0 stands for no socket or a failed query.
    return GetLocalAddress(address) ? GetSockAddrBufferPort(address) : 0;
}

bool ZnPortSocket::PostAccept(const ZnIoTarget& target) {
    if (!m_impl || !m_impl->acceptor) {
        m_lastError = EBADF;
        return false;
    }
    // Copied for the handler, which must not touch `this`: the listener may be closed or destroyed
    // before the handler runs.
    const int32_t family = m_family;
    m_impl->acceptor->async_accept([target, family](const asio::error_code& ec, tcp::socket peer) {
        ZnIoCompletion completion = MakeCompletion(target, ec, 0);
        // Only accepts that really succeeded use up an injected failure. `peer` is not released on
        // this path, so its destructor closes the connection.
        if (!ec && TakeInjectedAcceptFailure()) {
            completion.success = false;
            completion.error = g_injectedAcceptError.load();
        } else if (!ec) {
            // Detaches the descriptor from Asio, leaving the completion as its owner. The worker
            // can then Assign it to another ZnPortSocket.
            completion.acceptedSocket = peer.release();
            completion.acceptedFamily = family;
        }
        Deliver(std::move(completion));
    });
    return true;
}

bool ZnPortSocket::PostConnect(const ZnIoTarget& target, std::span<const uint8_t> address) {
    asio::ip::address ip;
    uint16_t port = 0;
    if (!m_impl || !m_impl->stream || !ToAddress(address, ip, port)) {
        m_lastError = m_impl ? EAFNOSUPPORT : EBADF;
        return false;
    }
    m_impl->stream->async_connect(tcp::endpoint(ip, port), [target](const asio::error_code& ec) {
        Deliver(MakeCompletion(target, ec, 0));
    });
    return true;
}

bool ZnPortSocket::PostRead(const ZnIoTarget& target, uint8_t* data, size_t size) {
    if (!m_impl || !m_impl->stream) {
        m_lastError = EBADF;
        return false;
    }
    // Completes as soon as some data is there, so `bytes` may be below `size`. The buffer must
    // stay valid until the completion or Close. Asio does not call the handler from inside this
    // call, even with data waiting, so the completion always goes through the port.
    m_impl->stream->async_read_some(asio::buffer(data, size), StreamHandler{target});
    return true;
}

bool ZnPortSocket::PostWrite(const ZnIoTarget& target, const uint8_t* data, size_t size) {
    if (!m_impl || !m_impl->stream) {
        m_lastError = EBADF;
        return false;
    }
    // May finish with only part of the data sent; the caller posts the rest, starting from the
    // completion's `bytes`.
    m_impl->stream->async_write_some(asio::buffer(data, size), StreamHandler{target});
    return true;
}

bool ZnPortSocket::PostWrite(const ZnIoTarget& target, std::span<const std::span<const uint8_t>> pieces) {
    if (!m_impl || !m_impl->stream) {
        m_lastError = EBADF;
        return false;
    }
    // Places left over stay empty: they add nothing to the write.
    std::array<asio::const_buffer, kMaxWritePieces> buffers{};
    for (size_t i = 0; i < pieces.size() && i < buffers.size(); ++i)
        buffers[i] = asio::buffer(pieces[i].data(), pieces[i].size());
    // Asio keeps its own copy of the buffer array, so the local one may go out of scope; the
    // memory the pieces point to must stay until the completion or Close.
    m_impl->stream->async_write_some(buffers, StreamHandler{target});
    return true;
}

// `written` can end inside a piece: with pieces of 100 and 50 bytes and 120 taken, the caller goes
// on 20 bytes into the second. Pieces beyond kMaxWritePieces are not tried, so `written` may fall
// short of the total even when the socket had room.
bool ZnPortSocket::WriteNow(std::span<const std::span<const uint8_t>> pieces, size_t& written) {
    written = 0;
    if (!m_impl || !m_impl->stream) {
        m_lastError = EBADF;
        return false;
    }
    std::array<iovec, kMaxWritePieces> vectors{};
    size_t count = 0;
    // iovec has no const form; sendmsg only reads through the pointer.
    for (; count < pieces.size() && count < vectors.size(); ++count)
        vectors[count] = {const_cast<uint8_t*>(pieces[count].data()), pieces[count].size()};
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    for (;;) {
        // MSG_DONTWAIT keeps this one call from blocking whatever the socket's mode, and
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // could end the process.
        const ssize_t sent = ::sendmsg(m_impl->stream->native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            written = size_t(sent);
            return true;
        }
        if (errno == EINTR)
            continue;
        // A full buffer is no failure: true with `written` still 0 tells the caller to try later
        // or post the write.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        m_lastError = errno;
        return false;
    }
}

bool ZnPortSocket::PostReceiveFrom(const ZnIoTarget& target, uint8_t* data, size_t size) {
    if (!m_impl || !m_impl->datagram) {
        m_lastError = EBADF;
        return false;
    }
    // Asio fills in the sender's address when the datagram arrives, long after this call returned.
    // The handler's share of the pointer keeps the endpoint alive until then. On an error
    // sourceAddressLength stays 0.
    auto source = std::make_shared<udp::endpoint>();
    m_impl->datagram->async_receive_from(
        asio::buffer(data, size), *source, [target, source](const asio::error_code& ec, size_t n) {
            ZnIoCompletion completion = MakeCompletion(target, ec, n);
            if (!ec)
                FromAddress(source->address(), source->port(), completion.sourceAddress,
                            completion.sourceAddressLength);
            Deliver(std::move(completion));
        });
    return true;
}

bool ZnPortSocket::PostSendTo(const ZnIoTarget& target, const uint8_t* data, size_t size,
                              std::span<const uint8_t> address) {
    asio::ip::address ip;
    uint16_t port = 0;
    if (!m_impl || !m_impl->datagram || !ToAddress(address, ip, port)) {
        m_lastError = m_impl ? EAFNOSUPPORT : EBADF;
        return false;
    }
    // The destination is copied into the operation, so `address` may go at once; `data` must stay
    // until the completion or Close.
    m_impl->datagram->async_send_to(asio::buffer(data, size), udp::endpoint(ip, port),
                                    [target](const asio::error_code& ec, size_t n) {
                                        Deliver(MakeCompletion(target, ec, n));
                                    });
    return true;
}

bool ZnPortSocket::SendToNow(const uint8_t* data, size_t size, std::span<const uint8_t> address) {
    asio::ip::address ip;
    uint16_t port = 0;
    if (!m_impl || !m_impl->datagram || !ToAddress(address, ip, port)) {
        m_lastError = m_impl ? EAFNOSUPPORT : EBADF;
        return false;
    }
    const udp::endpoint destination(ip, port);
    for (;;) {
        const ssize_t sent = ::sendto(m_impl->datagram->native_handle(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                                      destination.data(), destination.size());
        if (sent >= 0)
            return true; // a datagram leaves whole or not at all
        // Only an interrupted call is repeated. A full buffer returns false with EAGAIN, unlike
        // WriteNow, which reports it as true with 0 bytes.
        if (errno != EINTR) {
            m_lastError = errno;
            return false;
        }
    }
}

void ZnPortSocket::InjectAcceptFailures(int32_t count, int32_t error) {
    // The error is stored before the count, so an accept that sees the new count also finds the
    // error belonging to it.
    g_injectedAcceptError.store(error);
    g_injectedAcceptFailures.store(count);
}

void ZnPortSocket::Close(bool graceful) {
    if (!m_impl)
        return;
    asio::error_code ec;
    // A linger time of zero makes the close drop unsent data and send a reset. It has to be set
    // before the close; if it fails, the socket is closed the ordinary way.
    if (m_impl->stream && !graceful)
        m_impl->stream->set_option(asio::socket_base::linger(true, 0), ec);
    // Closing cancels what is outstanding; the buffers are the system's no longer.
    OnAny(m_impl.get(), m_lastError, [&](auto& s, asio::error_code& closeError) { s.close(closeError); });
    // Done even when the close reported an error, so the object always ends up without a socket.
    // The cancelled operations still come through the port, from handlers that hold copies of
    // their targets.
    m_impl.reset();
    m_kind = KIND_NONE;
}
