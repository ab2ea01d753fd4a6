/*
 * Checks the packet layer of the UDP streams without a socket: messages are built, encoded and
 * compared with exact byte images, or decoded and parsed again to see what a peer would read.
 * ReadBack joins those steps and gives one yes or no, so a short decode and a refused parse look
 * alike to its callers. The caller owns the decoded message next to the parsed packet, so both
 * outlive the call. The last tests cover several messages in one datagram and an address that
 * cannot be written.
 */
#include "net/ZnUdpStreamPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"

namespace {

std::vector<uint8_t> Encode(const CZnParamMessage& message)
{
    // A failed encode is recorded as a test failure but does not stop here; the bytes written so
    // far are still returned.
    ZnByteBuffer buffer;
    EXPECT_TRUE(EncodeUdpStreamPacket(message, buffer));
    return std::vector<uint8_t>(buffer.GetReadPointer(), buffer.GetReadPointer() + buffer.GetUnreadCount());
}

// Encodes, decodes and parses: what the peer reads.
bool ReadBack(const CZnParamMessage& sent, CZnParamMessage& holder, ZnUdpStreamPacket& packet)
{
    const std::vector<uint8_t> bytes = Encode(sent);
    // The decoder must use up exactly the bytes that were encoded. A smaller count, or an error
    // result, makes this false before anything is parsed.
    if (CZnParamMessage::DecodeBytes(holder, bytes.data(), bytes.size()) != static_cast<int32_t>(bytes.size()))
        return false;
    return ParseUdpStreamPacket(holder, packet);
}

const std::vector<uint8_t> kPeer = MakeIpv4SockAddr(0xC0A80105, 40000); // 192.168.1.5:40000

// Byte images worked out by hand from the integer-key layout (flags 0x03, 8-bit length
// and count, then type/key prefix and value per item).
TEST(ZnUdpStreamPacket, BytesAreThoseOfTheLayout)
{
    CZnParamMessage ack;
    // The low half of each prefix is the key, the high half the value's type: 0x22 is key 2 in two
    // bytes, 0x37 key 7 in four, both low byte first. The length 0x0d counts all 13 bytes, the
    // flags included.
    BuildAckRequest(ack, 0x1234, 0x01020304);
    EXPECT_EQ(Encode(ack), (std::vector<uint8_t>{0x03, 0x0d, 0x03, 0x13, 0x09, 0x22, 0x34, 0x12, 0x37, 0x04, 0x03,
                                                 0x02, 0x01}));

    CZnParamMessage data;
    const uint8_t abc[] = {'a', 'b', 'c'};
    // Integers take the smallest width that fits: 5 goes out in one byte (0x12), 300 in two (0x27,
    // 0x2c 0x01) and 0xFFFFFFF0 in four. The payload carries its own length byte, 3.
    BuildDataRequest(data, 5, 0xFFFFFFF0u, 300, abc);
    EXPECT_EQ(Encode(data), (std::vector<uint8_t>{0x03, 0x14, 0x05, 0x13, 0x07, 0x12, 0x05, 0x36, 0xf0, 0xff, 0xff,
                                                  0xff, 0x27, 0x2c, 0x01, 0x75, 0x03, 'a', 'b', 'c'}));

    CZnParamMessage refusal;
    BuildConnectRefusal(refusal, 7);
    const std::string text = "The requested service is not supported";
    // 0x26 is the text's 38 characters, one byte each; with these 11 bytes in front the total is
    // 49, the 0x31 of the length field. The 0x10 is the result, 16.
    std::vector<uint8_t> expected{0x03, 0x31, 0x04, 0x13, 0x02, 0x12, 0x07, 0x14, 0x10, 0x58, 0x26};
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(Encode(refusal), expected);

    CZnParamMessage request;
    BuildConnectRequest(request, 0x200, 2);
    EXPECT_EQ(Encode(request), (std::vector<uint8_t>{0x03, 0x0a, 0x03, 0x13, 0x01, 0x21, 0x00, 0x02, 0x19, 0x02}));
}

TEST(ZnUdpStreamPacket, EveryKindReadsBackWhatWasBuilt)
{
    const uint8_t payload[] = {1, 2, 3, 4, 5};
    // One holder and one packet are used over and over, so the checks of a message must stand
    // before the next ReadBack, which overwrites both.
    CZnParamMessage holder;
    ZnUdpStreamPacket p;

    CZnParamMessage m1;
    BuildConnectRequest(m1, 77, 1, u"kad");
    ASSERT_TRUE(ReadBack(m1, holder, p));
    EXPECT_EQ(p.kind, UDP_STREAM_CONNECT_REQUEST);
    EXPECT_EQ(p.senderId, 77u);
    EXPECT_EQ(p.service, 1);
    EXPECT_EQ(p.serviceName, u"kad");
    EXPECT_FALSE(p.hasAddress);

    CZnParamMessage m2;
    // A sequence with the top bit set must come back unsigned. The window is not an argument: the
    // builder puts in kUdpStreamReceiveWindow itself.
    ASSERT_TRUE(BuildConnectAccept(m2, 8, 77, 0xFFFFFF00u, kPeer));
    ASSERT_TRUE(ReadBack(m2, holder, p));
    EXPECT_EQ(p.kind, UDP_STREAM_CONNECT_RESPONSE);
    EXPECT_EQ(p.senderId, 8u);
    EXPECT_EQ(p.receiverId, 77u);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.sequence, 0xFFFFFF00u);
    EXPECT_EQ(p.window, kUdpStreamReceiveWindow);
    ASSERT_TRUE(p.hasAddress);
    EXPECT_EQ(p.address, kPeer);

    CZnParamMessage m3;
    BuildConnectRefusal(m3, 77);
    ASSERT_TRUE(ReadBack(m3, holder, p));
    EXPECT_EQ(p.result, UDP_STREAM_RESULT_SERVICE_NOT_SUPPORTED);
    EXPECT_EQ(p.errorText, u"The requested service is not supported");

    CZnParamMessage m4;
    ASSERT_TRUE(BuildConnectNotify(m4, 8, 12345, kPeer));
    ASSERT_TRUE(ReadBack(m4, holder, p));
    EXPECT_EQ(p.kind, UDP_STREAM_CONNECT_NOTIFY);
    EXPECT_EQ(p.sequence, 12345u);
    EXPECT_EQ(p.address, kPeer);

    CZnParamMessage m5;
    BuildDataRequest(m5, 8, 99, 1000, payload);
    ASSERT_TRUE(ReadBack(m5, holder, p));
    EXPECT_EQ(p.kind, UDP_STREAM_DATA_REQUEST);
    EXPECT_EQ(p.sequence, 99u);
    EXPECT_TRUE(p.hasAck);
    EXPECT_EQ(p.ack, 1000u);
    EXPECT_EQ(std::vector<uint8_t>(p.payload.begin(), p.payload.end()), std::vector<uint8_t>(payload, payload + 5));

    CZnParamMessage m6;
    BuildDisconnectResponse(m6, 8, UDP_STREAM_RESULT_NOT_MATCHED);
    ASSERT_TRUE(ReadBack(m6, holder, p));
    EXPECT_EQ(p.kind, UDP_STREAM_DISCONNECT_RESPONSE);
    EXPECT_EQ(p.errorText, u"Session not matched");

    CZnParamMessage m7;
    // A good result carries no error text at all, so the key is looked for in the built message
    // itself.
    BuildDisconnectResponse(m7, 8, UDP_STREAM_RESULT_OK);
    EXPECT_FALSE(m7.HasParam(PARAM_ERROR_TEXT));

    CZnParamMessage m8;
    BuildDisconnectRequest(m8, 3, 4);
    ASSERT_TRUE(ReadBack(m8, holder, p));
    EXPECT_EQ(p.senderId, 3u);
    EXPECT_EQ(p.receiverId, 4u);
}

// Packets a peer might send that lack or garble a key their kind needs.
TEST(ZnUdpStreamPacket, IncompletePacketsAreRefused)
{
    struct Case {
        const char* what;
        void (*build)(CZnParamMessage&);
    };
    const Case cases[] = {
        {"no kind", [](CZnParamMessage& m) { m.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, 1); }},
        {"unknown kind", [](CZnParamMessage& m) { BuildUdpStreamReply(m, 4, 1, 0); }},
        {"kind as text", [](CZnParamMessage& m) { m.SetParamString(PARAM_MESSAGE_KIND, u"9"); }},
        {"request from id 0", [](CZnParamMessage& m) { BuildConnectRequest(m, 0, 1); }},
        {"request without service",
         [](CZnParamMessage& m) {
             // The builder sets the service, so the message is replaced by an empty one that gets
             // the kind and sender only.
             BuildConnectRequest(m, 5, 1);
             CZnParamMessage copy;
             copy.SetParamUInt(PARAM_MESSAGE_KIND, 1);
             copy.SetParamUInt(PARAM_SENDER_CONNECTION_ID, 5);
             m = copy;
         }},
        {"service name not text",
         [](CZnParamMessage& m) {
             BuildConnectRequest(m, 5, 1);
             m.SetParamUInt(PARAM_SERVICE_NAME, 3);
         }},
        {"accept without sequence",
         [](CZnParamMessage& m) {
             m.SetParamUInt(PARAM_MESSAGE_KIND, 2);
             m.SetParamUInt(PARAM_SENDER_CONNECTION_ID, 5);
             m.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, 6);
             m.SetParamUInt(PARAM_RESULT, 0);
             m.SetParamUInt(PARAM_RECEIVE_WINDOW, 32768);
         }},
        {"response without result",
         [](CZnParamMessage& m) {
             m.SetParamUInt(PARAM_MESSAGE_KIND, 2);
             m.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, 6);
         }},
        {"data without payload",
         [](CZnParamMessage& m) {
             // An acknowledgement turned into kind 7 with a sequence added: receiver, sequence and
             // ack are present, so the payload is the only thing the parser can miss.
             BuildAckRequest(m, 1, 2);
             m.SetParamUInt(PARAM_MESSAGE_KIND, 7);
             m.SetParamUInt(PARAM_SEQUENCE_NUMBER, 2);
         }},
        {"payload as number",
         [](CZnParamMessage& m) {
             BuildDataRequest(m, 1, 2, 3, {});
             m.SetParamUInt(PARAM_PAYLOAD, 4);
         }},
        {"sequence beyond 32 bits",
         [](CZnParamMessage& m) {
             const uint8_t b[] = {1};
             BuildDataRequest(m, 1, 2, 3, b);
             // 0x100000000 is one more than 32 bits hold. Cut down to 32 bits it would read as a
             // valid 0, so the parser has to check the range before narrowing.
             m.SetParam(PARAM_SEQUENCE_NUMBER, [] {
                 CZnVariant v;
                 v.SetUInt64(0x100000000ull);
                 return v;
             }());
         }},
        {"ack without number",
         [](CZnParamMessage& m) {
             m.SetParamUInt(PARAM_MESSAGE_KIND, 9);
             m.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, 1);
         }},
        {"disconnect without sender",
         [](CZnParamMessage& m) {
             m.SetParamUInt(PARAM_MESSAGE_KIND, 5);
             m.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, 1);
         }},
    };
    for (const Case& c : cases) {
        // Fresh objects for each case keep the keys of one from completing the next.
        CZnParamMessage sent;
        c.build(sent);
        CZnParamMessage holder;
        ZnUdpStreamPacket packet;
        EXPECT_FALSE(ReadBack(sent, holder, packet)) << c.what;
    }
}

TEST(ZnUdpStreamPacket, DatagramMessagesAreHandedInTurnUntilOneFails)
{
    CZnParamMessage a, b;
    BuildAckRequest(a, 1, 10);
    BuildAckRequest(b, 2, 20);
    std::vector<uint8_t> datagram = Encode(a);
    const std::vector<uint8_t> second = Encode(b);
    datagram.insert(datagram.end(), second.begin(), second.end());

    std::vector<uint32_t> seen;
    auto collect = [&](const CZnParamMessage& m) {
        ZnUdpStreamPacket p;
        EXPECT_TRUE(ParseUdpStreamPacket(m, p));
        seen.push_back(p.receiverId);
        return true;
    };
    // The result counts the messages handed to the handler, including one it answers with false,
    // which is why the call below gives 1 and not 0.
    EXPECT_EQ(ForEachUdpStreamMessage(datagram, collect), 2);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));

    // The handler's false ends the datagram.
    EXPECT_EQ(ForEachUdpStreamMessage(datagram, [](const CZnParamMessage&) { return false; }), 1);

    // A cut second message ends it too; so does garbage in front.
    seen.clear();
    // Each message here is 9 bytes (3 of header, three items of 2), so the cut leaves 8 bytes of
    // the second. The first is still handed over.
    std::vector<uint8_t> cut(datagram.begin(), datagram.end() - 1);
    EXPECT_EQ(ForEachUdpStreamMessage(cut, collect), 1);
    // There is no search for the next good message: two whole ones follow the garbage and neither
    // is counted.
    std::vector<uint8_t> garbage{0xFF, 0xFF, 0xFF};
    garbage.insert(garbage.end(), datagram.begin(), datagram.end());
    EXPECT_EQ(ForEachUdpStreamMessage(garbage, collect), 0);
    EXPECT_EQ(ForEachUdpStreamMessage({}, collect), 0);
}

TEST(ZnUdpStreamPacket, AddressThatCannotBeWrittenLeavesTheAcceptIncomplete)
{
    CZnParamMessage m;
    // Eight bytes are fewer than an IPv4 socket address has. The builder must report it and leave
    // no address family behind.
    const std::vector<uint8_t> shortAddress(8, 0);
    EXPECT_FALSE(BuildConnectAccept(m, 1, 2, 3, shortAddress));
    EXPECT_FALSE(m.HasParam(PARAM_ADDRESS_FAMILY));
}

} // namespace
