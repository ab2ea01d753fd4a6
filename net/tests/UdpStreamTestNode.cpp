/*
 * Runs UDP streams over one real IPv4 socket so that tests can connect, accept, send and close
 * without the full pool. A receiver thread passes each datagram to the protocol handler, which
 * calls back into the node, while timers run either on a second thread or by hand through
 * RunTimers. Stream events and timer passes move each entry from phase to phase, and tests wait on
 * those phases or on byte counts. The entries and the half-open table are guarded by m_lock, which
 * is not recursive, so the internal helpers expect it to be held already. Ended streams stay in
 * the map and can still be queried.
 */
#include "net/tests/UdpStreamTestNode.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <stdexcept>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnUdpStreamConnectRetry.h"
#include "platform/Clock.h"

namespace {

// The port sits at bytes 2 and 3 and the address at bytes 4 to 7, both already in network order,
// so they are copied unswapped. A buffer that is too short gives address and port zero.
sockaddr_in ToSockaddr(std::span<const uint8_t> address)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    if (address.size() >= kSockAddrIpv4Size) {
        std::memcpy(&out.sin_port, address.data() + 2, 2);
        std::memcpy(&out.sin_addr, address.data() + 4, 4);
    }
    return out;
}

std::vector<uint8_t> FromSockaddr(const sockaddr_in& address)
{
    // MakeIpv4SockAddr takes host order, so both values are swapped first.
    return MakeIpv4SockAddr(ntohl(address.sin_addr.s_addr), ntohs(address.sin_port));
}

} // namespace

UdpStreamTestNode::UdpStreamTestNode(const Options& options)
    : m_options(options), m_halfOpen(options.halfOpenLimit, options.halfOpenSourceLimit)
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(options.ipv4);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved at once, because inet_ntop and close may overwrite errno before the message is
        // built. The destructor does not run when a constructor throws, so the socket has to be
        // closed here.
        const int error = errno;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        const std::string call = m_fd < 0 ? "socket()" : "bind(" + std::string(text) + ":0)";
        if (m_fd >= 0)
            close(m_fd);
        throw std::runtime_error("UDP stream test node: " + call + ": " + std::strerror(error));
    }
    const int size = 4 << 20;
    // Asks for 4,194,304 bytes each way, to ride out bursts. The system may grant less, and the
    // result is not checked.
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    socklen_t length = sizeof(address);
    // The bind used port 0, so the port the system picked has to be read back for Address.
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, since the loops use m_fd immediately and a throw with a running thread member
    // would end the process.
    m_receiver = std::thread([this] { ReceiveLoop(); });
    if (options.timerThread)
        m_timers = std::thread([this] { TimerLoop(); });
}

UdpStreamTestNode::~UdpStreamTestNode()
{
    // The loops see the flag after at most a 20 ms poll or a 10 ms sleep, plus the work in hand.
    // The socket is closed only after both joins, as either thread may still send on it.
    m_stop = true;
    m_receiver.join();
    if (m_timers.joinable())
        m_timers.join();
    close(m_fd);
}

std::vector<uint8_t> UdpStreamTestNode::Address() const
{
    return MakeIpv4SockAddr(m_options.ipv4, m_port);
}

uint32_t UdpStreamTestNode::NextInitialSequence()
{
    // Zero means no fixed number was asked for. Otherwise two calls in the same tick differ by
    // 5600, and each later tick adds another 5600, wrapping at 32 bits.
    if (m_options.initialSequence != 0)
        return m_options.initialSequence;
    m_sequenceCounter += 5600;
    return platform::GetTickCount() * 5600u + m_sequenceCounter;
}

void UdpStreamTestNode::SetPhase(Entry& entry, Phase phase)
{
    entry.phase = phase;
    // Setting a phase also restarts its clock, which the limit on kAcceptPrepare is measured from.
    entry.phaseTime = platform::GetTickCount();
    m_changed.notify_all();
}

void UdpStreamTestNode::Deliver(Entry& entry)
{
    ZnIoBuffer& delivery = entry.stream->GetDelivery();
    // Outside kConnected the bytes stay in the stream's own buffer, which is how a held accept
    // keeps early data until CompleteAccepts.
    if (entry.phase != kConnected || delivery.IsEmpty())
        return;
    // Counted even when keepReceived is off, so WaitReceived works for large transfers whose bytes
    // are not stored.
    entry.receivedCount += delivery.GetUnreadCount();
    if (m_options.keepReceived)
        entry.received.insert(entry.received.end(), delivery.GetReadPointer(),
                              delivery.GetReadPointer() + delivery.GetUnreadCount());
    delivery.Clear();
    m_changed.notify_all();
}

uint32_t UdpStreamTestNode::Connect(const std::vector<uint8_t>& to, int32_t service)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const uint32_t id = m_nextId++;
    Entry& entry = m_streams[id];
    entry.active = true;
    // The address is captured by value because the stream calls this sender long after Connect has
    // returned.
    entry.stream = std::make_unique<ZnUdpStream>(
        id, to, [this, to](const CZnParamMessage& m) { return SendFromListener(m, to); });
    const uint32_t now = platform::GetTickCount();
    entry.connectStart = entry.lastRequest = now;
    entry.retryInterval = kUdpStreamFirstRetryMs;
    SetPhase(entry, kConnecting);
    entry.stream->Connect(NextInitialSequence(), service, now);
    return id;
}

bool UdpStreamTestNode::Send(uint32_t id, const std::vector<uint8_t>& bytes, bool delay)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_streams.find(id);
    if (found == m_streams.end() || found->second.phase != kConnected)
        return false;
    return found->second.stream->Queue(bytes, delay, platform::GetTickCount());
}

bool UdpStreamTestNode::Disconnect(uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_streams.find(id);
    if (found == m_streams.end() || found->second.phase != kConnected)
        return false;
    SetPhase(found->second, kClosing);
    // Runs a pass now instead of waiting for the timer: with everything acknowledged the
    // disconnect request goes out at once, otherwise a later pass sends it. The pass covers the
    // other streams too.
    CommandPass(platform::GetTickCount());
    return true;
}

void UdpStreamTestNode::CompleteAccepts()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& [id, entry] : m_streams) {
        if (entry.phase != kAcceptWait)
            continue;
        // The phase must change first, because Deliver ignores a stream that is not connected.
        SetPhase(entry, kConnected);
        // Bytes that arrived while the master made up its mind go out now.
        Deliver(entry);
    }
}

void UdpStreamTestNode::RunTimers()
{
    std::lock_guard<std::mutex> lock(m_lock);
    const uint32_t now = platform::GetTickCount();
    // Does one round for each stream regardless of the intervals TimerLoop keeps, so a test
    // without the timer thread decides when time-driven work happens.
    for (auto& [id, entry] : m_streams) {
        entry.stream->SendDelayedAck();
        entry.stream->TrySend(now);
        OnStreamOutcome(*entry.stream, entry.stream->OnRetransmitTimer(now));
    }
    CommandPass(now);
}

void UdpStreamTestNode::CommandPass(uint32_t now)
{
    // Only changes entries and never adds or removes any, so callers may run it from inside their
    // own loop over m_streams.
    for (auto& [id, entry] : m_streams) {
        ZnUdpStream& stream = *entry.stream;
        switch (entry.phase) {
        case kConnecting:
            if (stream.GetVirtualState() != VIRTUAL_SOCKET_STATE_SYN_SENT)
                break;
            switch (NextConnectRetryStep(entry.connectStart, entry.lastRequest, entry.retryInterval,
                                         m_options.connectTimeoutMs, now)) {
            case ZN_CONNECT_WAIT:
                break;
            case ZN_CONNECT_RESEND:
                stream.SendConnectRequest();
                break;
            case ZN_CONNECT_FAIL:
                stream.SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
                SetPhase(entry, kConnectFailed);
                break;
            }
            break;
        case kAcceptPrepare:
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 is 32 ms.
            if (now - entry.phaseTime >= kUdpStreamAcceptPrepareLimitMs) {
                // Frees the half-open slot, so abandoned handshakes do not use up the limits and a
                // new request from that peer starts afresh.
                m_halfOpen.Remove(id);
                stream.SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
                SetPhase(entry, kGone);
            }
            break;
        case kConnected:
            if (stream.IsIdle(m_options.idleTimeoutMs, now)) {
                stream.SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
                SetPhase(entry, kClosed);
            }
            break;
        case kClosing:
            switch (stream.GetVirtualState()) {
            case VIRTUAL_SOCKET_STATE_ESTABLISHED:
                // The request waits until all sent data is acknowledged, so closing does not cut
                // off queued bytes. If the peer falls silent, the idle limit closes the stream
                // without a request.
                if (stream.IsAllAcknowledged()) {
                    stream.SendDisconnectRequest();
                    stream.SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSE_WAIT_ACTIVE, now);
                } else if (stream.IsIdle(m_options.idleTimeoutMs, now)) {
                    stream.SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
                    SetPhase(entry, kClosed);
                }
                break;
            case VIRTUAL_SOCKET_STATE_CLOSE_WAIT_ACTIVE:
                // Normally the kDisconnected event ends this wait; the limit covers an answer that
                // never comes.
                if (now - stream.GetVirtualStateTime() >= kUdpStreamDisconnectWaitMs) {
                    stream.SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
                    SetPhase(entry, kClosed);
                }
                break;
            case VIRTUAL_SOCKET_STATE_CLOSE_WAIT_PASSIVE:
                if (stream.IsAllAcknowledged() || stream.IsIdle(m_options.idleTimeoutMs, now)) {
                    // Tested again because the idle limit alone may have led here, and then the
                    // stream closes without an answer.
                    if (stream.IsAllAcknowledged())
                        stream.SendDisconnectResponse(UDP_STREAM_RESULT_OK);
                    stream.SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
                    SetPhase(entry, kClosed);
                }
                break;
            default:
                break;
            }
            break;
        default:
            break;
        }
    }
}

// Takes no lock, since the streams send through it while m_lock is held. True only if the system
// took the whole datagram, which does not mean that it arrived.
bool UdpStreamTestNode::SendFromListener(const CZnParamMessage& message, std::span<const uint8_t> to)
{
    ZnByteBuffer datagram;
    if (!EncodeUdpStreamPacket(message, datagram))
        return false;
    const sockaddr_in address = ToSockaddr(to);
    return sendto(m_fd, datagram.GetReadPointer(), static_cast<size_t>(datagram.GetUnreadCount()), 0,
                  reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == datagram.GetUnreadCount();
}

ZnUdpStreamListenerHost::Lookup UdpStreamTestNode::RunOnStream(uint32_t id, std::span<const uint8_t> source,
                                                               const std::function<void(ZnUdpStream&, bool)>& work)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_streams.find(id);
    // Gone and failed streams look like unknown ids to the caller, while a kClosed one still gets
    // its packets.
    if (found == m_streams.end() || found->second.phase == kGone || found->second.phase == kConnectFailed)
        return kNoStream;
    // A known id is not enough: the datagram must also come from that stream's peer. Any result
    // but 2 counts as another source.
    if (CompareSockAddrBuffers(found->second.stream->GetRemoteAddress(), source) != 2)
        return kOtherSource;
    work(*found->second.stream, true);
    m_changed.notify_all(); // waits may look at acknowledgements too
    return kRan;
}

void UdpStreamTestNode::OnConnectRequest(const ZnUdpStreamPacket& request, std::span<const uint8_t> source,
                                         uint32_t now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Checked before anything is stored, so a refused request leaves no entry behind.
    if (!m_options.services.count(request.service)) {
        CZnParamMessage refusal;
        BuildConnectRefusal(refusal, request.senderId);
        SendFromListener(refusal, source);
        return;
    }
    // A repeated request: our answer was lost, so give it again.
    if (const uint32_t existing = m_halfOpen.Find(source, request.senderId)) {
        m_streams[existing].stream->SendConnectAccept();
        return;
    }
    const uint32_t id = m_nextId;
    // Over the limits the request is dropped without an answer. The id is used up only after a
    // successful Add, so dropped requests leave no gaps in the numbering.
    if (m_halfOpen.Add(source, request.senderId, id) != ZnUdpStreamHalfOpenTable::kAdded)
        return;
    ++m_nextId;
    std::vector<uint8_t> peer(source.begin(), source.end());
    Entry& entry = m_streams[id];
    entry.stream = std::make_unique<ZnUdpStream>(
        id, peer, [this, peer](const CZnParamMessage& m) { return SendFromListener(m, peer); });
    // Starts the clock that CommandPass uses to give up on a handshake the peer never finishes.
    SetPhase(entry, kAcceptPrepare);
    entry.stream->Accept(request.senderId, request.service, NextInitialSequence(), now);
}

void UdpStreamTestNode::OnStreamOutcome(ZnUdpStream& stream, const ZnUdpStream::Outcome& outcome)
{
    Entry& entry = m_streams[stream.GetLocalId()];
    const uint32_t now = platform::GetTickCount();
    // Two sets of names meet here: ZnUdpStream::kConnected is an event from the stream, plain
    // kConnected is a phase of this node.
    switch (outcome.event) {
    case ZnUdpStream::kNoEvent:
        break;
    case ZnUdpStream::kConnected:
        // Only a connecting entry moves on, so a late or repeated event cannot pull a closing
        // stream back to connected.
        if (entry.phase == kConnecting)
            SetPhase(entry, kConnected);
        break;
    case ZnUdpStream::kConnectFailed:
        if (entry.phase == kConnecting) {
            stream.SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
            SetPhase(entry, kConnectFailed);
        }
        break;
    case ZnUdpStream::kAccepted:
        // The handshake is over, so its half-open slot is given back. With holdAccepts the Deliver
        // below does nothing, because the phase is then kAcceptWait.
        m_halfOpen.Remove(stream.GetLocalId());
        SetPhase(entry, m_options.holdAccepts ? kAcceptWait : kConnected);
        Deliver(entry);
        break;
    case ZnUdpStream::kDelivered:
        Deliver(entry);
        break;
    case ZnUdpStream::kPeerGone:
        stream.SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
        SetPhase(entry, kGone);
        break;
    case ZnUdpStream::kPeerDisconnect:
        SetPhase(entry, kClosing);
        // Lets a stream with nothing unacknowledged answer the peer now rather than at the next
        // timer pass.
        CommandPass(now);
        break;
    case ZnUdpStream::kDisconnected:
        SetPhase(entry, kClosed);
        break;
    }
}

void UdpStreamTestNode::OnOuterAddressReport(ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                                             std::span<const uint8_t> reported)
{
    // Called under the node's lock, which stands in for the listener's.
    CZnOuterAddrAnalysisObject::RecordOuterAddress(m_analysis, kind, peer, reported, {}, platform::Time64());
}

ZnSockAddrList UdpStreamTestNode::Analyze(int64_t now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Without an analysis object the answer is an empty list.
    return m_analysis ? m_analysis->Analyze(now) : ZnSockAddrList{};
}

void UdpStreamTestNode::ReceiveLoop()
{
    std::vector<uint8_t> buffer(2048);
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The short timeout is what lets the loop notice m_stop when no traffic comes.
        if (poll(&p, 1, 20) != 1)
            continue;
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n = recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0)
            continue;
        const std::vector<uint8_t> source = FromSockaddr(from);
        // Called without m_lock, because the handler's callbacks RunOnStream and OnConnectRequest
        // take it themselves.
        HandleUdpStreamDatagram(*this, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), source,
                                platform::GetTickCount());
    }
}

void UdpStreamTestNode::TimerLoop()
{
    uint32_t lastAck = platform::GetTickCount(), lastSend = lastAck, lastRetransmit = lastAck;
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the timers' own period, not a wait for a result
        std::lock_guard<std::mutex> lock(m_lock);
        const uint32_t now = platform::GetTickCount();
        // Each interval counts from the last actual firing, not a fixed grid: with lastAck at 1000
        // and a wake-up at 1205, the next acknowledgement round is due at 1405.
        const bool ack = now - lastAck >= 200, send = now - lastSend >= 100, retransmit = now - lastRetransmit >= 500;
        if (ack)
            lastAck = now;
        // Wakes waits on conditions that change no phase. The woken threads need m_lock, so they
        // look only after this round's work is done.
        if (ack || send || retransmit)
            m_changed.notify_all();
        if (send)
            lastSend = now;
        if (retransmit)
            lastRetransmit = now;
        for (auto& [id, entry] : m_streams) {
            if (ack)
                entry.stream->SendDelayedAck();
            if (send)
                entry.stream->TrySend(now);
            if (retransmit)
                OnStreamOutcome(*entry.stream, entry.stream->OnRetransmitTimer(now));
        }
        // Connect retries, idle limits and close waits are therefore checked about every 500 ms.
        if (retransmit)
            CommandPass(now);
    }
}

bool UdpStreamTestNode::WaitFor(const std::function<bool()>& done, int waitMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate runs with m_lock held, so it must read the entries directly; calling GetPhase
    // or another locking method from it would deadlock.
    return m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), done);
}

bool UdpStreamTestNode::WaitPhase(uint32_t id, Phase phase, int waitMs)
{
    // The count check comes first because indexing an unknown id would add an entry without a
    // stream, which the timer loops would then dereference.
    return WaitFor([&] { return m_streams.count(id) && m_streams[id].phase == phase; }, waitMs);
}

uint32_t UdpStreamTestNode::WaitPassive(Phase phase, int waitMs)
{
    // Stays 0 when the wait runs out, so callers can tell a timeout from a stream id.
    uint32_t found = 0;
    WaitFor(
        [&] {
            for (auto& [id, entry] : m_streams)
                if (!entry.active && entry.phase == phase) {
                    found = id;
                    return true;
                }
            return false;
        },
        waitMs);
    return found;
}

bool UdpStreamTestNode::WaitReceived(uint32_t id, size_t bytes, int waitMs)
{
    // Compares the total since the stream began, not the bytes that arrive during this wait.
    return WaitFor([&] { return m_streams.count(id) && m_streams[id].receivedCount >= bytes; }, waitMs);
}

bool UdpStreamTestNode::WaitAllAcknowledged(uint32_t id, int waitMs)
{
    return WaitFor([&] { return m_streams.count(id) && m_streams[id].stream->IsAllAcknowledged(); }, waitMs);
}

UdpStreamTestNode::Phase UdpStreamTestNode::GetPhase(uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An unknown id reads as kGone, the same as a stream whose peer vanished.
    return m_streams.count(id) ? m_streams[id].phase : kGone;
}

std::vector<uint8_t> UdpStreamTestNode::GetReceived(uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_streams.count(id) ? m_streams[id].received : std::vector<uint8_t>{};
}

size_t UdpStreamTestNode::GetStreamCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Includes closed and failed streams, since ending a stream does not remove its entry.
    return m_streams.size();
}

void UdpStreamTestNode::Inspect(uint32_t id, const std::function<void(ZnUdpStream&)>& work)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // For an unknown id the work is skipped silently, so checks placed inside it would not run. It
    // holds m_lock and must not call the node's locking methods.
    if (m_streams.count(id))
        work(*m_streams[id].stream);
}
