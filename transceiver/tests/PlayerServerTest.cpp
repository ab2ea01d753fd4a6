// The local player server over real loopback sockets: curl sees the exact header
// lines and the 400 page; the protocol of a raw connection is recognised from its
// first bytes; hostile requests get the 400 page or a close, never a crash, and
// leave another player streaming; an idle transceiver holds its fast pass until a
// player comes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PlayerServerFixture.h"
#include "transceiver/ZnFtBaseConnectionGroupGroup.h"
#include "transceiver/ZnFtConnection_BroadcastStream.h"

namespace trx_test {
namespace {

using C = CZnMasterConnection;

// The data chunks a player received after the stream's header chunk.
size_t DataChunks(const std::string& received) {
    const size_t start = received.find("$H");
    if (start == std::string::npos)
        return 0;
    asftest::Bytes bytes(received.begin() + long(start), received.end());
    size_t data = 0;
    for (const asftest::FramedChunk& chunk : asftest::TakeFramedChunks(bytes))
        data += chunk.type == asftest::kChunkData;
    return data;
}

// What the server holds of the accepted connection from a client port.
struct Seen {
    bool found = false;
    int32_t protocol = 0;
    int32_t phase = 0;
    int32_t unread = 0;
};

class LocalServerOverSockets : public PlayerServerFixture {
protected:
    Seen Look(uint16_t clientPort) {
        Seen seen;
        transceiver->RunOn([&](PlayerServerTransceiver& t) {
            for (CZnBaseConnectionGroup* group : t.GetConnectionGroups().GetGroups())
                for (CZnObject* child = group->GetFirstChild(); child; child = group->GetNextChild(child)) {
                    auto* connection = DynamicDownCast<CZnFtConnection_BroadcastStream>(child);
                    const std::vector<uint8_t>& address = connection ? connection->m_remoteAddress
                                                                     : std::vector<uint8_t>{};
                    if (address.size() < 4 || ((address[2] << 8) | address[3]) != clientPort)
                        continue;
                    seen = {true, connection->GetStreamState().protocol, connection->GetStreamState().transferPhase,
                            connection->m_receiveBuffer.GetUnreadCount()};
                }
        });
        return seen;
    }
    // Looks until `done` holds (bounded).
    Seen LookUntil(uint16_t clientPort, const std::function<bool(const Seen&)>& done) {
        Seen seen;
        for (int i = 0; i < 500; ++i) {
            seen = Look(clientPort);
            if (done(seen))
                break;
            transceiver->RunOn([](PlayerServerTransceiver&) {}); // one more turn of its queue
        }
        return seen;
    }
};

TEST_F(LocalServerOverSockets, CurlSeesTheHeaderAnswerLineByLineAndTheBadRequestPage) {
    ASF_REQUIRE_FFMPEG();
    if (!HaveProgram("curl"))
        GTEST_SKIP() << "curl is not installed";
    const int32_t channel = AddCannedChannel(LongHeaderSource());
    ASSERT_GT(channel, 0);
    const std::string body = folder.File("header.bin");
    const CommandResult header =
        RunCommand("curl -sS -m 10 -D - -o " + body + " -A NSPlayer/9.0 -H \"Pragma: xClientGUID={1}\" " +
                   Url("http", channel));
    ASSERT_EQ(header.exitCode, 0) << header.output;
    const size_t headerSize = LongHeaderSource().asf.header.size();
    EXPECT_EQ(header.output, "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
                             "Server: Rex/11.0.6001.7000\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
                             "Pragma: client-id=2166009\r\nPragma: features=\"broadcast,playlist\"\r\n"
                             "Content-Length: " +
                                 std::to_string(headerSize + 12) + "\r\nConnection: Keep-Alive\r\n\r\n");
    // One "$H" chunk, flags 0x0C, holding the source file's header byte for byte.
    asftest::Bytes bytes = asftest::ReadFileBytes(body);
    ASSERT_EQ(bytes.size(), headerSize + 12);
    EXPECT_EQ(bytes[9], 0x0C);
    const std::vector<asftest::FramedChunk> chunks = asftest::TakeFramedChunks(bytes);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].type, asftest::kChunkHeader);
    EXPECT_EQ(chunks[0].payload, LongHeaderSource().asf.header);

    const CommandResult refused = RunCommand("curl -sS -m 10 -i " + Url("http", channel));
    ASSERT_EQ(refused.exitCode, 0) << refused.output;
    EXPECT_EQ(refused.output.rfind("HTTP/1.1 400 Bad Request\r\nDate: ", 0), 0u) << refused.output;
    EXPECT_NE(refused.output.find("\r\nPragma: no-cache\r\nContent-Type: text/html\r\nContent-Length: "),
              std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("\r\nConnection: close\r\n\r\n<HTML><HEAD><TITLE>400 Bad Request</TITLE>"),
              std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("Velmora Media Server"), std::string::npos);
}

TEST_F(LocalServerOverSockets, TheProtocolIsRecognisedFromTheFirstBytesOfARawConnection) {
    struct Case {
        const char* name;
        std::string bytes;
        int32_t protocol;
        bool closed;
    };
    const Case cases[] = {
        {"cut after HTTP/", "GET /1.asf HTTP/", STREAM_PROTOCOL_MMSH, false},
        {"an RTSP request line", "OPTIONS rtsp://127.0.0.1/1 RTSP/1.0\r\n", STREAM_PROTOCOL_RTSP, false},
        {"4096 binary bytes", std::string(4096, '\x7F'), 0, false},
        {"4097 binary bytes", std::string(4097, '\x7F'), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        ASSERT_TRUE(client.IsConnected());
        ASSERT_TRUE(client.Send(c.bytes));
        if (c.closed) {
            std::string answer;
            EXPECT_TRUE(client.WaitForClose(answer));
            EXPECT_EQ(answer, "");
            continue;
        }
        const Seen seen = LookUntil(client.LocalPort(), [&](const Seen& s) {
            return s.found && (s.protocol != 0 || s.unread == int32_t(c.bytes.size()));
        });
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.protocol, c.protocol);
        EXPECT_EQ(seen.phase, c.protocol ? TRANSFER_PHASE_NEGOTIATING : TRANSFER_PHASE_ESTIMATE_PROTOCOL);
    }
}

TEST_F(LocalServerOverSockets, HostileRequestsGetThePageOrACloseAndLeaveAnotherPlayerStreaming) {
    ASF_REQUIRE_FFMPEG();
    const int32_t channel = AddCannedChannel(LongHeaderSource());
    ASSERT_GT(channel, 0);
    const std::string path = "/" + std::to_string(channel) + ".asf";
    const std::string agent = "User-Agent: NSPlayer/9.0\r\n";
    const std::string guid = "Pragma: xClientGUID={1}\r\n";

    RawClient player(port);
    ASSERT_TRUE(player.Send("GET " + path + " HTTP/1.1\r\n" + agent + guid +
                            "Pragma: stream-switch-count=2\r\nPragma: stream-switch-entry=ffff:1:0 ffff:2:0 \r\n\r\n"));
    std::string streamed = player.ReadUntil([](const std::string& s) { return s.find("$D") != std::string::npos; });
    ASSERT_NE(streamed.find("$D"), std::string::npos) << "the player got no data";

    // A sender that stays silent after one byte is left waiting meanwhile.
    RawClient slow(port);
    slow.Send("G");
    struct Case {
        const char* name;
        std::string bytes;
        bool page;
    };
    const Case cases[] = {
        {"no user agent", "GET " + path + " HTTP/1.1\r\n" + guid + "\r\n", true},
        {"wrong path", "GET /nothing.asf HTTP/1.1\r\n" + agent + guid + "\r\n", true},
        {"unknown channel", "GET /424242.asf HTTP/1.1\r\n" + agent + guid + "\r\n", true},
        {"huge headers", "GET " + path + " HTTP/1.1\r\n" + agent + "X-Fill: " + std::string(100000, 'x') + "\r\n\r\n",
         true},
        {"10,000 bytes of garbage", std::string(10000, '\x01'), false},
        {"another method", "DELETE " + path + " HTTP/1.1\r\n" + agent + guid + "\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient hostile(port);
        hostile.Send(c.bytes);
        std::string answer;
        EXPECT_TRUE(hostile.WaitForClose(answer));
        if (c.page)
            EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer.substr(0, 200);
        else
            EXPECT_EQ(answer, "");
    }

    // The player goes on to the last packet of the channel.
    const size_t packets = LongHeaderSource().asf.packets.size();
    streamed += player.ReadUntil([&](const std::string& more) { return DataChunks(streamed + more) == packets; },
                                 std::chrono::seconds(30));
    const size_t data = DataChunks(streamed);
    EXPECT_EQ(data, packets);
}

// With its channel at rest and no player, the transceiver holds the timer of its
// 100 ms pass; the request of a player that comes releases it before the player's
// first data leaves, and the passes then bring the player the whole channel.
TEST_F(LocalServerOverSockets, AnIdleTransceiverHoldsItsFastPassUntilAPlayerComes) {
    ASF_REQUIRE_FFMPEG();
    const int32_t channel = AddCannedChannel(LongHeaderSource());
    ASSERT_GT(channel, 0);
    auto held = [&] {
        bool result = false;
        EXPECT_TRUE(transceiver->RunOn([&](PlayerServerTransceiver& t) { result = t.IsFastPassHeld(); }));
        return result;
    };
    // The canned channel's start is a transition of its own, slow on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polling a condition, bounded
    ASSERT_TRUE(held());

    RawClient player(port);
    ASSERT_TRUE(player.Send("GET /" + std::to_string(channel) + ".asf HTTP/1.1\r\nUser-Agent: NSPlayer/9.0\r\n"
                            "Pragma: xClientGUID={1}\r\nPragma: stream-switch-count=2\r\n"
                            "Pragma: stream-switch-entry=ffff:1:0 ffff:2:0 \r\n\r\n"));
    std::string streamed = player.ReadUntil([](const std::string& s) { return s.find("$D") != std::string::npos; });
    ASSERT_NE(streamed.find("$D"), std::string::npos) << "the player got no data";
    EXPECT_FALSE(held());

    const size_t packets = LongHeaderSource().asf.packets.size();
    streamed += player.ReadUntil([&](const std::string& more) { return DataChunks(streamed + more) == packets; },
                                 std::chrono::seconds(30));
    EXPECT_EQ(DataChunks(streamed), packets);
}

} // namespace
} // namespace trx_test
