// The stream engine driven packet by packet: what a peer sends in, what must come out.
#include "net/ZnUdpStream.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"

namespace {

const std::vector<uint8_t> kPeer = MakeIpv4SockAddr(0x7F000002, 5000);

// A stream whose sent packets are kept for the test to read.
struct Scripted {
    // Packets in the order the stream sent them. Tests clear this list between steps, which leaves
    // `holders` alone.
    std::vector<ZnUdpStreamPacket> sent;
    // Owns each message a packet in `sent` was parsed from until the fixture ends. The pointers
    // keep a message at the same address when the vector grows.
    std::vector<std::unique_ptr<CZnParamMessage>> holders;
    // Declared last because its callback writes to both lists: they exist before the stream is
    // built and are destroyed after it.
    ZnUdpStream stream{10, kPeer, [this](const CZnParamMessage& m) {
                           holders.push_back(std::make_unique<CZnParamMessage>(m));
                           ZnUdpStreamPacket p;
                           // Whatever a test is about, an outgoing message that cannot be parsed
                           // fails it here.
                           EXPECT_TRUE(ParseUdpStreamPacket(*holders.back(), p));
                           sent.push_back(p);
                           return true;
                       }};

    // An established active stream: own sequence `mine`, the peer's `theirs`.
    void Establish(uint32_t mine, uint32_t theirs, uint32_t now = 1000, int32_t service = 1)
    {
        // Connecting again while a connect is under way is allowed: the first test does it with
        // the same sequence.
        stream.Connect(mine, service, now);
        ZnUdpStreamPacket accept;
        accept.kind = UDP_STREAM_CONNECT_RESPONSE;
        accept.senderId = 77;
        accept.receiverId = 10;
        accept.sequence = theirs;
        accept.window = kUdpStreamReceiveWindow;
        accept.address = MakeIpv4SockAddr(0xCB007105, 6000);
        // Without an address the same response would fail the connect.
        accept.hasAddress = true;
        // The response comes 30 ms after the request. This sets the round trip to 30 and the last
        // traffic to now + 30, by default 1030; later tests calculate from both.
        EXPECT_EQ(stream.OnPacket(accept, now + 30).event, ZnUdpStream::kConnected);
        // Drops the handshake packets, so that tests count only what follows.
        sent.clear();
    }
    // Feeds in one data packet without an acknowledgement, so it frees nothing on the sending
    // side. Different fill bytes let a test see the order of delivery.
    ZnUdpStream::Outcome Data(uint32_t sequence, size_t length, uint32_t now, uint8_t fill = 1)
    {
        // Static, so the bytes stay in place after the call returns. The next call overwrites
        // them.
        static std::vector<uint8_t> bytes;
        bytes.assign(length, fill);
        ZnUdpStreamPacket p;
        p.kind = UDP_STREAM_DATA_REQUEST;
        p.receiverId = 10;
        p.sequence = sequence;
        p.payload = bytes;
        return stream.OnPacket(p, now);
    }
    // Feeds in a bare acknowledgement. `ack` is the next byte the peer expects, so it covers all
    // bytes before it.
    void Ack(uint32_t ack, uint32_t now)
    {
        ZnUdpStreamPacket p;
        p.kind = UDP_STREAM_ACK_REQUEST;
        p.receiverId = 10;
        p.ack = ack;
        p.hasAck = true;
        stream.OnPacket(p, now);
    }
    int Count(int32_t kind) const
    {
        int n = 0;
        for (const ZnUdpStreamPacket& p : sent)
            n += p.kind == kind;
        return n;
    }
};

TEST(ZnUdpStream, HandshakeStartsSlowAndTheFirstAckDoublesTheWindow)
{
    Scripted s;
    // Called directly so that the request can be read, because Establish clears the list after
    // connecting.
    s.stream.Connect(5000, 1, 1000);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.sent[0].kind, UDP_STREAM_CONNECT_REQUEST);
    EXPECT_EQ(s.sent[0].senderId, 10u);
    s.sent.clear();
    s.Establish(5000, 9000);
    EXPECT_EQ(s.stream.GetRemoteId(), 77u);
    EXPECT_EQ(s.stream.GetSendSide().GetCongestionWindow(), 1024u);
    EXPECT_EQ(s.stream.GetSendSide().GetSlowStartThreshold(), 16384u);
    EXPECT_EQ(s.stream.GetSendSide().GetRoundTrip(), 30u);

    const std::vector<uint8_t> bytes(3000, 7);
    // Split into segments of 1024, 1024 and 952 bytes.
    ASSERT_TRUE(s.stream.Queue(bytes, false, 2000));
    ASSERT_EQ(s.sent.size(), 1u); // one segment fills the first window
    // Data start at the very sequence given to Connect; the handshake uses up no number.
    EXPECT_EQ(s.sent[0].sequence, 5000u);
    EXPECT_EQ(s.sent[0].ack, 9000u);
    EXPECT_EQ(s.sent[0].payload.size(), 1024u);
    // The acknowledged segment raises the window from 1024 to 2048. The remaining 1024 and 952
    // bytes make 1976, so both segments fit.
    s.Ack(5000 + 1024, 2050);
    EXPECT_EQ(s.stream.GetSendSide().GetCongestionWindow(), 2048u);
    EXPECT_EQ(s.sent.size(), 3u); // two more go out
}

TEST(ZnUdpStream, ConnectResponseWithoutAddressFailsTheConnect)
{
    Scripted s;
    s.stream.Connect(1, 1, 0);
    ZnUdpStreamPacket accept;
    // `hasAddress` stays false and the result is left at its default, so the missing address is
    // the only reason to fail.
    accept.kind = UDP_STREAM_CONNECT_RESPONSE;
    accept.senderId = 5;
    accept.window = kUdpStreamReceiveWindow;
    const ZnUdpStream::Outcome outcome = s.stream.OnPacket(accept, 10);
    EXPECT_EQ(outcome.event, ZnUdpStream::kConnectFailed);
    EXPECT_EQ(outcome.result, UDP_STREAM_RESULT_NO_ADDRESS);

    Scripted refused;
    refused.stream.Connect(1, 1, 0);
    // The packet still has no address. The result sent by the peer takes precedence over that.
    accept.result = UDP_STREAM_RESULT_SERVICE_NOT_SUPPORTED;
    EXPECT_EQ(refused.stream.OnPacket(accept, 10).result, UDP_STREAM_RESULT_SERVICE_NOT_SUPPORTED);
}

TEST(ZnUdpStream, OutOfOrderDataIsHeldAndAcknowledgedAtOnce)
{
    Scripted s;
    s.Establish(1, 100);
    // Byte 100 is expected but the packet starts at 1124, so it is held and nothing is delivered
    // yet.
    EXPECT_EQ(s.Data(100 + 1024, 1024, 2000, 2).event, ZnUdpStream::kNoEvent);
    ASSERT_EQ(s.Count(UDP_STREAM_ACK_REQUEST), 1);
    EXPECT_EQ(s.sent.back().ack, 100u); // a duplicate acknowledgement names the gap
    // Filling the gap releases the held segment too: one event covers 2048 bytes, the late segment
    // (1) before the early one (2).
    EXPECT_EQ(s.Data(100, 1024, 2001, 1).event, ZnUdpStream::kDelivered);
    ZnIoBuffer& delivered = s.stream.GetDelivery();
    ASSERT_EQ(delivered.GetUnreadCount(), 2048);
    EXPECT_EQ(delivered.GetReadPointer()[0], 1);
    EXPECT_EQ(delivered.GetReadPointer()[1024], 2);

    // A duplicate and old data are acknowledged at once too.
    s.sent.clear();
    s.Data(100, 1024, 2002);
    // Byte 2148 is expected now. This packet starts 2048 bytes beyond even a fully open receive
    // window, yet it is answered.
    s.Data(100 + 4096 + kUdpStreamReceiveWindow, 10, 2003);
    EXPECT_EQ(s.Count(UDP_STREAM_ACK_REQUEST), 2);
}

TEST(ZnUdpStream, ReceiveOrderFollowsTheWrap)
{
    // Segments on both sides of 2^32, arriving backwards with the first one last.
    Scripted s;
    // This is 2^32 - 2048, so the four segments start at 0xFFFFF800, 0xFFFFFC00, 0 and 1024.
    // Comparing the plain numbers would put the last two first.
    const uint32_t start = 0xFFFFF800u;
    s.Establish(1, start);
    const uint32_t sequences[] = {start + 3072, start + 2048, start + 1024};
    // Fill bytes 4, 3 and 2 go with the fourth, third and second segment, so correct delivery
    // reads 1, 2, 3, 4.
    for (uint32_t i = 0; i < 3; ++i)
        s.Data(sequences[i], 1024, 2000 + i, static_cast<uint8_t>(4 - i));
    EXPECT_EQ(s.stream.GetReceiveSide().GetHeldSegmentCount(), 3u);
    EXPECT_EQ(s.Data(start, 1024, 2010, 1).event, ZnUdpStream::kDelivered);
    ZnIoBuffer& delivered = s.stream.GetDelivery();
    ASSERT_EQ(delivered.GetUnreadCount(), 4096);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(delivered.GetReadPointer()[i * 1024], i + 1);
    // The sum wraps as well: the next expected byte is 2048.
    EXPECT_EQ(s.stream.GetReceiveSide().GetNextExpected(), start + 4096);
}

TEST(ZnUdpStream, AckCarriedOnDataFreesSegments)
{
    Scripted s;
    s.Establish(500, 100);
    s.stream.Queue(std::vector<uint8_t>(1024, 1), false, 2000);
    ZnUdpStreamPacket data;
    const std::vector<uint8_t> payload(10, 9);
    data.kind = UDP_STREAM_DATA_REQUEST;
    data.sequence = 100;
    data.payload = payload;
    // Covers the whole queued segment, bytes 500 to 1523. An acknowledgement on a data packet must
    // free it just as a bare one does.
    data.ack = 500 + 1024;
    data.hasAck = true;
    s.stream.OnPacket(data, 2100);
    EXPECT_TRUE(s.stream.IsAllAcknowledged());
    EXPECT_TRUE(s.stream.GetSendSide().GetSegments().empty());
}

TEST(ZnUdpStream, SecondDuplicateAckResendsTheOldestSegment)
{
    Scripted s;
    s.Establish(0, 100);
    // Six segments, starting at 0, 1024 and so on up to 5120. Only the first fits the opening
    // window.
    s.stream.Queue(std::vector<uint8_t>(6 * 1024, 1), false, 2000);
    s.Ack(1024, 2010); // window 2048
    s.Ack(2048, 2020); // window 3072: segments up to 5 in flight
    s.sent.clear();
    // Acknowledges nothing new while data are in flight, which makes it a duplicate.
    s.Ack(2048, 2030);
    EXPECT_EQ(s.Count(UDP_STREAM_DATA_REQUEST), 0); // the first duplicate waits
    s.Ack(2048, 2031);
    ASSERT_EQ(s.Count(UDP_STREAM_DATA_REQUEST), 1);
    // The oldest unacknowledged byte is 2048, so the segment starting there is the one resent.
    EXPECT_EQ(s.sent.back().sequence, 2048u);
    // Another duplicate soon after does not resend the same segment again ...
    s.Ack(2048, 2040);
    // Only 9 ms have passed since the resend at 2031.
    EXPECT_EQ(s.Count(UDP_STREAM_DATA_REQUEST), 1);
    // ... until the guard time has passed.
    s.Ack(2048, 2031 + 200);
    EXPECT_EQ(s.Count(UDP_STREAM_DATA_REQUEST), 2);
}

TEST(ZnUdpStream, RoundTripSamplesAreClamped)
{
    // A sample below 100 ms counts as 100 and one above 2000 ms as 2000. The results are therefore
    // 37 for the 50 ms delay and 227 for the 3000 ms delay.
    struct Case {
        uint32_t delay;
        uint32_t expected;
    };
    // Handshake round trip 30 ms, then one sample: (30 x 90 + clamp(sample) x 10) / 100.
    for (const Case c : {Case{50, (30 * 90 + 100 * 10) / 100}, Case{3000, (30 * 90 + 2000 * 10) / 100}}) {
        Scripted s;
        s.Establish(0, 100);
        s.stream.Queue(std::vector<uint8_t>(100, 1), false, 5000);
        // The retransmit timer is never run here, so even the late acknowledgement answers a
        // segment sent once.
        s.Ack(100, 5000 + c.delay);
        EXPECT_EQ(s.stream.GetSendSide().GetRoundTrip(), c.expected) << c.delay;
    }
}

TEST(ZnUdpStream, RetransmissionBacksOffAndGivesUpAfterNineResends)
{
    struct Case {
        int32_t service;
        uint32_t firstTimeout;
        uint32_t longestTimeout;
    };
    // Round trip 30 counts as 200: back-off 4 gives 800 ms, doubling to 8 x 200 = 1600.
    for (const Case c : {Case{1, 800, 1600}, Case{2, 800, 1600}}) {
        Scripted s;
        s.Establish(0, 100, 1000, c.service);
        s.stream.Queue(std::vector<uint8_t>(10, 1), false, 2000);
        uint32_t now = 2000;
        // One millisecond before the first time-out the stream must still be alive.
        EXPECT_EQ(s.stream.OnRetransmitTimer(now + c.firstTimeout - 1).event, ZnUdpStream::kNoEvent);
        s.sent.clear();
        int resends = 0;
        ZnUdpStream::Outcome outcome;
        // With a timer call every 500 ms, those time-outs put the resends at 3000, 5000 and so on
        // up to 19000, and the end at 21000. That is pass 38, so the limit of 40 only stops a
        // stream that never gives up.
        for (int pass = 0; pass < 40 && outcome.event == ZnUdpStream::kNoEvent; ++pass) {
            now += 500;
            outcome = s.stream.OnRetransmitTimer(now);
            // `sent` is not cleared between passes, so this is a running total. It is also taken
            // on the pass that gives up, which must not add a resend.
            resends = s.Count(UDP_STREAM_DATA_REQUEST);
        }
        EXPECT_EQ(outcome.event, ZnUdpStream::kPeerGone) << c.service;
        EXPECT_EQ(resends, 9);
        EXPECT_EQ(s.stream.GetVirtualState(), VIRTUAL_SOCKET_STATE_CLOSED);
        // Losses bring the threshold down from 16384 to two segments.
        EXPECT_EQ(s.stream.GetSendSide().GetSlowStartThreshold(), 2048u);
    }
}

TEST(ZnUdpStream, ServiceTwoNeverWaitsMoreThanTwoAndAHalfSeconds)
{
    for (int32_t service : {1, 2}) {
        Scripted s;
        s.Establish(0, 100, 1000, service);
        // A slow path: round trip 2000 ms gives time-outs of 4 x 2000, clamped.
        for (int i = 0; i < 40; ++i) {
            // Each round sends one byte and has it acknowledged 2000 ms later, before the next is
            // queued. Every sample moves the average a tenth of the way from 30 towards 2000, so
            // 40 rounds bring it close.
            s.stream.Queue(std::vector<uint8_t>(1, 1), false, 10000 + i * 3000);
            s.Ack(1 + i, 10000 + i * 3000 + 2000);
        }
        s.stream.Queue(std::vector<uint8_t>(1, 1), false, 200000);
        s.sent.clear();
        s.stream.OnRetransmitTimer(200000 + 2500);
        // Four times the round trip is far above 2500 ms, so a resend this early shows the lower
        // limit of service 2.
        EXPECT_EQ(s.Count(UDP_STREAM_DATA_REQUEST), service == 2 ? 1 : 0) << service;
        // Another 2500 ms gives service 2 its second resend, so doubling the back-off does not
        // lift the limit. Service 1 resends for the first time.
        s.stream.OnRetransmitTimer(200000 + 5000);
        EXPECT_EQ(s.Count(UDP_STREAM_DATA_REQUEST), service == 2 ? 2 : 1) << service;
    }
}

TEST(ZnUdpStream, DelayedBytesWaitUntilThereAreMoreThanThirtyOne)
{
    Scripted s;
    s.Establish(0, 100);
    s.stream.Queue(std::vector<uint8_t>(20, 1), true, 2000);
    // 20 + 11 = 31 bytes, still not enough to send.
    s.stream.Queue(std::vector<uint8_t>(11, 1), true, 2001);
    EXPECT_EQ(s.Count(UDP_STREAM_DATA_REQUEST), 0);
    // The 32nd byte releases all the bytes held so far, joined into one segment.
    s.stream.Queue(std::vector<uint8_t>(1, 1), true, 2002);
    ASSERT_EQ(s.Count(UDP_STREAM_DATA_REQUEST), 1);
    EXPECT_EQ(s.sent.back().payload.size(), 32u);

    Scripted timer;
    timer.Establish(0, 100);
    timer.stream.Queue(std::vector<uint8_t>(5, 1), true, 2000);
    // TrySend sends held bytes even though 5 is below the limit; otherwise a short tail would wait
    // for more data.
    timer.stream.TrySend(2100);
    EXPECT_EQ(timer.Count(UDP_STREAM_DATA_REQUEST), 1);
}

TEST(ZnUdpStream, TrafficInEitherDirectionKeepsTheStreamAlive)
{
    Scripted s;
    s.Establish(0, 100, 1000);
    const uint32_t timeout = 60000;
    // Silence is counted from the connect response at 1030. The stream becomes idle at exactly the
    // time-out, not one millisecond earlier.
    EXPECT_FALSE(s.stream.IsIdle(timeout, 1030 + timeout - 1));
    EXPECT_TRUE(s.stream.IsIdle(timeout, 1030 + timeout));
    // Only receiving: alive while data keep coming.
    s.Data(100, 10, 1030 + timeout);
    EXPECT_FALSE(s.stream.IsIdle(timeout, 1030 + timeout + 100));
    // The data at 61030 restarted the count, so the next limit is 121030.
    EXPECT_TRUE(s.stream.IsIdle(timeout, 1030 + 2 * timeout));
    // Only sending: the acknowledgements keep it alive.
    s.stream.Queue(std::vector<uint8_t>(10, 1), false, 1030 + 2 * timeout);
    s.Ack(10, 1030 + 2 * timeout + 5);
    EXPECT_FALSE(s.stream.IsIdle(timeout, 1030 + 2 * timeout + 100));
}

TEST(ZnUdpStream, LostConnectNotifyIsRepeatedWhenThePeerRefusesOurData)
{
    Scripted s;
    s.Establish(0, 100);
    s.stream.Queue(std::vector<uint8_t>(40, 1), false, 2000);
    s.sent.clear();
    ZnUdpStreamPacket refusal;
    refusal.kind = UDP_STREAM_INVALID_STATE;
    refusal.receiverId = 10;
    refusal.result = UDP_STREAM_RESULT_INVALID_STATE;
    s.stream.OnPacket(refusal, 2010);
    ASSERT_EQ(s.sent.size(), 2u);
    // The notify has to go first: a peer that has not finished the handshake would refuse the
    // repeated data again.
    EXPECT_EQ(s.sent[0].kind, UDP_STREAM_CONNECT_NOTIFY);
    // The sequence given to Connect, not the one reached after the 40 queued bytes.
    EXPECT_EQ(s.sent[0].sequence, 0u);
    EXPECT_EQ(s.sent[1].kind, UDP_STREAM_DATA_REQUEST);

    // A peer that lost the stream altogether ends ours.
    ZnUdpStreamPacket gone;
    gone.kind = UDP_STREAM_DISCONNECT_RESPONSE;
    gone.result = UDP_STREAM_RESULT_SESSION_NOT_FOUND;
    EXPECT_EQ(s.stream.OnPacket(gone, 2020).event, ZnUdpStream::kPeerGone);
}

TEST(ZnUdpStream, DataBeforeTheHandshakeCompletesIsRefused)
{
    Scripted s;
    s.stream.Accept(77, 2, 1000, 0);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.sent[0].kind, UDP_STREAM_CONNECT_RESPONSE);
    EXPECT_EQ(s.sent[0].address, kPeer);
    s.sent.clear();
    // No connect notify has arrived yet, so the accepting side may not take data.
    s.Data(5, 10, 10);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.sent[0].kind, UDP_STREAM_INVALID_STATE);
    // The refused packet named no sender. The id comes from Accept.
    EXPECT_EQ(s.sent[0].receiverId, 77u);
    EXPECT_EQ(s.sent[0].errorText, u"Invalid session state");
}

} // namespace
