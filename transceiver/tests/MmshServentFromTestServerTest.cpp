// A published channel whose source is an MMS-over-HTTP test server replaying an
// ffmpeg-made broadcast: the exchange on one kept-alive connection, a server whose
// first answer already carries the stream ("ESS/"), and the stream's end. The
// packets filed are the file's own, byte for byte.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "MediaSourceHarness.h"
#include "MmshTestServer.h"
#include "core/ZnTextId.h"
#include "transceiver/ZnFtBaseServent.h"

namespace trx_test {
namespace {

using asftest::Bytes;
using End = std::pair<int32_t, int32_t>;

class MmshServentFromTestServer : public MediaSourceFixture {
protected:
    static const asftest::AsfFile& Broadcast() {
        static const asftest::AsfFile file =
            asftest::SplitFramed(asftest::ReadFileBytes(asftest::MakeAsf("mmsh-broadcast.asf", "-t 2", "asf_stream")));
        return file;
    }

    static std::u16string Url(const asftest::MmshTestServer& server) {
        const std::string url = "mms://127.0.0.1:" + std::to_string(server.GetPort()) + "/live";
        return std::u16string(url.begin(), url.end());
    }

    static bool SamePackets(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
        return std::multiset<Bytes>(a.begin(), a.end()) == std::multiset<Bytes>(b.begin(), b.end());
    }

    static UINT128 Md5(const Bytes& bytes) {
        UINT128 hash;
        ComputeMd5Id(hash, bytes.data(), static_cast<int32_t>(bytes.size()));
        return hash;
    }
};

TEST_F(MmshServentFromTestServer, AKeptAliveConnectionCarriesTheSwitchAndEveryPacketIsFiled) {
    ASF_REQUIRE_FFMPEG();
    const asftest::AsfFile& file = Broadcast();
    ASSERT_FALSE(file.packets.empty());
    // Two loops: the header again between them, then the end of the stream.
    asftest::MmshTestServer server(file.header, file.packets, {.keepAlive = true, .loops = 2});
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(StartWithSockets());
    ASSERT_TRUE(PublishAndStart(Url(server)));
    ASSERT_TRUE(WaitForRecord([](const SourceRecord& r) { return !r.connectionEnds.empty(); }, std::chrono::seconds(20)))
        << Describe(Record());
    const SourceRecord record = Record();

    // No new connection (sub-phase 0) between the file request and the switch. Once the
    // stream ended, the publishing node connects again: only what came first counts.
    EXPECT_EQ(record.mmshSubPhases, (std::vector<int32_t>{0, 117, 118, 119, 120}));
    // "$E" ended the stream: a clean end, not an error.
    EXPECT_EQ(record.connectionEnds.front(), End(TRANSMIT_ERROR_TYPE_INIT, 0));
    const std::vector<std::string> requests = server.GetRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[1].find("Pragma: client-id=3344\r\n"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("Pragma: stream-switch-entry=ffff:1:0 ffff:2:0\r\n"), std::string::npos) << requests[1];
    ASSERT_EQ(record.headerHashes.size(), 1u); // the same header at the loop keeps its cache
    EXPECT_EQ(record.headerHashes[0], Md5(file.header));
    // Every packet of the file, each once: the second loop repeats send times already filed.
    EXPECT_TRUE(SamePackets(record.packets, file.packets)) << record.packets.size() << " packets filed of "
                                                           << file.packets.size();
}

TEST_F(MmshServentFromTestServer, AServerThatClosesAfterTheHeaderIsAskedForTheSwitchOnANewConnection) {
    ASF_REQUIRE_FFMPEG();
    const asftest::AsfFile& file = Broadcast();
    asftest::MmshTestServer server(file.header, file.packets, {.keepAlive = false, .loops = 1});
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(StartWithSockets());
    ASSERT_TRUE(PublishAndStart(Url(server)));
    ASSERT_TRUE(WaitForRecord([](const SourceRecord& r) { return r.connectionEnds.size() >= 2; }, std::chrono::seconds(20)))
        << Describe(Record());
    const SourceRecord record = Record();
    EXPECT_EQ(record.mmshSubPhases, (std::vector<int32_t>{0, 117, 118, 0, 119, 120}));
    EXPECT_EQ(record.connectionEnds[0], End(1, 0)); // go on with a new connection
    EXPECT_EQ(record.connectionEnds[1], End(TRANSMIT_ERROR_TYPE_INIT, 0));
    // Once the stream ended, the publishing node connects again: only what came first counts.
    EXPECT_GE(server.GetConnectionCount(), 2);
    const std::vector<std::string> requests = server.GetRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("xPlayStrm=1"), std::string::npos);
    // The switch names the client as the server did on the connection before.
    EXPECT_NE(requests[1].find("Pragma: xPlayStrm=1\r\n"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("Pragma: client-id=3344\r\n"), std::string::npos) << requests[1];
    EXPECT_TRUE(SamePackets(record.packets, file.packets)) << record.packets.size() << " packets filed of "
                                                           << file.packets.size();
}

TEST_F(MmshServentFromTestServer, AServerWhoseFirstAnswerCarriesTheStreamIsNotAskedToSwitch) {
    ASF_REQUIRE_FFMPEG();
    const asftest::AsfFile& file = Broadcast();
    asftest::MmshTestServer server(file.header, file.packets, {.keepAlive = false, .server = "ESS/1.0", .loops = 1});
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(StartWithSockets());
    ASSERT_TRUE(PublishAndStart(Url(server)));
    ASSERT_TRUE(WaitForRecord([](const SourceRecord& r) { return !r.connectionEnds.empty(); }, std::chrono::seconds(20)))
        << Describe(Record());
    const SourceRecord record = Record();
    EXPECT_EQ(record.mmshSubPhases, (std::vector<int32_t>{0, 117, 118, 120}));
    // No switch request: the first answer carried the stream (a later request is the
    // publishing node connecting again after the end).
    const std::vector<std::string> requests = server.GetRequests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("xPlayStrm=1"), std::string::npos) << requests[0];
    EXPECT_EQ(record.connectionEnds.front(), End(TRANSMIT_ERROR_TYPE_INIT, 0));
    EXPECT_TRUE(SamePackets(record.packets, file.packets)) << record.packets.size() << " packets filed of "
                                                           << file.packets.size();
}

} // namespace
} // namespace trx_test
