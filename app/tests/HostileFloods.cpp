/*
 * Builds the byte streams that hostile clients send to a node and supplies the two ways of
 * delivering them. UdpScriptedPeer carries a scripted peer over one reliable-UDP stream and paces
 * its writes by the node's acknowledgements. ConnectionCrowd holds many non-blocking TCP sockets,
 * keeps a queue of pieces for each, and feeds them all from one poll loop. The builders only
 * return bytes, so the caller chooses the carrier and must scramble peer messages before queueing
 * them on a crowd. For Flash players, FlashHandshakes has to run first, because MakeFlashFlood
 * starts with the C2 it returns.
 */
#include "HostileFloods.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "core/ZnScrambler.h"
#include "transceiver/ZnFtP2pMessage.h"

namespace node_test {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds a single Write, not a whole flood.
constexpr auto kUdpAckWait = std::chrono::seconds(10);
// A threshold rather than an exact size: a burst ends with the message that reaches or crosses it.
constexpr int64_t kBurstBytes = 1 << 20;

// Clamped at zero because poll takes a negative timeout as "wait forever", so a deadline already
// past must not come out below zero.
int LeftMs(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

asftest::Bytes BytesOf(const ZnByteBuffer& buffer) {
    return asftest::Bytes(buffer.GetReadPointer(), buffer.GetReadPointer() + buffer.GetUnreadCount());
}

void AppendMessage(ZnByteBuffer& out, const CZnParamMessage& message) { CZnParamMessage::Encode(message, out); }

// A cache list of as many caches as a list may name, each a stream the node has
// never heard of.
void AppendCacheList(ZnByteBuffer& out) {
    ZnByteBuffer list;
    // Aliases run from 1 to the limit inclusive; FloodBurst gives its headers aliases from the
    // same range, so each header refers to a cache named here.
    for (size_t alias = 1; alias <= kMaxStreamCacheListEntries; ++alias)
        AppendStreamCacheListEntry(list, {GenerateRandomUint128(), int32_t(alias), 2});
    CZnParamMessage caches;
    BuildStreamCacheListData(caches, list);
    AppendMessage(out, caches);
}

// A swarm message with a new id and a TTL far above any the program gives.
void AppendSwarmMessage(ZnByteBuffer& out) {
    CZnParamMessage message;
    BuildMessageBody(message, P2P_MESSAGE_BODY_DATA, GenerateRandomUint128(), 3, 0x7FFFFFFF, CZnParamMessage());
    AppendMessage(out, message);
}

// A stream header nobody asked for, of 64 KiB.
void AppendHeader(ZnByteBuffer& out, int32_t alias) {
    ZnByteBuffer header;
    const std::vector<uint8_t> filler(64 << 10, 0x30);
    header.WriteBytes(filler.data(), int32_t(filler.size()));
    CZnParamMessage message;
    BuildStreamHeaderResponse(message, alias, true, header);
    AppendMessage(out, message);
}

// The RTMP basic and type-0 message header of a message on chunk stream `csid`.
void AppendChunkHeader(asftest::Bytes& out, uint8_t csid, uint32_t length, uint8_t type) {
    // Twelve bytes: the basic header, a 3-byte timestamp, a 3-byte big-endian length, the type and
    // a 4-byte message stream id. The one-byte basic header holds only chunk stream ids 2 to 63,
    // with the top two bits zero for type 0. The length must fit 24 bits; 4 MiB is 0x400000 and
    // goes out as 40 00 00.
    const uint8_t header[] = {csid,
                              0, 0, 0,
                              uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                              type,
                              0, 0, 0, 0};
    out.insert(out.end(), std::begin(header), std::end(header));
}

} // namespace

std::unique_ptr<UdpScriptedPeer> UdpScriptedPeer::Connect(UdpStreamTestNode& host, const std::vector<uint8_t>& to,
                                                          std::chrono::milliseconds wait, int32_t service) {
    const uint32_t id = host.Connect(to, service);
    if (!host.WaitPhase(id, UdpStreamTestNode::kConnected, int(wait.count())))
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<UdpScriptedPeer>(new UdpScriptedPeer(host, id));
}

// The peer keeps only a reference to its host, so the host must outlive it.
UdpScriptedPeer::~UdpScriptedPeer() { m_host.Disconnect(m_id); }

// True means the bytes were acknowledged and the stream was still connected afterwards. A refused
// send, a closed stream or a wait that ran out gives false.
bool UdpScriptedPeer::Write(const asftest::Bytes& bytes) {
    if (!m_host.Send(m_id, bytes))
        return false;
    // Waits in short steps, so that a stream the node closed is seen too.
    const auto until = Clock::now() + kUdpAckWait;
    while (IsConnected() && Clock::now() < until)
        if (m_host.WaitAllAcknowledged(m_id, 50))
            return IsConnected();
    return false;
}

// Returns the bytes copied, 0 once the stream is closed, or -1 when time ran out. Data is looked
// for before the connection state, so bytes that arrived ahead of a close are still handed out
// before the 0.
int64_t UdpScriptedPeer::ReadSome(uint8_t* into, size_t size, Clock::time_point until) {
    for (;;) {
        // Waits in short steps, so that a stream the node closed is seen too.
        if (m_host.WaitReceived(m_id, m_read + 1, std::min(LeftMs(until), 50))) {
            const std::vector<uint8_t> received = m_host.GetReceived(m_id);
            // m_read is the offset of the first byte not yet handed out within all that the stream
            // received. What does not fit in `size` stays for the next call.
            const size_t count = std::min(size, received.size() - m_read);
            std::memcpy(into, received.data() + m_read, count);
            m_read += count;
            return int64_t(count);
        }
        if (!IsConnected())
            return 0;
        if (Clock::now() >= until)
            return -1;
    }
}

const char* FloodName(FloodKind kind) {
    switch (kind) {
    case FloodKind::kCacheLists: return "cache lists";
    case FloodKind::kSwarmMessages: return "swarm messages";
    case FloodKind::kHeaders: return "headers";
    }
    return "?";
}

asftest::Bytes FloodBurst(FloodKind kind) {
    ZnByteBuffer burst;
    // The headers answer the caches the same burst names first.
    if (kind == FloodKind::kHeaders)
        AppendCacheList(burst);
    for (int32_t i = 0; burst.GetUnreadCount() < kBurstBytes; ++i) {
        switch (kind) {
        case FloodKind::kCacheLists: AppendCacheList(burst); break;
        case FloodKind::kSwarmMessages: AppendSwarmMessage(burst); break;
        // Aliases cycle through the list's range: i = 0 gives 1, and i =
        // kMaxStreamCacheListEntries wraps back to 1.
        case FloodKind::kHeaders: AppendHeader(burst, 1 + i % int32_t(kMaxStreamCacheListEntries)); break;
        }
    }
    return BytesOf(burst);
}

// Sends whole bursts, so the total may pass `most` by less than one burst. A burst whose send
// failed is not counted, even if part of it went out.
int64_t FloodPeer(trx_test::ScriptedPeer& peer, const asftest::Bytes& burst, int64_t most) {
    int64_t sent = 0;
    while (sent < most && peer.SendRaw(burst))
        sent += int64_t(burst.size());
    return sent;
}

const asftest::Bytes& LargestMessageLessOneByte() {
    static const asftest::Bytes bytes = [] {
        // A speed test whose payload makes the message exactly the largest size.
        auto encode = [](int32_t payloadBytes) {
            ZnByteBuffer payload;
            const std::vector<uint8_t> filler(size_t(payloadBytes), 0x55);
            payload.WriteBytes(filler.data(), payloadBytes);
            CZnParamMessage message;
            BuildSpeedTest(message, P2P_SPEED_TEST_REQUEST, payload);
            ZnByteBuffer encoded;
            CZnParamMessage::Encode(message, encoded);
            return BytesOf(encoded);
        };
        // The framing size is measured, not assumed: if a 1024-byte payload encoded to 1060 bytes,
        // the overhead would be 36 and the real payload kMaxP2pMessageBytes - 36. This relies on
        // the framing taking the same size for both payloads.
        const int32_t overhead = int32_t(encode(1024).size()) - 1024;
        asftest::Bytes message = encode(kMaxP2pMessageBytes - overhead);
        // Without its last byte the message stays incomplete, so a receiver has to go on holding
        // or waiting for the rest.
        message.pop_back();
        return message;
    }();
    return bytes;
}

asftest::Bytes ScrambledFromStart(const asftest::Bytes& bytes) {
    asftest::Bytes scrambled = bytes;
    // The position starts at zero on each call, so the result fits only the first bytes of a
    // connection. Later bytes scrambled by a second call would not continue the sequence.
    int32_t position = 0;
    ScrambleBuffer(position, scrambled.data(), int32_t(scrambled.size()));
    return scrambled;
}

FlashFlood MakeFlashFlood(const asftest::Bytes& c2) {
    constexpr uint32_t kMessageBytes = 4u << 20;
    FlashFlood flood;
    flood.head = c2;
    // Set Chunk Size on the control stream: 0xFFFFFF, so that each message is one chunk.
    AppendChunkHeader(flood.head, 2, 4, 1);
    for (const uint8_t b : {0x00, 0xFF, 0xFF, 0xFF})
        flood.head.push_back(b);
    // The declared 4,194,304 bytes are below the chunk size of 16,777,215 set just before, so the
    // body needs no continuation headers.
    AppendChunkHeader(flood.head, 3, kMessageBytes, 20);
    flood.firstBody = kMessageBytes - 1;
    AppendChunkHeader(flood.middle, 4, kMessageBytes, 20);
    flood.secondBody = kMessageBytes - 1;
    return flood;
}

ConnectionCrowd::~ConnectionCrowd() { CloseAll(); }

bool ConnectionCrowd::Open(uint32_t from, uint32_t to, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A small send buffer: what the node does not read stays with the test rather
    // than piling up in the system's buffers (the bytes the node reads are the same).
    const int sendBuffer = 64 << 10;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(to);
    target.sin_port = htons(port);
    // The source port stays zero, so the system picks one, while the bound address makes the
    // connection come from the chosen loopback host.
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return false;
    }
    // Made non-blocking only after connecting, so that connect reports its final result here.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // From here the crowd owns the descriptor, and the new connection's index is Size() - 1.
    m_connections.push_back(Connection{fd});
    return true;
}

bool ConnectionCrowd::Read(size_t index, size_t count, asftest::Bytes& out, std::chrono::milliseconds wait) {
    Connection& connection = m_connections[index];
    const auto until = Clock::now() + wait;
    out.clear();
    while (!connection.closed && out.size() < count) {
        pollfd ready{connection.fd, POLLIN, 0};
        if (poll(&ready, 1, LeftMs(until)) <= 0)
            return false;
        uint8_t chunk[4096];
        // Never asks for more than is still missing, so bytes beyond `count` stay in the socket
        // for a later Read.
        const ssize_t got = recv(connection.fd, chunk, std::min(sizeof chunk, count - out.size()), 0);
        if (got <= 0)
            connection.closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        else
            out.insert(out.end(), chunk, chunk + got);
    }
    return out.size() == count;
}

void ConnectionCrowd::Queue(size_t index, const asftest::Bytes& bytes) {
    m_connections[index].pieces.push_back(Piece{bytes});
}

void ConnectionCrowd::QueueFiller(size_t index, int64_t count) {
    // Empty `bytes` is what marks a piece as filler; Push then takes its size from the count.
    m_connections[index].pieces.push_back(Piece{{}, count});
}

int64_t ConnectionCrowd::Push(std::chrono::milliseconds wait) {
    static const std::vector<uint8_t> filler(256 << 10, 0);
    const auto until = Clock::now() + wait;
    int64_t taken = 0;
    for (;;) {
        // Rebuilt each round, so finished and closed connections drop out. `which` maps a poll
        // entry back to its connection, as the two indexes differ once one is skipped.
        std::vector<pollfd> ready;
        std::vector<size_t> which;
        for (size_t i = 0; i < m_connections.size(); ++i)
            if (!m_connections[i].closed && m_connections[i].next < m_connections[i].pieces.size()) {
                ready.push_back(pollfd{m_connections[i].fd, POLLOUT, 0});
                which.push_back(i);
            }
        if (ready.empty() || poll(ready.data(), ready.size(), LeftMs(until)) <= 0)
            return taken;
        for (size_t k = 0; k < ready.size(); ++k) {
            if (ready[k].revents == 0)
                continue;
            Connection& connection = m_connections[which[k]];
            Piece& piece = connection.pieces[connection.next];
            const int64_t size = piece.bytes.empty() ? piece.filler : int64_t(piece.bytes.size());
            const uint8_t* data = piece.bytes.empty() ? filler.data() : piece.bytes.data() + piece.sent;
            // Caps a send at 256 KiB, so that filler never reads past its shared buffer and
            // connections take turns. A filler piece of 4,194,303 bytes thus needs at least 16
            // sends.
            const size_t count = size_t(std::min<int64_t>(size - piece.sent, int64_t(filler.size())));
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the test process.
            const ssize_t sent = send(connection.fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                // A full send buffer is no close: the piece keeps its offset and is tried again in
                // a later round.
                connection.closed = errno != EAGAIN && errno != EWOULDBLOCK;
                continue;
            }
            // Counts what the system accepted for sending, which can include bytes still in socket
            // buffers.
            taken += sent;
            piece.sent += sent;
            if (piece.sent >= size)
                ++connection.next;
        }
    }
}

size_t ConnectionCrowd::CountClosed() {
    size_t closed = 0;
    for (Connection& connection : m_connections) {
        if (!connection.closed) {
            uint8_t byte;
            // Peeking leaves any waiting byte for Read. While unread bytes wait ahead of an
            // orderly close, the connection still counts as open.
            const ssize_t got = recv(connection.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
            connection.closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        closed += connection.closed ? 1 : 0;
    }
    return closed;
}

void ConnectionCrowd::CloseAll() {
    for (Connection& connection : m_connections)
        if (connection.fd >= 0)
            close(connection.fd);
    // Emptying the list keeps the destructor from closing the same descriptors again after an
    // explicit CloseAll.
    m_connections.clear();
}

std::vector<asftest::Bytes> FlashHandshakes(ConnectionCrowd& crowd, std::chrono::milliseconds wait) {
    constexpr size_t kBlock = 1536;
    asftest::Bytes c0c1(1 + kBlock, 0);
    c0c1[0] = 3;
    // Random data starts at offset 9, after C0 and the first eight bytes of C1, which stay zero.
    GenerateRandomBytes(c0c1.data() + 9, int32_t(kBlock - 8));
    // One deadline covers the whole crowd: the reads get only the time that the push left over.
    const auto until = Clock::now() + wait;
    for (size_t i = 0; i < crowd.Size(); ++i)
        crowd.Queue(i, c0c1);
    crowd.Push(wait);
    // One entry per connection, so an index here is also the crowd's index; failed handshakes
    // leave theirs empty.
    std::vector<asftest::Bytes> c2(crowd.Size());
    for (size_t i = 0; i < crowd.Size(); ++i) {
        asftest::Bytes answer;
        // C2 is S1 as it came.
        if (crowd.Read(i, 1 + 2 * kBlock, answer, std::chrono::milliseconds(LeftMs(until))))
            c2[i].assign(answer.begin() + 1, answer.begin() + 1 + kBlock);
    }
    return c2;
}

} // namespace node_test
