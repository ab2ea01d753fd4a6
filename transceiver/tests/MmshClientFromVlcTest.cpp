// The MMS-over-HTTP client's exchange against VLC serving a looping ffmpeg-made file:
// the file request, the header from the reply, the switch request for the best
// streams on a new connection when the first one ends, and the stream filed into
// packet groups, with the header VLC sends at each loop taken as a header.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "AsfInsertionTree.h"
#include "AsfTestFiles.h"
#include "VlcTestServer.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFtStreamConnectionState.h"
#include "transceiver/ZnMmshDataReader.h"
#include "transceiver/ZnMmshRequests.h"
#include "transceiver/ZnMmshStreaming.h"
#include "transceiver/ZnWmspFramingHeader.h"

namespace {

using asftest::Bytes;
constexpr auto kReadBound = std::chrono::seconds(30);

struct Socket {
    int fd;
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct Reply {
    CZnHttpResponse head;
    ZnByteBuffer body; // what followed the head
    bool closed = false;
};

// Sends the request and reads until `enough` holds for the bytes after the head, the
// server closes, or the bound passes.
Reply Exchange(int fd, const CZnHttpRequest& request, const std::function<bool(ZnByteBuffer&)>& enough)
{
    Reply reply;
    ZnByteBuffer out;
    request.Serialize(out);
    if (send(fd, out.GetReadPointer(), static_cast<size_t>(out.GetUnreadCount()), MSG_NOSIGNAL) != out.GetUnreadCount())
        return reply;
    ZnByteBuffer in;
    bool headRead = false;
    const auto deadline = std::chrono::steady_clock::now() + kReadBound;
    while (!headRead || !enough(reply.body)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        uint8_t chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            reply.closed = true;
            break;
        }
        (headRead ? reply.body : in).WriteBytes(chunk, static_cast<int32_t>(n));
        if (!headRead) {
            const int32_t headLength = reply.head.Parse(in);
            if (headLength < 0)
                break;
            if (headLength == 0)
                continue;
            headRead = true;
            in.Skip(headLength);
            ZnByteBuffer::MoveUnreadTo(in, reply.body);
        }
    }
    return reply;
}

// The payloads of the leading "$H" chunks ("$M" and "$P" skipped), as the reply to
// the file request carries them.
ZnByteBuffer HeaderFromChunks(ZnByteBuffer body)
{
    ZnByteBuffer header;
    CZnWmspFramingHeader chunk;
    for (int32_t n; (n = chunk.Parse(body)) > 0; body.Skip(n)) {
        if (chunk.type == WMSP_CHUNK_HEADER)
            ZnByteBuffer::AppendUnread(chunk.payload, header);
        else if (chunk.type != WMSP_CHUNK_META && chunk.type != WMSP_CHUNK_P)
            break;
    }
    return header;
}

// Counts what the stream holds: packets, and headers after the first packet.
struct StreamCount {
    int packets = 0;
    int headersAfterPackets = 0;
    int packetsBeforeLoop = 0; // before the first header after packets
    bool failed = false;
};
StreamCount Count(ZnByteBuffer stream)
{
    StreamCount count;
    CZnMmshDataReader reader;
    for (;;) {
        const int32_t r = reader.ReadNext(stream);
        if (r == CZnMmshDataReader::READ_PACKET) {
            ++count.packets;
            count.packetsBeforeLoop += count.headersAfterPackets == 0 ? 1 : 0;
        }
        else if (r == CZnMmshDataReader::READ_HEADER)
            count.headersAfterPackets += count.packets > 0 ? 1 : 0;
        else {
            count.failed = r == CZnMmshDataReader::READ_FAILED;
            return count;
        }
    }
}

TEST(MmshClientFromVlc, HeaderSwitchAndStreamFiledIntoGroups)
{
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_OR_SKIP(vlc, "mmsh-client.asf");

    ZnMmshRequestTarget target;
    ASSERT_TRUE(ZnMmshRequestTarget::Make(u"mms://127.0.0.1:" + [&] {
        const std::string p = std::to_string(vlc.GetPort());
        return std::u16string(p.begin(), p.end());
    }() + u"/live", u"", target));

    // The file request. Until VLC's input runs it answers without a header; ask again
    // (bounded) until it has one.
    CZnHttpRequest fileRequest;
    BuildMmshFileRequest(fileRequest, target);
    Reply first;
    ZnByteBuffer headerBytes;
    const auto deadline = std::chrono::steady_clock::now() + kReadBound;
    while (headerBytes.IsEmpty() && std::chrono::steady_clock::now() < deadline) {
        Socket s{vlc.Connect()};
        ASSERT_GE(s.fd, 0) << vlc.GetLog();
        first = Exchange(s.fd, fileRequest, [](ZnByteBuffer&) { return false; });
        ASSERT_EQ(first.head.statusCode, 200) << vlc.GetLog();
        headerBytes = HeaderFromChunks(first.body);
        if (headerBytes.IsEmpty())
            poll(nullptr, 0, 50); // a bounded poll interval while VLC opens its input
    }
    ASSERT_FALSE(headerBytes.IsEmpty()) << "VLC never sent a header:\n" << vlc.GetLog();
    const auto entries = GetMmshPragmaEntries(first.head.headers);
    std::u16string features, clientId;
    EXPECT_EQ(FindMmshPragmaValue(entries, u"features=", features), 1);
    EXPECT_GE(FindMmshPragmaValue(entries, u"client-id=", clientId), 0);

    ZnAsfHeaderInfo info;
    ASSERT_GT(AsfHeaderParser(headerBytes, info), 0);
    ASSERT_GE(SelectBestAsfStreams(info.streams), 1);
    const Bytes header(headerBytes.GetReadPointer(), headerBytes.GetReadPointer() + headerBytes.GetUnreadCount());

    // VLC ends the first connection after the header: the switch request goes on a
    // new one, and the stream is read until VLC has looped and sent enough packets.
    EXPECT_TRUE(first.closed);
    CZnHttpRequest switchRequest;
    BuildMmshSwitchRequest(switchRequest, target, clientId, info.streams);
    Socket play{vlc.Connect()};
    ASSERT_GE(play.fd, 0) << vlc.GetLog();
    const auto loopedWithPackets = [](ZnByteBuffer& body) {
        const StreamCount c = Count(body);
        return c.failed || (c.headersAfterPackets >= 1 && c.packets >= 20);
    };
    Reply second = Exchange(play.fd, switchRequest, loopedWithPackets);
    ASSERT_EQ(second.head.statusCode, 200) << vlc.GetLog();
    const StreamCount count = Count(second.body);
    ASSERT_FALSE(count.failed);
    ASSERT_TRUE(loopedWithPackets(second.body)) << count.packets << " packets before the bound or close\n"
                                                << vlc.GetLog();

    // The streaming step files every packet and goes on past the loop's header.
    asftest::InsertionTree tree(header);
    ZnByteBuffer::MoveUnreadTo(second.body, tree.connection->m_receiveBuffer);
    int32_t code = 0;
    EXPECT_EQ(RunMmshStreaming(*tree.connection, code), STREAMING_STEP_STREAMING);
    EXPECT_EQ(code, 0);
    size_t filed = 0;
    CZnFtBaseStreamPacketGroupGroup& groups = tree.Groups();
    for (CZnObject* g = groups.GetFirstChild(); g; g = groups.GetNextChild(g))
        filed += static_cast<size_t>(static_cast<CZnFtBaseStreamPacketGroup*>(g)->GetCount());
    // The first pass through the file is filed whole; what comes again after the
    // loop may repeat send times already filed.
    EXPECT_GE(filed, static_cast<size_t>(count.packetsBeforeLoop));
    EXPECT_LE(filed, static_cast<size_t>(count.packets));
}

} // namespace
