// A published channel whose source is VLC serving MMS over HTTP: the channel's
// media-server servent negotiates over real sockets (file request, header, the
// switch on a new connection since VLC closes after the header, the stream), and
// the packets it files are those VLC sends, on past the header VLC repeats at each
// loop of its input.
#include <gtest/gtest.h>
#include <poll.h>

#include <set>
#include <string>

#include "MediaSourceHarness.h"
#include "MmshRawClient.h"
#include "VlcTestServer.h"
#include "core/ZnTextId.h"
#include "net/ZnHttpRequest.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/protocols/ZnMmshDataReader.h"
#include "transceiver/protocols/ZnMmshRequests.h"

namespace trx_test {
namespace {

using asftest::Bytes;

class MmshServentFromVlc : public MediaSourceFixture {};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(MmshServentFromVlc, NegotiatesThroughTheRecoveryConnectionAndFilesTheStreamVlcSends)
{
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "mmsh-servent.asf", "-t 10");
    const std::u16string url = u"mms://127.0.0.1:" + Wide(std::to_string(vlc.GetPort())) + u"/live";
    ZnMmshRequestTarget target;
    ASSERT_TRUE(ZnMmshRequestTarget::Make(url, u"", target));

    // Until VLC's input runs it answers without a header; a player asks again, and so
    // does the test (bounded) before the channel starts.
    CZnHttpRequest fileRequest;
    BuildMmshFileRequest(fileRequest, target);
    asftest::MmshRawReply first;
    ZnByteBuffer vlcHeader;
    const auto deadline = std::chrono::steady_clock::now() + asftest::kMmshReadBound;
    while (vlcHeader.IsEmpty() && std::chrono::steady_clock::now() < deadline) {
        asftest::MmshRawSocket s{vlc.Connect()};
        ASSERT_GE(s.fd, 0) << vlc.GetLog();
        first = asftest::MmshExchange(s.fd, fileRequest, [](ZnByteBuffer&) { return false; });
        vlcHeader = asftest::MmshHeaderFromChunks(first.body);
        if (vlcHeader.IsEmpty())
            poll(nullptr, 0, 50); // a bounded poll interval while VLC opens its input
    }
    ASSERT_FALSE(vlcHeader.IsEmpty()) << "VLC never sent a header:\n" << vlc.GetLog();
    ZnAsfHeaderInfo info;
    ZnByteBuffer parsed = vlcHeader;
    ASSERT_GT(AsfHeaderParser(parsed, info), 0);
    ASSERT_GE(SelectBestAsfStreams(info.streams), 1);
    std::u16string clientId;
    FindMmshPragmaValue(GetMmshPragmaEntries(first.head.headers), u"client-id=", clientId);

    // A player of our own on the stream from before the channel starts: every packet
    // the channel files must be one VLC sent it too.
    asftest::MmshRawSocket player{vlc.Connect()};
    ASSERT_GE(player.fd, 0) << vlc.GetLog();
    CZnHttpRequest switchRequest;
    BuildMmshSwitchRequest(switchRequest, target, clientId, info.streams);
    asftest::MmshRawReply played = asftest::MmshExchange(player.fd, switchRequest, [](ZnByteBuffer&) { return true; });
    ASSERT_TRUE(played.headRead) << vlc.GetLog();

    ASSERT_TRUE(StartWithSockets());
    ASSERT_TRUE(PublishAndStart(url));
    // A 10-second input: VLC opens each loop with a "$H" whose header files as a
    // cache of its own, and a group completes once the groups after it continue
    // its streams, so within a loop. (A 1-second input completed a group only when
    // a loop's few packets happened to fall right; under load, none did within the
    // wait.) The wait is for a completed group and the cache of a second loop, so
    // that what was filed spans a loop.
    const bool filed = WaitForRecord(
        [](const SourceRecord& r) {
            return (r.packets.size() >= 16 && r.completedGroups > 0 && r.headerHashes.size() >= 2) ||
                   r.connectionEnds.size() > 1;
        },
        std::chrono::seconds(60));
    const SourceRecord record = Record();
    ASSERT_TRUE(filed) << Describe(record) << "\n" << vlc.GetLog();

    // 117 -> 118 on the first connection, which VLC closes after the header; the
    // servent's next connection resumes at 119 -> 120 and streams.
    EXPECT_EQ(record.mmshSubPhases, (std::vector<int32_t>{0, 117, 118, 0, 119, 120}));
    ASSERT_EQ(record.connectionEnds.size(), 1u);
    EXPECT_EQ(record.connectionEnds[0], std::make_pair(1, 0));
    EXPECT_GT(record.streamingPasses, 0);
    ASSERT_FALSE(record.headerHashes.empty());
    EXPECT_GT(record.completedGroups, 0);

    // The player reads on until it has seen every packet the channel filed.
    std::set<Bytes> wanted(record.packets.begin(), record.packets.end());
    std::set<Bytes> seen;
    int32_t loopHeaders = 0;
    std::set<UINT128> streamHeaders;
    CZnMmshDataReader reader;
    asftest::MmshReadMore(player.fd, played, [&](ZnByteBuffer& body) {
        for (int32_t r; (r = reader.ReadNext(body)) == CZnMmshDataReader::READ_PACKET ||
                        r == CZnMmshDataReader::READ_HEADER;) {
            if (r == CZnMmshDataReader::READ_HEADER) {
                loopHeaders += seen.empty() ? 0 : 1;
                UINT128 hash;
                ComputeMd5Id(hash, reader.header.GetReadPointer(), reader.header.GetUnreadCount());
                streamHeaders.insert(hash);
                continue;
            }
            const Bytes packet(reader.packet.GetReadPointer(),
                               reader.packet.GetReadPointer() + reader.packet.GetUnreadCount());
            if (wanted.erase(packet))
                seen.insert(packet);
        }
        body.Compact();
        return wanted.empty();
    });
    EXPECT_TRUE(wanted.empty()) << wanted.size() << " of " << record.packets.size()
                                << " packets filed were never sent to the player\n" << vlc.GetLog();
    EXPECT_GE(loopHeaders, 1) << "VLC did not loop while the channel streamed";
    // The channel streams with the header VLC sends with the stream.
    EXPECT_EQ(streamHeaders.count(record.headerHashes.back()), 1u);
}

} // namespace
} // namespace trx_test
