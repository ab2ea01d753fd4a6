// A node against crafted peers: packets built by hand from other loopback addresses, the
// answers read back, and the time-outs of the handshake and the stream under a manual clock.
#include <gtest/gtest.h>

#include <atomic>

#include <optional>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnSockAddrParams.h"
#include "net/tests/UdpStreamTestNode.h"
#include "platform/Clock.h"

namespace {

using Node = UdpStreamTestNode;

// A hand-driven peer on 127.0.0.x.
class RawPeer {
public:
    // The address is given in host byte order. Port 0 lets the system choose a free port, and
    // getsockname reads back which one, so peers can run side by side without fixed ports.
    explicit RawPeer(uint32_t ipv4 = 0x7F000002) : m_ipv4(ipv4)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ipv4);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        socklen_t n = sizeof(a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~RawPeer() { close(m_fd); }
    std::vector<uint8_t> Address() const { return MakeIpv4SockAddr(m_ipv4, m_port); }

    void Send(const CZnParamMessage& message, uint16_t port)
    {
        // The ASSERT only leaves this function, not the calling test; a message that cannot be
        // encoded is then not sent and the failure is recorded.
        ZnByteBuffer bytes;
        ASSERT_TRUE(EncodeUdpStreamPacket(message, bytes));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001);
        a.sin_port = htons(port);
        sendto(m_fd, bytes.GetReadPointer(), static_cast<size_t>(bytes.GetUnreadCount()), 0,
               reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    // The next packet, or nothing within the wait.
    std::optional<ZnUdpStreamPacket> Receive(int waitMs = 3000)
    {
        // An empty result stands for a time-out, a socket error and an unreadable packet alike, so
        // tests that expect silence cannot tell these apart.
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1)
            return std::nullopt;
        uint8_t buffer[2048];
        const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return std::nullopt;
        // Decoded messages are kept until the peer goes, so a returned packet stays usable after
        // later receives even where it refers to its message. Holding them by pointer keeps their
        // addresses fixed while the vector grows.
        m_holders.push_back(std::make_unique<CZnParamMessage>());
        // The count must equal the datagram's size, so a datagram with a second message behind the
        // first is not accepted.
        if (CZnParamMessage::DecodeBytes(*m_holders.back(), buffer, static_cast<size_t>(n)) != n)
            return std::nullopt;
        ZnUdpStreamPacket packet;
        if (!ParseUdpStreamPacket(*m_holders.back(), packet))
            return std::nullopt;
        return packet;
    }
    // The next packet of a kind, skipping others.
    std::optional<ZnUdpStreamPacket> ReceiveKind(int32_t kind, int waitMs = 3000)
    {
        // The wait applies to each packet, not to the whole search, and the limit of 100 ends the
        // search when other kinds keep coming. An empty packet returns at once as the time-out.
        for (int i = 0; i < 100; ++i) {
            std::optional<ZnUdpStreamPacket> p = Receive(waitMs);
            if (!p || p->kind == kind)
                return p;
        }
        return std::nullopt;
    }
    // Answers the node's ConnectRequest as a peer that sees the node at `reported`.
    uint32_t AnswerConnect(uint16_t nodePort, const std::vector<uint8_t>& reported, uint32_t ourId = 500)
    {
        // Returns the node's own stream id, taken from the request, or 0 when no request came.
        // Other kinds still queued from earlier traffic are skipped.
        std::optional<ZnUdpStreamPacket> request = ReceiveKind(UDP_STREAM_CONNECT_REQUEST);
        EXPECT_TRUE(request);
        if (!request)
            return 0;
        CZnParamMessage accept;
        // The ids swap sides in the answer: ours is the sender, the id from the request the
        // receiver. 7000 is the first sequence number this peer announces.
        EXPECT_TRUE(BuildConnectAccept(accept, ourId, request->senderId, 7000, reported));
        Send(accept, nodePort);
        return request->senderId;
    }

private:
    uint32_t m_ipv4;
    int m_fd;
    uint16_t m_port;
    std::vector<std::unique_ptr<CZnParamMessage>> m_holders;
};

// Probe that always gets an answer; what arrives before its answer was sent before it.
void SendProbe(RawPeer& peer, uint16_t port)
{
    // No stream has the id 0xDEAD, so the node answers that the session was not found and names
    // that id as receiver. If this is the next packet the peer reads, whatever was sent before the
    // probe got no answer.
    CZnParamMessage probe;
    BuildAckRequest(probe, 0xDEAD, 1);
    peer.Send(probe, port);
}

TEST(ZnUdpStreamPeer, UnknownStreamsAndServicesAreRefused)
{
    Node node;
    RawPeer peer;
    struct Case {
        const char* what;
        void (*build)(CZnParamMessage&);
        int32_t kind;
        uint32_t receiver;
        int32_t result;
        const char16_t* text;
    };
    // The receiver column is the id the answer must carry. Data and acknowledgements hold no
    // sender id, so the unknown 999 comes back; a disconnect or connect request does, so the
    // answer goes to 5 or 6.
    const Case cases[] = {
        {"data", [](CZnParamMessage& m) { BuildDataRequest(m, 999, 1, 2, std::vector<uint8_t>(3, 1)); },
         UDP_STREAM_DISCONNECT_RESPONSE, 999, 11, u"Session not found"},
        {"ack", [](CZnParamMessage& m) { BuildAckRequest(m, 999, 1); }, UDP_STREAM_SESSION_NOT_FOUND, 999, 11,
         u"Session not found"},
        {"disconnect", [](CZnParamMessage& m) { BuildDisconnectRequest(m, 5, 999); }, UDP_STREAM_DISCONNECT_RESPONSE,
         5, 11, u"Session not found"},
        {"service", [](CZnParamMessage& m) { BuildConnectRequest(m, 6, 7); }, UDP_STREAM_CONNECT_RESPONSE, 6, 16,
         u"The requested service is not supported"},
    };
    for (const Case& c : cases) {
        CZnParamMessage m;
        c.build(m);
        peer.Send(m, node.Port());
        std::optional<ZnUdpStreamPacket> answer = peer.Receive();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->kind, c.kind) << c.what;
        EXPECT_EQ(answer->receiverId, c.receiver) << c.what;
        EXPECT_EQ(answer->result, c.result) << c.what;
        EXPECT_EQ(answer->errorText, c.text) << c.what;
    }

    // Answers and refusals for unknown streams are never answered.
    CZnParamMessage notify;
    // The notify names a stream the node does not have. The probe sent behind it must be the first
    // thing answered.
    ASSERT_TRUE(BuildConnectNotify(notify, 999, 1, peer.Address()));
    peer.Send(notify, node.Port());
    SendProbe(peer, node.Port());
    std::optional<ZnUdpStreamPacket> answer = peer.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->receiverId, 0xDEADu);
}

TEST(ZnUdpStreamPeer, PacketsFromAnotherAddressAreDropped)
{
    Node node;
    RawPeer peer, stranger(0x7F000003);
    CZnParamMessage request;
    BuildConnectRequest(request, 40, 2);
    peer.Send(request, node.Port());
    std::optional<ZnUdpStreamPacket> accept = peer.ReceiveKind(UDP_STREAM_CONNECT_RESPONSE);
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->result, 0);
    EXPECT_EQ(accept->address, peer.Address());

    CZnParamMessage data;
    // The data names the right stream id, so its source address is the only thing wrong with it.
    BuildDataRequest(data, accept->senderId, 1, 2, std::vector<uint8_t>(3, 1));
    stranger.Send(data, node.Port());
    SendProbe(stranger, node.Port());
    std::optional<ZnUdpStreamPacket> answer = stranger.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->receiverId, 0xDEADu); // nothing for the data

    // The real peer, still before its notify, is told the stream is not established.
    peer.Send(data, node.Port());
    // The same bytes now get an answer, addressed to the id 40 of the request. That also shows the
    // stream outlived the stranger's packet.
    answer = peer.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, UDP_STREAM_INVALID_STATE);
    EXPECT_EQ(answer->receiverId, 40u);
}

TEST(ZnUdpStreamPeer, ConnectRequestFloodIsBounded)
{
    Node::Options options;
    options.halfOpenLimit = 64;
    Node node(options);
    RawPeer peer;
    // All requests come from one address with different ids, so each asks for a stream of its own.
    for (uint32_t id = 1; id <= 300; ++id) {
        CZnParamMessage request;
        BuildConnectRequest(request, id, 2);
        peer.Send(request, node.Port());
    }
    std::map<uint32_t, uint32_t> answered; // peer id -> stream id
    // Waits long while answers are still due, then 300 ms to show that no 65th comes. A refusal
    // would add its id to the map too, so the size of 64 means the other 236 requests got no
    // answer at all.
    while (std::optional<ZnUdpStreamPacket> p = peer.Receive(answered.size() < 64 ? 3000 : 300))
        answered[p->receiverId] = p->senderId;
    EXPECT_EQ(answered.size(), 64u);
    EXPECT_EQ(node.GetHalfOpenCount(), 64u);
    EXPECT_EQ(node.GetStreamCount(), 64u);

    // A repeated request gets the answer of the stream it already has.
    const auto [peerId, streamId] = *answered.begin();
    // The table is full at this point, yet the repeat is matched to its stream and not counted as
    // one too many: same stream id, still 64 streams.
    CZnParamMessage again;
    BuildConnectRequest(again, peerId, 2);
    peer.Send(again, node.Port());
    std::optional<ZnUdpStreamPacket> p = peer.Receive();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->senderId, streamId);
    EXPECT_EQ(node.GetStreamCount(), 64u);
}

// A clock that moves only when told, read by the nodes' receive threads while the
// test moves it.
class SharedManualClock final : public platform::IClock {
public:
    uint32_t TickCount() override { return m_tick.load(std::memory_order_acquire); }
    int64_t UnixTimeMs() override { return m_unixMs.load(std::memory_order_acquire); }
    // Both times move by the same amount, so code that reads either one sees the same interval
    // pass.
    void Advance(uint32_t ms) {
        m_tick.fetch_add(ms, std::memory_order_acq_rel);
        m_unixMs.fetch_add(ms, std::memory_order_acq_rel);
    }

private:
    std::atomic<uint32_t> m_tick{1000};
    std::atomic<int64_t> m_unixMs{1'700'000'000'000};
};

// Timers run only when the test says, on a clock that moves only when told.
struct ManualNode {
    // The clock stands before the scope that refers to it, so it is built first and destroyed
    // last. For the same reason tests declare their ManualNode before any Node, whose threads read
    // the clock until the node is gone.
    SharedManualClock clock;
    platform::ScopedClock scope{clock};
};

TEST(ZnUdpStreamPeer, PassiveStreamWaitsTenSecondsForTheNotify)
{
    ManualNode time;
    Node::Options options;
    // Without the timer thread a time-out can only take effect inside RunTimers, so the phase
    // cannot change between moving the clock and checking it.
    options.timerThread = false;
    Node node(options);
    RawPeer peer;
    CZnParamMessage request;
    BuildConnectRequest(request, 40, 2);
    peer.Send(request, node.Port());
    ASSERT_TRUE(peer.ReceiveKind(UDP_STREAM_CONNECT_RESPONSE));
    const uint32_t id = node.WaitPassive(Node::kAcceptPrepare);
    ASSERT_NE(id, 0u);
    // The peer never sends its notify. One millisecond short of 10000 the stream must still wait,
    // and the next one removes it, which fixes the limit exactly.
    time.clock.Advance(9999);
    node.RunTimers();
    EXPECT_EQ(node.GetPhase(id), Node::kAcceptPrepare);
    time.clock.Advance(1);
    node.RunTimers();
    // The stream ends as gone, and its place among the half-open ones is free again.
    EXPECT_EQ(node.GetPhase(id), Node::kGone);
    EXPECT_EQ(node.GetHalfOpenCount(), 0u);
}

TEST(ZnUdpStreamPeer, ConnectRequestsAreRepeatedUntilTheTimeOut)
{
    ManualNode time;
    Node::Options options;
    options.timerThread = false;
    Node node(options);
    RawPeer peer;
    const uint32_t id = node.Connect(peer.Address(), 2);
    // This takes the first request, sent at time 0, off the socket, so what the loop receives are
    // repeats.
    ASSERT_TRUE(peer.ReceiveKind(UDP_STREAM_CONNECT_REQUEST));
    std::vector<uint32_t> sentAt;
    // The manual clock goes in steps of 500 ms, with up to 50 ms of real time for a repeat to
    // arrive. The loop ends by itself once the stream leaves kConnecting.
    for (uint32_t t = 500; t <= 10000 && node.GetPhase(id) == Node::kConnecting; t += 500) {
        time.clock.Advance(500);
        node.RunTimers();
        if (node.GetPhase(id) == Node::kConnecting && peer.Receive(50))
            sentAt.push_back(t);
        if (node.GetPhase(id) == Node::kConnectFailed)
            sentAt.push_back(100000 + t);
    }
    // Failures are noted with 100000 added, which no time in the loop reaches. So one repeat came
    // at 3000 ms, and the connect was given up at 9000 ms.
    EXPECT_EQ(sentAt, (std::vector<uint32_t>{3000, 100000 + 9000}));
}

TEST(ZnUdpStreamPeer, IdleAndDisconnectTimeOuts)
{
    ManualNode time;
    Node::Options options;
    options.timerThread = false;
    Node server(options);
    // Both nodes read the one manual clock, so each Advance ages both ends equally.
    Node client(options);
    const uint32_t clientId = client.Connect(server.Address(), 2);
    ASSERT_TRUE(client.WaitPhase(clientId, Node::kConnected));
    const uint32_t serverId = server.WaitPassive(Node::kConnected);
    ASSERT_NE(serverId, 0u);

    // Data one way every 30 s keep both ends alive for two minutes.
    for (int round = 1; round <= 4; ++round) {
        time.clock.Advance(30000);
        ASSERT_TRUE(client.Send(clientId, std::vector<uint8_t>(100, 1)));
        // The received bytes add up over the rounds: 100 after the first, 400 after the fourth.
        ASSERT_TRUE(server.WaitReceived(serverId, 100u * static_cast<size_t>(round)));
        server.RunTimers(); // its delayed acknowledgement
        // The client hears nothing but acknowledgements, and they have to keep it alive. Waiting
        // for this one before its timers run makes sure it has heard the server at the present
        // clock time.
        ASSERT_TRUE(client.WaitAllAcknowledged(clientId));
        client.RunTimers();
        EXPECT_EQ(client.GetPhase(clientId), Node::kConnected) << round;
        EXPECT_EQ(server.GetPhase(serverId), Node::kConnected) << round;
    }
    // Then silence: both close one idle time-out after the last traffic.
    time.clock.Advance(59999);
    // The last traffic was at 120000 ms after the connect, so at 179999 both ends must still be
    // up, and at 180000 both close.
    client.RunTimers();
    server.RunTimers();
    EXPECT_EQ(client.GetPhase(clientId), Node::kConnected);
    time.clock.Advance(1);
    client.RunTimers();
    server.RunTimers();
    EXPECT_EQ(client.GetPhase(clientId), Node::kClosed);
    EXPECT_EQ(server.GetPhase(serverId), Node::kClosed);
}

TEST(ZnUdpStreamPeer, DisconnectWithoutAnswerEndsAfterFiveSeconds)
{
    ManualNode time;
    Node::Options options;
    options.timerThread = false;
    Node node(options);
    RawPeer peer;
    const uint32_t id = node.Connect(peer.Address(), 2);
    // The peer answers with its default id 500, the receiver expected in the disconnect request
    // below.
    ASSERT_NE(peer.AnswerConnect(node.Port(), node.Address()), 0u);
    ASSERT_TRUE(node.WaitPhase(id, Node::kConnected));
    ASSERT_TRUE(node.Disconnect(id));
    std::optional<ZnUdpStreamPacket> request = peer.ReceiveKind(UDP_STREAM_DISCONNECT_REQUEST);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->senderId, id);
    EXPECT_EQ(request->receiverId, 500u);
    // The peer reads the request but stays silent. At 4999 ms the stream is still closing; the
    // next millisecond closes it without an answer.
    time.clock.Advance(4999);
    node.RunTimers();
    EXPECT_EQ(node.GetPhase(id), Node::kClosing);
    time.clock.Advance(1);
    node.RunTimers();
    EXPECT_EQ(node.GetPhase(id), Node::kClosed);
}

// Both addresses lie in ranges set aside for documentation, so neither can be mistaken for an
// address the node has on this machine.
const std::vector<uint8_t> kOuterX = MakeIpv4SockAddr(0xCB007105, 40000); // 203.0.113.5
const std::vector<uint8_t> kOuterY = MakeIpv4SockAddr(0xC6336402, 41000); // 198.51.100.2

// The node connects to each peer in turn; each answers with the address it claims to see.
ZnSockAddrList ConnectAndAnalyze(const std::vector<std::pair<RawPeer*, std::vector<uint8_t>>>& answers)
{
    // A new node for each call, so claims from one set of answers do not count in the next.
    Node node;
    for (const auto& [peer, reported] : answers) {
        // Each stream is connected before the next is begun, which fixes the order in which the
        // node hears the claims. The single-answer case depends on that order.
        const uint32_t id = node.Connect(peer->Address(), 2);
        EXPECT_NE(peer->AnswerConnect(node.Port(), reported), 0u);
        EXPECT_TRUE(node.WaitPhase(id, Node::kConnected));
    }
    return node.Analyze(platform::Time64());
}

TEST(ZnUdpStreamPeer, OuterAddressFromTheAnswersOfPeersWeConnectedTo)
{
    // The agreement is counted by host: the third call below has two streams from one peer
    // claiming kOuterX, and they do not outweigh the one earlier claim of kOuterY.
    RawPeer p2(0x7F000002), p3(0x7F000003);
    // Two peers agree.
    EXPECT_EQ(ConnectAndAnalyze({{&p2, kOuterX}, {&p3, kOuterX}}), ZnSockAddrList{kOuterX});
    // One peer alone makes a single address; saying it twice does not make it agreed,
    // so the first host heard of stays the single answer.
    EXPECT_EQ(ConnectAndAnalyze({{&p3, kOuterY}, {&p2, kOuterX}, {&p2, kOuterX}}), ZnSockAddrList{kOuterY});
}

TEST(ZnUdpStreamPeer, ClaimsOfPeersThatConnectToUsAreNotTaken)
{
    Node node;
    for (uint32_t ip : {0x7F000002u, 0x7F000003u}) {
        RawPeer peer(ip);
        CZnParamMessage request;
        BuildConnectRequest(request, 40, 2);
        // The claim is put in the request as well as in the notify, so neither way in may be
        // believed. Two hosts agree on it, which would be enough had the node connected to them.
        ASSERT_TRUE(WriteSockAddrParams(request, kOuterX));
        peer.Send(request, node.Port());
        std::optional<ZnUdpStreamPacket> accept = peer.ReceiveKind(UDP_STREAM_CONNECT_RESPONSE);
        ASSERT_TRUE(accept);
        CZnParamMessage notify;
        ASSERT_TRUE(BuildConnectNotify(notify, accept->senderId, 1, kOuterX));
        peer.Send(notify, node.Port());
    }
    // The notifies are handled on the node's own thread. Without this wait the analysis could run
    // before the claims arrived and come out empty for the wrong reason.
    ASSERT_TRUE(node.WaitFor([&] { return node.GetHalfOpenCount() == 0; })); // both notifies taken
    EXPECT_TRUE(node.Analyze(platform::Time64()).empty());
}

} // namespace
