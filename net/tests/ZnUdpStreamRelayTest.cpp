// Streams between two test nodes over real loopback sockets, through the impairing relay.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <random>
#include <string>

#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "net/tests/UdpStreamTestNode.h"
#include "net/tests/TestBytes.h"
#include "net/tests/UdpTestRelay.h"

namespace {

using net_test::RandomBytes;
using net_test::Sha256;

using Node = UdpStreamTestNode;



// The relay's face towards the client, as the client addresses it.
std::vector<uint8_t> Front(const UdpTestRelay& relay)
{
    // The client is given the relay's port in place of the server's, so its packets pass through
    // the impairments.
    return MakeIpv4SockAddr(0x7F000001, relay.FrontPort());
}

// Reads key 3 of the first message in the datagram; messages behind it are not looked at. Bytes
// that do not decode give 0, which matches none of the kinds the rules here ask for.
int32_t KindOf(std::span<const uint8_t> datagram)
{
    CZnParamMessage m;
    if (CZnParamMessage::DecodeBytes(m, datagram.data(), datagram.size()) < 1)
        return 0;
    return m.GetParamUInt(3);
}

// Gives 0 for undecodable bytes too, and 0 is also a real sequence number, so the caller checks
// the kind first.
uint32_t SequenceOf(std::span<const uint8_t> datagram)
{
    CZnParamMessage m;
    if (CZnParamMessage::DecodeBytes(m, datagram.data(), datagram.size()) < 1)
        return 0;
    return m.GetParamUInt(6);
}

// A connected pair through the relay: `client` on the front, `server` behind.
struct Pair {
    // The order of the members matters: the relay needs the server's port when it is built. On the
    // way out the client goes first and the server last.
    Node server;
    UdpTestRelay relay;
    Node client;
    uint32_t clientId = 0;
    uint32_t serverId = 0;

    Pair(const Node::Options& serverOptions, const Node::Options& clientOptions, uint32_t seed)
        : server(serverOptions), relay(server.Port(), seed), client(clientOptions)
    {
    }
    bool Connect(int32_t service = 2)
    {
        // The server counts as connected only after the client's notify, so the client is awaited
        // first. False means that one of the two ends did not get there.
        clientId = client.Connect(Front(relay), service);
        if (!client.WaitPhase(clientId, Node::kConnected))
            return false;
        serverId = server.WaitPassive(Node::kConnected);
        return serverId != 0;
    }
};

// The loss is a fraction, so 0.01 drops one datagram in a hundred on average. The seed drives both
// the relay and the test data.
struct TransferCase {
    const char* name;
    double loss;
    size_t bytes;
    uint32_t seed;
    uint32_t initialSequence;   // not 0: starts there, and one segment past 2^32 is lost once
};

// GoogleTest finds this by its name and prints the case's name in place of the struct's raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os)
{
    *os << c.name;
}

// Both directions at once, with reordering and duplicates on top of the loss.
class ZnUdpStreamRelayTransfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(ZnUdpStreamRelayTransfer, BothWaysArriveWhole)
{
    const TransferCase& c = GetParam();
    Node::Options options;
    options.initialSequence = c.initialSequence;
    Pair pair(options, options, c.seed);
    UdpTestRelay::Impairment impairment;
    impairment.loss = c.loss;
    impairment.reorder = c.loss > 0 ? 0.02 : 0;
    impairment.duplicate = c.loss > 0 ? 0.01 : 0;
    if (c.initialSequence != 0) {
        // A gap just before the wrap: the first segment that ends past 2^32 is lost once.
        auto dropped = std::make_shared<bool>(false);
        // The flag is shared by every copy of the rule, so one segment is dropped in total and not
        // one in each direction.
        impairment.drop = [dropped, initialSequence = c.initialSequence](std::span<const uint8_t> d) {
            if (*dropped || KindOf(d) != 7)
                return false;
            const uint32_t sequence = SequenceOf(d);
            // The first test keeps to sequences less than 2^31 past the start, counted across the
            // wrap. The second holds when adding 1024 overflows: 0xFFFFFC00 gives 0 and is
            // dropped, while 0xFFFFF800 gives 0xFFFFFC00 and passes.
            if (sequence - initialSequence < 0x80000000u && sequence + 1024 < sequence) {
                *dropped = true;
                return true;
            }
            return false;
        };
    }
    // Set before the connect, so the handshake has to survive the loss as well.
    pair.relay.SetBoth(impairment);
    ASSERT_TRUE(pair.Connect());

    const std::vector<uint8_t> up = RandomBytes(c.bytes, c.seed);
    // The other seed makes the two directions differ, so data delivered to the wrong end would
    // show.
    const std::vector<uint8_t> down = RandomBytes(c.bytes, c.seed + 1);
    // The sends alternate so that both directions are under way together. The last piece is
    // shorter: 2 MiB makes 34 pieces of 60000 and one of 57152.
    for (size_t offset = 0; offset < c.bytes; offset += 60000) {
        const size_t n = std::min<size_t>(60000, c.bytes - offset);
        ASSERT_TRUE(pair.client.Send(pair.clientId, {up.begin() + offset, up.begin() + offset + n}));
        ASSERT_TRUE(pair.server.Send(pair.serverId, {down.begin() + offset, down.begin() + offset + n}));
    }
    ASSERT_TRUE(pair.server.WaitReceived(pair.serverId, c.bytes, 30000)) << "loss " << c.loss;
    ASSERT_TRUE(pair.client.WaitReceived(pair.clientId, c.bytes, 30000)) << "loss " << c.loss;
    // Comparing digests keeps a failure to a short message in place of megabytes of bytes.
    EXPECT_EQ(Sha256(pair.server.GetReceived(pair.serverId)), Sha256(up));
    EXPECT_EQ(Sha256(pair.client.GetReceived(pair.clientId)), Sha256(down));
}

// The wrap case starts 4096 bytes below 2^32, so its 256 KiB cross the wrap early and mostly run
// beyond it.
INSTANTIATE_TEST_SUITE_P(ZnUdpStreamRelay, ZnUdpStreamRelayTransfer,
                         ::testing::Values(TransferCase{"WithoutLoss", 0, 2 << 20, 11, 0},
                                           TransferCase{"WithOnePercentLoss", 0.01, 1 << 20, 12, 0},
                                           TransferCase{"WithFivePercentLoss", 0.05, 96 << 10, 13, 0},
                                           TransferCase{"AcrossTheSequenceWrapWithAGap", 0.01, 256 << 10, 21,
                                                        0xFFFFF000u}),
                         [](const ::testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

TEST(ZnUdpStreamRelay, LostConnectNotifyStillGetsTheFirstRequestAnswered)
{
    Pair pair({}, {}, 31);
    // Counted on the relay's thread, read here.
    auto dropped = std::make_shared<std::atomic<int>>(0);
    UdpTestRelay::Impairment rule;
    // The counter moves only for kind 3, as the second half is not evaluated otherwise. The first
    // notify finds 0 and is dropped, later ones pass but are still counted.
    rule.drop = [dropped](std::span<const uint8_t> d) { return KindOf(d) == 3 && (*dropped)++ == 0; };
    pair.relay.SetImpairment(UdpTestRelay::kToTarget, rule);
    // Pair::Connect would also wait for the server, but here the client has to send while the
    // server may still lack the notify.
    const uint32_t id = pair.client.Connect(Front(pair.relay), 2);
    ASSERT_TRUE(pair.client.WaitPhase(id, Node::kConnected));
    ASSERT_TRUE(pair.client.Send(id, std::vector<uint8_t>(40, 0x5A)));
    const uint32_t serverId = pair.server.WaitPassive(Node::kConnected);
    ASSERT_NE(serverId, 0u);
    ASSERT_TRUE(pair.server.WaitReceived(serverId, 40));
    EXPECT_EQ(pair.server.GetReceived(serverId), std::vector<uint8_t>(40, 0x5A));
    ASSERT_TRUE(pair.server.Send(serverId, std::vector<uint8_t>(100, 0xA5)));
    ASSERT_TRUE(pair.client.WaitReceived(id, 100));
    EXPECT_EQ(dropped->load(), 2); // the notify was dropped once and sent again
}

TEST(ZnUdpStreamRelay, DataWaitingForTheAcceptIsDeliveredWhenItCompletes)
{
    Node::Options held;
    // The server's stream stays in kAcceptWait until CompleteAccepts, so Pair::Connect, which
    // waits for kConnected on both ends, cannot be used here.
    held.holdAccepts = true;
    Pair pair(held, {}, 41);
    const uint32_t id = pair.client.Connect(Front(pair.relay), 2);
    ASSERT_TRUE(pair.client.WaitPhase(id, Node::kConnected));
    const uint32_t serverId = pair.server.WaitPassive(Node::kAcceptWait);
    ASSERT_NE(serverId, 0u);
    const std::vector<uint8_t> bytes = RandomBytes(3000, 4);
    ASSERT_TRUE(pair.client.Send(id, bytes));
    // Everything is acknowledged while the accept is still pending ...
    ASSERT_TRUE(pair.client.WaitAllAcknowledged(id));
    // The acknowledgement says that the stream holds the bytes, not that they were handed on.
    EXPECT_TRUE(pair.server.GetReceived(serverId).empty());
    // ... and handed over as soon as the master takes the stream, without more data.
    pair.server.CompleteAccepts();
    ASSERT_TRUE(pair.server.WaitReceived(serverId, bytes.size()));
    EXPECT_EQ(pair.server.GetReceived(serverId), bytes);
}

TEST(ZnUdpStreamRelay, DisconnectReachesThePeer)
{
    Pair pair({}, {}, 51);
    ASSERT_TRUE(pair.Connect());
    ASSERT_TRUE(pair.client.Send(pair.clientId, std::vector<uint8_t>(5000, 1)));
    // The disconnect follows the send without a wait, and the count at the end shows that it does
    // not cut off data still on its way.
    ASSERT_TRUE(pair.client.Disconnect(pair.clientId));
    ASSERT_TRUE(pair.client.WaitPhase(pair.clientId, Node::kClosed));
    ASSERT_TRUE(pair.server.WaitPhase(pair.serverId, Node::kClosed));
    EXPECT_EQ(pair.server.GetReceived(pair.serverId).size(), 5000u);
}

} // namespace
