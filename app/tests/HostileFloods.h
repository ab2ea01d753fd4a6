#pragma once
// Hostile clients of a node process, played by a test from loopback addresses of
// its choosing: admitted peers that flood the channel's swarm over TCP or reliable
// UDP, peers that send one message just short of the largest a peer may send
// before they ever bind, and Flash players (RTMP) that raise their chunk size to
// the most the protocol allows and send two large messages less one byte each.
// Every send and read is bounded in time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Uint128.h"
#include "net/tests/UdpStreamTestNode.h"
#include "transceiver/tests/ScriptedPeer.h"

namespace node_test {

// A scripted peer over one reliable-UDP stream that `host` opened to the node;
// its sends wait until the node acknowledged them, so that a flood goes at the
// node's pace and the test's own memory stays small.
class UdpScriptedPeer : public trx_test::ScriptedPeer {
public:
    // The reliable-UDP services of the node: Kad, and the channels' peers.
    static constexpr int32_t kKadService = 1;
    static constexpr int32_t kPeerService = 2;

    // Connected to `to` (a socket address in the comm pool's layout) for `service`
    // within the wait, or null.
    static std::unique_ptr<UdpScriptedPeer> Connect(UdpStreamTestNode& host, const std::vector<uint8_t>& to,
                                                    std::chrono::milliseconds wait = std::chrono::seconds(10),
                                                    int32_t service = kPeerService);
    ~UdpScriptedPeer() override;

    bool IsConnected() { return m_host.GetPhase(m_id) == UdpStreamTestNode::kConnected; }

protected:
    bool Write(const asftest::Bytes& bytes) override;
    int64_t ReadSome(uint8_t* into, size_t size, std::chrono::steady_clock::time_point until) override;

private:
    UdpScriptedPeer(UdpStreamTestNode& host, uint32_t id) : m_host(host), m_id(id) {}

    UdpStreamTestNode& m_host;
    uint32_t m_id;
    size_t m_read = 0;
};

// What an admitted peer floods the channel with.
enum class FloodKind { kCacheLists, kSwarmMessages, kHeaders };
const char* FloodName(FloodKind kind);
// About a mebibyte of well-formed messages of that kind, not yet scrambled.
asftest::Bytes FloodBurst(FloodKind kind);

// Sends `burst` over and over until `most` bytes went or the node cut the peer;
// the bytes sent.
int64_t FloodPeer(trx_test::ScriptedPeer& peer, const asftest::Bytes& burst, int64_t most);

// One peer message of exactly the largest size a peer may send, less its last byte.
const asftest::Bytes& LargestMessageLessOneByte();
// `bytes` as a peer connection scrambles them from its first byte on.
asftest::Bytes ScrambledFromStart(const asftest::Bytes& bytes);

// The bytes of a Flash player's flood after its handshake: the chunk size set to
// 0xFFFFFF and two messages of 4 MiB on two chunk streams, each less one byte.
// `c2` is the handshake's last block, sent first. The message bodies are counts
// of filler bytes.
struct FlashFlood {
    asftest::Bytes head;     // C2, the chunk size and the first message's header
    int64_t firstBody = 0;   // filler bytes of the first message
    asftest::Bytes middle;   // the second message's header
    int64_t secondBody = 0;  // filler bytes of the second message
};
FlashFlood MakeFlashFlood(const asftest::Bytes& c2);

// Connections from many loopback hosts that a test pushes bytes through all at
// once, without blocking on any: each gets its list of pieces (bytes, or a count
// of filler bytes) and takes what it can until it took all, the node closed it,
// or the time ran out.
class ConnectionCrowd {
public:
    ~ConnectionCrowd();

    // A TCP connection from `from` to `to`:port; false when it could not be made.
    bool Open(uint32_t from, uint32_t to, uint16_t port);
    // Reads exactly `count` bytes from connection `index` within the wait.
    bool Read(size_t index, size_t count, asftest::Bytes& out, std::chrono::milliseconds wait);
    void Queue(size_t index, const asftest::Bytes& bytes);
    void QueueFiller(size_t index, int64_t count);
    // Pushes the queued pieces until every connection took all of its own or was
    // closed, or `wait` passed. The bytes the node took in all.
    int64_t Push(std::chrono::milliseconds wait);
    // Connections the node has closed (or reset) by now, without waiting.
    size_t CountClosed();
    size_t Size() const { return m_connections.size(); }
    void CloseAll();

private:
    struct Piece {
        asftest::Bytes bytes;
        int64_t filler = 0;
        int64_t sent = 0;
    };
    struct Connection {
        int fd = -1;
        bool closed = false;
        std::vector<Piece> pieces;
        size_t next = 0;
    };
    std::vector<Connection> m_connections;
};

// The plain RTMP handshake of a Flash player on every connection of the crowd at
// once: C0 and C1 sent, S0, S1 and S2 read. For each connection the C2 that
// answers its S1, or empty when the node closed it or did not answer in time.
std::vector<asftest::Bytes> FlashHandshakes(ConnectionCrowd& crowd, std::chrono::milliseconds wait);

} // namespace node_test
