// The MMS-over-HTTP client's exchange against VLC serving a looping ffmpeg-made file:
// the file request, the header from the reply, the switch request for the best
// streams on a new connection when the first one ends, and the stream filed into
// packet groups, with the header VLC sends at each loop taken as a header.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>

#include "AsfInsertionTree.h"
#include "AsfTestFiles.h"
#include "MmshRawClient.h"
#include "ProtocolTestHost.h"
#include "VlcTestServer.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFtStreamConnectionState.h"
#include "transceiver/protocols/ZnMmshClient.h"
#include "transceiver/protocols/ZnMmshDataReader.h"
#include "transceiver/protocols/ZnMmshRequests.h"
#include "transceiver/ZnWmspFramingHeader.h"

namespace {

using asftest::Bytes;
using asftest::kMmshReadBound;
using Socket = asftest::MmshRawSocket;
using Reply = asftest::MmshRawReply;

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
    const auto deadline = std::chrono::steady_clock::now() + kMmshReadBound;
    while (headerBytes.IsEmpty() && std::chrono::steady_clock::now() < deadline) {
        Socket s{vlc.Connect()};
        ASSERT_GE(s.fd, 0) << vlc.GetLog();
        first = asftest::MmshExchange(s.fd, fileRequest, [](ZnByteBuffer&) { return false; });
        ASSERT_EQ(first.head.statusCode, 200) << vlc.GetLog();
        headerBytes = asftest::MmshHeaderFromChunks(first.body);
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
    Reply second = asftest::MmshExchange(play.fd, switchRequest, loopedWithPackets);
    ASSERT_EQ(second.head.statusCode, 200) << vlc.GetLog();
    const StreamCount count = Count(second.body);
    ASSERT_FALSE(count.failed);
    ASSERT_TRUE(loopedWithPackets(second.body)) << count.packets << " packets before the bound or close\n"
                                                << vlc.GetLog();

    // The streaming step files every packet and goes on past the loop's header.
    asftest::InsertionTree tree(header);
    ZnByteBuffer::MoveUnreadTo(second.body, tree.connection->m_receiveBuffer);
    trx_test::ProtocolTestHost host;
    CZnMmshClient client(host);
    int32_t code = 0;
    EXPECT_EQ(client.ReadStream(*tree.connection, code), STREAMING_STEP_STREAMING);
    EXPECT_EQ(code, 0);
    const size_t filed = tree.FiledPackets();
    // The first pass through the file is filed whole; what comes again after the
    // loop may repeat send times already filed.
    EXPECT_GE(filed, static_cast<size_t>(count.packetsBeforeLoop));
    EXPECT_LE(filed, static_cast<size_t>(count.packets));
}

} // namespace
