// The Flash players' RTMP endpoint built with a test host, its accepted connection
// driven through the transfer phases: the handshake answered as soon as C1 is in,
// the client's chunks read once C2 echoed S1, and the refusals (a handshake the
// client gets wrong, chunks over the reader's bounds, a client that stops halfway).
// No transceiver thread is involved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlayerServerTestHost.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtConnectionLimits.h"
#include "transceiver/ZnFtConnection_FlashStream.h"
#include "transceiver/ZnRtmpChunkStreamHelper.h"
#include "transceiver/ZnRtmpHandshakeHelper.h"
#include "transceiver/protocols/ZnLocalPlayerServer.h"

namespace trx_test {
namespace {

using C = CZnMasterConnection;

// A handshake block: the time (big-endian), four zero bytes, then a pattern.
std::string Block(uint32_t time) {
    std::string block;
    for (int shift = 24; shift >= 0; shift -= 8)
        block += char(time >> shift);
    block += std::string(4, '\0');
    for (int32_t i = 0; i < ZnRtmpHandshakeBlock::kRandomSize; ++i)
        block += char(i * 13);
    return block;
}

// A format-0 chunk on chunk stream `csid` whose header announces `length` bytes of
// a message of `type`, followed by `payload`.
std::string Chunk(uint8_t csid, uint32_t length, uint8_t type, const std::string& payload) {
    std::string chunk(1, char(csid));
    chunk += std::string(3, '\0');
    for (int shift = 16; shift >= 0; shift -= 8)
        chunk += char(length >> shift);
    chunk += char(type);
    chunk += std::string("\x01\0\0\0", 4);
    return chunk + payload;
}

class RtmpEndpoint : public ::testing::Test {
protected:
    CZnFtConnection_FlashServerStream* NewClient() {
        return host.Accept<CZnFtConnection_FlashServerStream>(STREAM_PROTOCOL_RTMP);
    }
    // C0 and C1 in; the answer S0, S1 and S2 that went out.
    std::string Greet(CZnFtConnection_FlashServerStream* client) {
        host.Feed(client, "\x03" + Block(0x01020304));
        std::string answer;
        for (const std::string& send : host.TakeSent())
            answer += send;
        return answer;
    }

    platform::ManualClock clock{1000, 1'800'000'000'000};
    platform::ScopedClock scopedClock{clock};
    PlayerServerTestHost host;
};

TEST_F(RtmpEndpoint, AnswersC1AtOnceAndReadsTheChunksOnceC2EchoedS1) {
    CZnFtConnection_FlashServerStream* client = NewClient();
    host.Run(client);
    EXPECT_EQ(client->GetStreamState().exchangeState, EXCHANGE_STATE_AWAITING_REPLY);
    const std::string answer = Greet(client);
    const int32_t block = ZnRtmpHandshakeBlock::kSize;
    ASSERT_EQ(answer.size(), size_t(1 + 2 * block));
    EXPECT_EQ(answer[0], '\x03');
    EXPECT_EQ(answer.substr(1 + block), Block(0x01020304)); // S2 is C1 exactly
    EXPECT_EQ(client->GetStreamState().transferPhase, TRANSFER_PHASE_NEGOTIATING);

    host.Feed(client, answer.substr(1, block)); // C2 echoes S1
    EXPECT_EQ(client->GetStreamState().transferPhase, TRANSFER_PHASE_STREAMING);
    // A Set Chunk Size and a command: read, and nothing is answered.
    host.Feed(client, Chunk(2, 4, RTMP_MSG_SET_CHUNK_SIZE, std::string("\0\0\x10\0", 4)) +
                          Chunk(3, 10, RTMP_MSG_COMMAND_AMF0, std::string(10, '\x05')));
    EXPECT_EQ(client->GetStreamState().streamingStep, STREAMING_STEP_STREAMING);
    EXPECT_TRUE(client->m_receiveBuffer.IsEmpty());
    EXPECT_EQ(host.TakeSent(), std::vector<std::string>{});
    EXPECT_EQ(client->GetConnectionState(), C::STATE_CONNECTED);

    // A message longer than the reader's bound ends the connection.
    host.Feed(client, Chunk(4, CZnRtmpChunkStreamHelper::kMaxMessageLength + 1, RTMP_MSG_VIDEO, ""));
    // The next passes end the connection, as the connection machine's timer does.
    host.Run(client);
    host.Run(client);
    EXPECT_EQ(client->GetStreamState().errorCode, kLocalPlayerRefusedCode);
    EXPECT_EQ(client->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
}

TEST_F(RtmpEndpoint, AHandshakeTheClientGetsWrongIsRefused) {
    struct Case {
        const char* name;
        bool greeted; // C0 and C1 as they should be, then `bytes`
        std::string bytes;
    };
    const Case cases[] = {
        {"the encrypted handshake", false, "\x06" + Block(1)},
        {"a C2 that does not echo S1", true, Block(0x7FFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZnFtConnection_FlashServerStream* client = NewClient();
        if (c.greeted)
            Greet(client);
        host.Feed(client, c.bytes);
        EXPECT_EQ(client->GetStreamState().errorCode, kLocalPlayerRefusedCode);
        EXPECT_EQ(client->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
        host.TakeSent();
    }
}

TEST_F(RtmpEndpoint, AClientThatStopsHalfwayIsLetGoAfterTheReplyTimeOut) {
    CZnFtConnection_FlashServerStream* client = NewClient();
    host.Feed(client, "\x03" + Block(1).substr(0, 100));
    clock.Advance(uint32_t(ZnFtConnectionLimits::kReplyTimeoutSeconds * 1000 - 1000));
    host.Run(client);
    EXPECT_EQ(client->GetConnectionState(), C::STATE_CONNECTED);
    clock.Advance(1000);
    host.Run(client);
    host.Run(client); // the pass after the time-out finalizes
    EXPECT_EQ(client->GetStreamState().errorCode, 20014);
    EXPECT_EQ(client->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
}

} // namespace
} // namespace trx_test
