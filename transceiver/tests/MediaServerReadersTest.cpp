// The protocol readers against the test servers: a plain exchange over a loopback
// socket reads the header and every data packet as a client would, and files the
// packets into packet groups.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "AsfInsertionTree.h"
#include "AsfTestFiles.h"
#include "MmsTcpTestServer.h"
#include "RtspTestServer.h"
#include "net/ZnHttpResponse.h"
#include "net/ZnHttpRequest.h"
#include "platform/Utf.h"
#include "transceiver/protocols/ZnMmsMessage.h"
#include "transceiver/protocols/ZnRtpAsfPacket.h"
#include "transceiver/protocols/ZnRtspDescription.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A blocking loopback connection that reads into a buffer on demand.
class Connection {
public:
    // A failed connect is only noted in m_connected, which the test asserts before it sends
    // anything.
    explicit Connection(uint16_t port)
    {
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        m_connected = connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval bound{20, 0}; // a server that stops answering fails the test, not hangs it
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }
    ~Connection() { close(m_socket); }
    bool IsConnected() const { return m_connected; }
    // True only if a single send took every byte; a shorter count is a failure and is not retried.
    bool Send(const void* data, size_t size) { return send(m_socket, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size); }
    bool Send(const std::string& text) { return Send(text.data(), text.size()); }
    bool Send(const ZnByteBuffer& b) { return Send(b.GetReadPointer(), static_cast<size_t>(b.GetUnreadCount())); }
    // Reads more bytes into the buffer; false at the end or after the bound.
    bool More()
    {
        uint8_t chunk[65536];
        const ssize_t got = recv(m_socket, chunk, sizeof chunk, 0);
        // End of stream, socket error and the receive timeout all end up here as false.
        if (got <= 0)
            return false;
        in.WriteBytes(chunk, static_cast<int32_t>(got));
        return true;
    }
    // Reads until `parse` gives a positive count, which is consumed; the count, or -1.
    template <class Parse>
    int32_t Take(Parse&& parse)
    {
        // Parses before reading, because an earlier read may already have brought in the next
        // message. Zero means incomplete and leads to another read; a negative count is malformed
        // input and ends the wait. With 100 bytes buffered and a message of 60, parse gives 60,
        // Skip leaves 40, and the next Take starts on those without touching the socket.
        for (;;) {
            const int32_t taken = parse(in);
            if (taken > 0) {
                in.Skip(taken);
                return taken;
            }
            if (taken < 0 || !More())
                return -1;
        }
    }

    // Bytes left over from one message stay here for the next Take; the RTSP test also peeks at
    // the first one to choose a parser.
    ZnByteBuffer in;

private:
    int m_socket = -1;
    bool m_connected = false;
};

// Copies the unread part and leaves the buffer's position alone.
Bytes BytesOf(const ZnByteBuffer& b) { return Bytes(b.GetReadPointer(), b.GetReadPointer() + b.GetUnreadCount()); }

const asftest::AsfFile& CompleteFile()
{
    // Made and split on the first call, then shared by the tests that follow. Callers run
    // ASF_REQUIRE_FFMPEG first, before the file has to be generated.
    static const asftest::AsfFile file = asftest::SplitFile(asftest::ReadFileBytes(asftest::MakeAsf("complete.asf", "")), 3200);
    return file;
}

// Files every packet and checks that each second's group holds the packets of that second.
void ExpectFiled(const Bytes& header, const std::vector<Bytes>& packets, size_t fileCount)
{
    // The tree gets the header that came over the wire or the file's own, then the packets under
    // locations 0, 1, 2 and so on in order of arrival. The assertions return from this helper
    // only, not from the calling test.
    asftest::InsertionTree tree(header);
    int32_t location = 0;
    for (const auto& packet : packets)
        ASSERT_TRUE(tree.Insert(packet, location++));
    // Summing over the groups shows a packet that was accepted but not kept, or kept twice.
    int32_t filed = 0;
    for (CZnObject* g = tree.Groups().GetFirstChild(); g; g = tree.Groups().GetNextChild(g))
        filed += static_cast<CZnContainerObject*>(g)->GetCount();
    EXPECT_EQ(static_cast<size_t>(filed), fileCount);
    const auto sequences = tree.Sequences(tree.Groups());
    ASSERT_FALSE(sequences.empty());
    for (int32_t s : sequences) {
        // The last second is exempt, as no later packet follows it. With sequences 5, 6 and 7,
        // groups 5 and 6 must be completed and 7 may be in any state.
        if (s != sequences.back()) {
            EXPECT_EQ(tree.Group(s)->GetState(), PACKET_GROUP_STATE_COMPLETED) << "second " << s;
        }
    }
}

// Plays the client's side in order: opening commands, the header in parts, the start of play, then
// data until the end notice. What arrives must equal the source file byte for byte before it is
// filed.
TEST(MediaServerReaders, MmsOverTcp)
{
    ASF_REQUIRE_FFMPEG();
    const auto& file = CompleteFile();
    ASSERT_FALSE(file.packets.empty());
    asftest::MmsTcpTestServer server(file, 3200);
    ASSERT_TRUE(server.Start());
    Connection c(server.GetPort());
    ASSERT_TRUE(c.IsConnected());

    uint32_t sequence = 0;
    // Sends one command under the next sequence number and takes exactly one message as its reply.
    // Replies are matched by position alone, so no command may be sent while other messages are
    // still due. The checks are EXPECT because a fatal assertion cannot return from a lambda that
    // yields a value.
    const auto command = [&](uint16_t number, uint32_t w1, uint32_t w2, const std::vector<uint32_t>& words, uint16_t expected) {
        ZnByteBuffer body;
        for (uint32_t w : words)
            body.WriteUInt32(w, ZN_ORDER_LITTLE_ENDIAN);
        ZnByteBuffer out;
        WriteMmsCommand(out, number, sequence++, w1, w2, body, true);
        EXPECT_TRUE(c.Send(out));
        ZnMmsMessage message;
        EXPECT_GT(c.Take([&](ZnByteBuffer& in) { return ZnMmsMessage::Parse(message, in); }), 0);
        ZnMmsCommand reply;
        EXPECT_GT(ZnMmsCommand::Parse(reply, message.payload), 0);
        EXPECT_EQ(reply.number, expected);
        EXPECT_FALSE(IsMmsFailure(reply));
        return reply;
    };
    // The last argument is the number expected in the reply, which need not repeat the request's:
    // 0x05 is answered by 0x06 and 0x15 by 0x11.
    command(0x01, 0, 0x0004000B, {0, 0}, 0x01);
    command(0x02, 0, 0, {0, 0, 2, 0x00300000}, 0x02);
    const ZnMmsCommand opened = command(0x05, 1, 0xFFFFFFFF, {0, 0, 0}, 0x06);
    EXPECT_GE(opened.body.GetUnreadCount(), 64);
    command(0x15, 1, 0, {0, 0x00800000, 0xFFFFFFFF, 0, 0, 0, 0, 0x40AC2000, 2, 0}, 0x11);

    Bytes header;
    // The header may be spread over several messages; the payloads are joined until one has flag
    // 0x08 set. All of them must be taken here, or the next command would read a header part as
    // its reply.
    for (bool last = false; !last;) {
        ZnMmsMessage message;
        ASSERT_GT(c.Take([&](ZnByteBuffer& in) { return ZnMmsMessage::Parse(message, in); }), 0);
        ASSERT_EQ(message.type, MMS_MESSAGE_HEADER_DATA);
        const Bytes part = BytesOf(message.payload);
        header.insert(header.end(), part.begin(), part.end());
        last = (message.flags & 0x08) != 0;
    }
    EXPECT_EQ(header, file.header);
    command(0x33, 0xFFFFFFFF, 0x00760074, {2, 0x0001FFFF, 0x0002FFFF}, 0x21);
    // The final word, 4, comes back as the incarnation of each data message, which the loop below
    // checks.
    command(0x07, 1, 0x0001FFFF, {0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0x00FFFFFF, 4}, 0x05);

    std::vector<Bytes> packets;
    for (;;) {
        ZnMmsMessage message;
        ASSERT_GT(c.Take([&](ZnByteBuffer& in) { return ZnMmsMessage::Parse(message, in); }), 0);
        // A command message ends the loop whatever its number; the expectation then reports one
        // that is not the end of the stream.
        if (message.type == MMS_MESSAGE_COMMAND) {
            ZnMmsCommand notice;
            ASSERT_GT(ZnMmsCommand::Parse(notice, message.payload), 0);
            EXPECT_EQ(notice.number, MMS_COMMAND_END_OF_STREAM);
            break;
        }
        ASSERT_EQ(message.type, MMS_MESSAGE_DATA);
        EXPECT_EQ(message.incarnation, 4);
        packets.push_back(BytesOf(message.payload));
    }
    // Compared as a plain boolean, so a mismatch does not print the packets' contents.
    EXPECT_TRUE(packets == file.packets);
    ExpectFiled(header, packets, file.packets.size());
}

struct RtspCase {
    const char* what;
    asftest::RtspTestServerOptions options;
};

// GoogleTest finds this by argument lookup and names the case in its output instead of dumping the
// struct's bytes.
void PrintTo(const RtspCase& c, std::ostream* os) { *os << c.what; }

class MediaServerReadersRtsp : public ::testing::TestWithParam<RtspCase> {};

// Runs DESCRIBE, one SETUP per stream and PLAY on a single connection, then reads media from that
// same connection. The options decide how the server sends packets, whether it redirects first and
// whether it announces a new description midway.
TEST_P(MediaServerReadersRtsp, DescribeSetupPlay)
{
    ASF_REQUIRE_FFMPEG();
    const auto& file = CompleteFile();
    ASSERT_FALSE(file.packets.empty());
    const auto& options = GetParam().options;
    asftest::RtspTestServer server(file, options);
    ASSERT_TRUE(server.Start());
    Connection c(server.GetPort());
    ASSERT_TRUE(c.IsConnected());
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.GetPort());
    int cseq = 0;
    // CSeq goes up before each request, so the first carries 1. Media can share the connection
    // with responses, so interleaved frames are skipped before parsing; when the skip returns
    // false, the 0 makes Take read more.
    const auto request = [&](const std::string& method, const std::string& uri, const std::string& headers) {
        EXPECT_TRUE(IsSafeRtspUri(platform::Utf8ToUtf16(uri)));
        EXPECT_TRUE(c.Send(method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) + "\r\n" + headers + "\r\n"));
        CZnHttpResponse response;
        EXPECT_GT(c.Take([&](ZnByteBuffer& in) { return SkipRtspInterleavedFrames(in) ? response.Parse(in) : 0; }), 0);
        return response;
    };

    // In the redirect case the first DESCRIBE asks for "old" and gets a 302; the second goes to
    // the Location value as it stands, without the base. One redirect is followed, and a second
    // would fail the check for 200.
    std::string path = options.redirectFrom.empty() ? "live" : options.redirectFrom;
    CZnHttpResponse described = request("DESCRIBE", base + "/" + path, "Accept: application/sdp\r\n");
    if (described.statusCode == 302) {
        std::u16string location;
        ASSERT_TRUE(described.headers.GetHeaderValue(location, u"Location"));
        described = request("DESCRIBE", platform::Utf16ToUtf8(location), "Accept: application/sdp\r\n");
    }
    ASSERT_EQ(described.statusCode, 200);
    ZnRtspDescription description;
    ASSERT_EQ(ReadRtspDescription(described.headers, described.body, description), RTSP_DESCRIPTION_OK);
    EXPECT_EQ(BytesOf(description.asfHeader), file.header);
    EXPECT_EQ(description.playlistGenId, "1");

    std::string session;
    int32_t timeout = 60;
    int channel = 0;
    // Each stream takes a pair of channels: audio 0-1, then video 2-3. The first SETUP carries no
    // Session header because the server names the session in its reply; the second sends that name
    // so both streams join one session.
    for (const std::string& control : {description.audioControl, description.videoControl}) {
        CZnHttpResponse setup = request("SETUP", description.baseUrl + control,
                                        "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(channel) + "-"
                                            + std::to_string(channel + 1) + ";mode=PLAY\r\n"
                                            + (session.empty() ? "" : "Session: " + session + "\r\n"));
        ASSERT_EQ(setup.statusCode, 200);
        std::u16string value;
        ASSERT_TRUE(setup.headers.GetHeaderValue(value, u"Session"));
        ASSERT_TRUE(ParseRtspSession(platform::Utf16ToUtf8(value), session, timeout));
        channel += 2;
    }
    EXPECT_EQ(timeout, 60);
    // SETUP appends a control name straight to baseUrl, while PLAY addresses the whole
    // presentation and drops the URL's last character. pop_back needs a baseUrl that is not empty.
    std::string playUri = description.baseUrl;
    playUri.pop_back();
    ASSERT_EQ(request("PLAY", playUri, "Session: " + session + "\r\nRange: npt=0.000-\r\n").statusCode, 200);

    ZnRtpAsfReassembler reassembler;
    std::vector<Bytes> packets;
    int32_t reports = 0;
    int32_t goodbyes = 0;
    bool announced = false;
    // Ends after two RTCP goodbyes, one for each stream set up, or at the ANNOUNCE. The receive
    // timeout fails the test if neither comes.
    while (goodbyes < 2 && !announced) {
        // An interleaved frame or the server's ANNOUNCE comes next, told apart by
        // its first byte: read until that byte is there (the ANNOUNCE may come in
        // a read of its own).
        if (c.in.GetUnreadCount() == 0) {
            ASSERT_TRUE(c.More()) << "after " << packets.size() << " packets";
        }
        if (c.in.GetReadPointer()[0] != '$') {
            CZnHttpRequest announce;
            ASSERT_GT(c.Take([&](ZnByteBuffer& in) { return announce.Parse(in); }), 0);
            EXPECT_EQ(announce.method, u"ANNOUNCE");
            ZnRtspDescription next;
            EXPECT_EQ(ReadRtspDescription(announce.headers, announce.body, next), RTSP_DESCRIPTION_OK);
            EXPECT_EQ(next.playlistGenId, "2");
            announced = true;
            break;
        }
        ZnRtspInterleavedFrame frame;
        ASSERT_GT(c.Take([&](ZnByteBuffer& in) { return in.GetUnreadCount() > 0 && in.GetReadPointer()[0] != '$' ? -1 : ZnRtspInterleavedFrame::Parse(frame, in); }), 0)
            << "after " << packets.size() << " packets";
        if (frame.IsRtcp()) {
            ZnRtpAsfPacket notRtp;
            EXPECT_EQ(ZnRtpAsfPacket::Parse(notRtp, frame.data), -1); // RTCP is never read as RTP
            // The second byte of an RTCP packet is its type: 200 is a sender report and 203 a
            // goodbye. The comparisons add 1 or 0.
            const uint8_t type = frame.data.GetReadPointer()[1];
            reports += type == 200;
            goodbyes += type == 203;
            continue;
        }
        ZnRtpAsfPacket rtp;
        // The parser must account for the whole frame; a shorter count would mean bytes left over.
        ASSERT_EQ(ZnRtpAsfPacket::Parse(rtp, frame.data), frame.data.GetUnreadCount());
        // One RTP packet may complete no media packet, as with a fragment before the last, or one
        // or more; Add returning true does not mean that whole has entries.
        std::vector<ZnByteBuffer> whole;
        EXPECT_TRUE(reassembler.Add(rtp, whole));
        for (const auto& packet : whole)
            packets.push_back(BytesOf(packet));
    }
    // Checks both directions: reports must arrive when the option is on and must be absent when it
    // is off.
    EXPECT_EQ(reports > 0, options.senderReports);
    // The announce case stops in mid-stream, so it compares with the option's count, 20 here,
    // instead of the file's and skips the filing check.
    if (options.announceAfter != 0) {
        EXPECT_TRUE(announced);
        EXPECT_EQ(packets.size(), options.announceAfter);
        return;
    }
    ASSERT_EQ(packets.size(), file.packets.size());
    ExpectFiled(file.header, packets, file.packets.size());
}

// The empty braces run the server on its default options; the other cases change just the fields
// they name.
INSTANTIATE_TEST_SUITE_P(
    Options, MediaServerReadersRtsp,
    ::testing::Values(RtspCase{"whole packets with their length", {}},
                      RtspCase{"fragments by offset", {.lengthBit = false, .fragmentSize = 1000, .senderReports = false}},
                      RtspCase{"a 302 first", {.redirectFrom = "old", .redirectTo = "live"}},
                      RtspCase{"an ANNOUNCE during play", {.announceAfter = 20}}));

} // namespace
