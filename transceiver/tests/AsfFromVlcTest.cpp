// The ASF parsers against a real media server: VLC serving MMS over HTTP, read the
// way an NSPlayer client reads it; and the attempt a media-server servent makes
// first for an mms URL on VLC's port.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "AsfTestFiles.h"
#include "MmshRawClient.h"
#include "VlcTestServer.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/ZnAsfGuidName.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFtStreamPacket_Asf.h"
#include "transceiver/ZnServentAttempts.h"

namespace {

using asftest::Bytes;
using asftest::FramedChunk;

constexpr auto kReadBound = std::chrono::seconds(30);

// The two requests of an NSPlayer client: the first asks for the header only, the
// second (xPlayStrm) for the stream. The second is sent as players send it, with its
// last Pragma line running into "Connection: Close".
std::string DescribeRequest(uint16_t port)
{
    return "GET /live HTTP/1.1\r\nRange: bytes=0-\r\nConnection: close\r\nIcy-MetaData: 1\r\nAccept: */*\r\n"
           "User-Agent: NSPlayer/4.1.0.3856\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"
           "Pragma: no-cache,rate=1.000000,request-context=1\r\n"
           "Pragma: xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}\r\n\r\n";
}

std::string PlayRequest(uint16_t port)
{
    return "GET /live HTTP/1.1\r\nRange: bytes=0-\r\nConnection: close\r\nIcy-MetaData: 1\r\nAccept: */*\r\n"
           "User-Agent: NSPlayer/4.1.0.3856\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"
           "Pragma: no-cache,rate=1.000000,request-context=2\r\n"
           "Pragma: xPlayStrm=1\r\nPragma: xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}\r\n"
           "Pragma: stream-switch-count=2\r\nPragma: stream-switch-entry=ffff:1:0 ffff:2:0 \r\n"
           "Pragma: no-cache,rate=1.000000,stream-time=0Connection: Close\r\n\r\n";
}

struct MmshReply {
    CZnHttpResponse head;
    bool headRead = false;
    std::vector<FramedChunk> chunks;
    bool closed = false;
    Bytes rest; // bytes of a chunk not yet whole
};

size_t CountChunks(const MmshReply& reply, uint16_t type)
{
    size_t count = 0;
    for (const auto& chunk : reply.chunks)
        count += chunk.type == type ? 1 : 0;
    return count;
}

// Sends the request and reads the reply until `enough` holds, the server closes,
// or the bound passes.
MmshReply Exchange(int fd, const std::string& request, const std::function<bool(const MmshReply&)>& enough)
{
    MmshReply reply;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return reply;
    const auto deadline = std::chrono::steady_clock::now() + kReadBound;
    while (!enough(reply)) {
        const bool read = asftest::MmshReadSome(fd, deadline, reply.closed, [&](const uint8_t* bytes, size_t n) {
            reply.rest.insert(reply.rest.end(), bytes, bytes + n);
        });
        if (!read)
            break;
        if (!reply.headRead) {
            ZnByteBuffer bytes;
            bytes.WriteBytes(reply.rest.data(), static_cast<int32_t>(reply.rest.size()));
            const int32_t headLength = reply.head.Parse(bytes);
            if (headLength < 0)
                break;
            if (headLength == 0)
                continue;
            reply.headRead = true;
            reply.rest.erase(reply.rest.begin(), reply.rest.begin() + headLength);
        }
        for (auto& taken : asftest::TakeFramedChunks(reply.rest))
            reply.chunks.push_back(std::move(taken));
    }
    return reply;
}

using Socket = asftest::MmshRawSocket;

// Every chunk parses with the program's parsers: a header to its whole length, a
// packet to exactly the packet size of the header before it, with payloads only of
// that header's streams.
void ExpectEveryChunkParses(const MmshReply& reply)
{
    ZnAsfHeaderInfo header;
    bool haveHeader = false;
    for (size_t i = 0; i < reply.chunks.size(); ++i) {
        const FramedChunk& chunk = reply.chunks[i];
        ASSERT_EQ(chunk.repeatedLength, chunk.length) << "chunk " << i;
        ZnByteBuffer bytes;
        bytes.WriteBytes(chunk.payload.data(), static_cast<int32_t>(chunk.payload.size()));
        if (chunk.type == asftest::kChunkHeader) {
            ASSERT_EQ(AsfHeaderParser(bytes, header), static_cast<int32_t>(chunk.payload.size())) << "header chunk " << i;
            EXPECT_GT(header.objects.GetCount(), 0);
            ASSERT_EQ(header.streams.GetCount(), 2) << "header chunk " << i;
            EXPECT_EQ(SelectBestAsfStreams(header.streams), 2) << "header chunk " << i;
            haveHeader = true;
        } else if (chunk.type == asftest::kChunkData) {
            ASSERT_TRUE(haveHeader) << "a packet before any header, chunk " << i;
            ASSERT_EQ(chunk.payload.size(), header.maxDataPacketSize) << "packet chunk " << i;
            CZnFtStreamPacket_Asf packet;
            ASSERT_EQ(CZnFtStreamPacket_Asf::Parse(packet, bytes), static_cast<int32_t>(chunk.payload.size()))
                << "packet chunk " << i;
            ASSERT_GT(packet.GetPayloads().GetCount(), 0) << "packet chunk " << i;
            for (const auto& payload : packet.GetPayloads())
                EXPECT_GE(FindAsfStreamInfo(header.streams, payload.streamNumber), 0)
                    << "packet chunk " << i << ": stream " << int{payload.streamNumber} << " not in its header";
        } else {
            ADD_FAILURE() << "chunk " << i << " of type 0x" << std::hex << chunk.type;
        }
    }
}

TEST(AsfFromVlc, HeaderAndEveryPacketOfAnMmshStreamParse)
{
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_OR_SKIP(vlc, "vlc.asf");

    // The first request: VLC answers with the header alone and closes. Until its
    // input is running it has no header yet and answers with nothing.
    MmshReply first;
    const auto deadline = std::chrono::steady_clock::now() + kReadBound;
    while (first.chunks.empty() && std::chrono::steady_clock::now() < deadline) {
        Socket describe{vlc.Connect()};
        ASSERT_GE(describe.fd, 0) << "VLC did not accept:\n" << vlc.GetLog();
        first = Exchange(describe.fd, DescribeRequest(vlc.GetPort()), [](const MmshReply&) { return false; });
        ASSERT_TRUE(first.headRead) << vlc.GetLog();
        EXPECT_EQ(first.head.statusCode, 200);
        EXPECT_TRUE(first.closed);
        if (first.chunks.empty())
            poll(nullptr, 0, 50); // a bounded poll interval while VLC opens its input
    }
    ASSERT_GE(CountChunks(first, asftest::kChunkHeader), 1u) << "VLC never sent a header:\n" << vlc.GetLog();
    EXPECT_EQ(CountChunks(first, asftest::kChunkData), 0u);
    ExpectEveryChunkParses(first);

    // The second request: the stream, read until VLC has looped and sent a new
    // header in the middle of it, and enough packets have come.
    Socket play{vlc.Connect()};
    ASSERT_GE(play.fd, 0) << vlc.GetLog();
    const auto loopedWithPackets = [](const MmshReply& reply) {
        bool packetSeen = false, headerAfterPacket = false;
        for (const auto& chunk : reply.chunks) {
            headerAfterPacket = headerAfterPacket || (packetSeen && chunk.type == asftest::kChunkHeader);
            packetSeen = packetSeen || chunk.type == asftest::kChunkData;
        }
        return headerAfterPacket && CountChunks(reply, asftest::kChunkData) >= 20;
    };
    const MmshReply second = Exchange(play.fd, PlayRequest(vlc.GetPort()), loopedWithPackets);
    ASSERT_TRUE(second.headRead) << vlc.GetLog();
    EXPECT_EQ(second.head.statusCode, 200);
    ASSERT_TRUE(loopedWithPackets(second)) << second.chunks.size() << " chunks before the bound or close\n" << vlc.GetLog();
    ASSERT_EQ(second.chunks.front().type, asftest::kChunkHeader);
    ExpectEveryChunkParses(second);
}

// A TCP connection to the host text and port of an attempt; -1 when none is made.
int ConnectToAttempt(const ZnServentAddress& attempt)
{
    const std::u16string& host16 = attempt.address.GetString();
    const std::string host(host16.begin(), host16.end());
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(attempt.port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* entry = found; entry && fd < 0; entry = entry->ai_next) {
        fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd >= 0 && connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

TEST(AsfFromVlc, AnMmsSourceOnVlcsPortIsFirstTriedOverHttp)
{
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_OR_SKIP(vlc, "vlc-attempt.asf");

    const std::string url = "mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live";
    ZnServentAttemptList attempts;
    ASSERT_TRUE(BuildMediaServerAttempts(std::u16string(url.begin(), url.end()), attempts));
    ASSERT_FALSE(attempts.empty());
    const ZnServentAddress& first = attempts.front();
    EXPECT_EQ(first.method, ATTEMPT_METHOD_MMSH);
    EXPECT_EQ(first.port, vlc.GetPort());
    EXPECT_EQ(first.address.GetString(), u"127.0.0.1");

    // That attempt reaches VLC's MMS-over-HTTP server: it answers the header
    // request with the stream's header (once its input is running).
    ASSERT_GE(Socket{vlc.Connect()}.fd, 0) << "VLC did not accept:\n" << vlc.GetLog();
    MmshReply reply;
    const auto deadline = std::chrono::steady_clock::now() + kReadBound;
    while (CountChunks(reply, asftest::kChunkHeader) == 0 && std::chrono::steady_clock::now() < deadline) {
        Socket describe{ConnectToAttempt(first)};
        ASSERT_GE(describe.fd, 0) << vlc.GetLog();
        reply = Exchange(describe.fd, DescribeRequest(vlc.GetPort()), [](const MmshReply&) { return false; });
        ASSERT_TRUE(reply.headRead) << vlc.GetLog();
        EXPECT_EQ(reply.head.statusCode, 200);
        if (reply.chunks.empty())
            poll(nullptr, 0, 50); // a bounded poll interval while VLC opens its input
    }
    EXPECT_GE(CountChunks(reply, asftest::kChunkHeader), 1u) << vlc.GetLog();
}

} // namespace
