// The MMS-over-HTTP client's negotiation alone, built with a test host: the file
// request and the header its answer carries, the switch request with the client id
// the server gave, on the same connection or, when the server closes after the
// header, on the servent's next one; and the answers that end the negotiation. No
// transceiver thread is involved.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AsfTestFiles.h"
#include "MediaServerChannel.h"
#include "ProtocolTestHost.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnectionRecoveryHelperObject.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnWmspFramingHeader.h"
#include "transceiver/protocols/ZnMmshClient.h"
#include "transceiver/protocols/ZnSourceNegotiation.h"

namespace trx_test {
namespace {

using C = CZnMasterConnection;

// The recorded header in one "$H" chunk.
std::string HeaderChunk() {
    const ZnByteBuffer header = asftest::VlcHeader();
    ZnByteBuffer chunk;
    // The recorded header is bare, so the framing is added here. The negotiation test parses that
    // same bare header on its own to get the packet sizes it expects.
    CZnWmspFramingHeader::Write(chunk, CZnWmspFramingHeader::kHeaderWord, 0, 0, 0, header.GetReadPointer(),
                                header.GetUnreadCount());
    return std::string(reinterpret_cast<const char*>(chunk.GetReadPointer()), size_t(chunk.GetUnreadCount()));
}

// The answer to the file request, carrying the header, as a server sends it.
std::string FileAnswer(const std::string& connection, const std::string& pragma) {
    const std::string chunk = HeaderChunk();
    return "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n" + pragma +
           "Content-Length: " + std::to_string(chunk.size()) + "\r\nConnection: " + connection + "\r\n\r\n" + chunk;
}

const std::string kPragma = "Pragma: no-cache\r\nPragma: client-id=3344, features=\"broadcast,playlist\"\r\n";
// There is no Content-Length because the stream itself follows this head.
const std::string kSwitchAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/x-mms-framed\r\n"
                                  "Pragma: client-id=3344\r\nPragma: features=\"broadcast,playlist\"\r\n\r\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Holds one live-stream file with its media-server servent, which stay the same through a test,
// while the connection and its client can be replaced. Tests feed server bytes in and look at what
// the host was given to send.
class MmshClient : public ::testing::Test {
protected:
    void SetUp() override {
        file = std::make_unique<CZnFtFile_WmsLiveStream>();
        // The path of this URL is what the file request must ask for: /live gives "GET /live".
        file->sourceUrl = u"mms://media.example/live";
        servent = AddMediaServer(*file);
        NextConnection();
    }
    // A new connected MMS-over-HTTP connection of the servent, with a client of its own.
    void NextConnection() {
        // A client of its own for each connection means that whatever the next connection knows of
        // the last one had to be kept outside the client. The servent is the same, and the earlier
        // connection is not removed from its group here.
        client = std::make_unique<CZnMmshClient>(host);
        connection = new CZnFtConnection_SourceStream;
        connection->m_connectionType = C::TYPE_ACTIVE;
        connection->m_socketConnected = 1;
        connection->SetProtocol(STREAM_PROTOCOL_MMSH);
        CZnFileTransceiverThread::GetServentConnectionGroup(servent)->AddChild(connection);
    }

    // Steps the client while a step asks for another pass, as the engine does.
    void Run() {
        // The bound keeps a step that asks for another pass each time from hanging the test. The
        // state is checked before each pass, so a connection that has finished is not negotiated
        // again; CONTINUE counts as finished because the rest happens on another connection.
        for (int pass = 0; pass < 16; ++pass) {
            const int32_t step = connection->GetStreamState().negotiateStep;
            if (step == NEGOTIATE_STEP_FAILED || step == NEGOTIATE_STEP_SUCCEEDED || step == NEGOTIATE_STEP_CONTINUE)
                return;
            if (client->Negotiate(connection) == 0)
                return;
        }
    }
    void Feed(const std::string& bytes) {
        connection->AppendReceivedData(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
        Run();
    }
    std::string TakeOneSent() {
        const std::vector<std::string> sent = host.TakeSent();
        EXPECT_EQ(sent.size(), 1u);
        // A failed EXPECT does not stop the test, so an empty string is returned rather than
        // indexing an empty list.
        return sent.empty() ? std::string() : sent[0];
    }

    // Declared before the client so that it is destroyed after it, since the client is built on
    // this host.
    ProtocolTestHost host;
    std::unique_ptr<CZnMmshClient> client;
    std::unique_ptr<CZnFtFile_WmsLiveStream> file;
    CZnFtServent_WindowsMediaServer* servent = nullptr;
    CZnFtConnection_SourceStream* connection = nullptr;
};

TEST_F(MmshClient, TakesTheHeaderAndSwitchesOnOneKeptAliveConnection) {
    Run();
    const std::string fileRequest = TakeOneSent();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The minor HTTP version is left open.
    EXPECT_EQ(fileRequest.rfind("GET /live HTTP/1.", 0), 0u) << fileRequest;
    EXPECT_FALSE(Has(fileRequest, "xPlayStrm=1")) << fileRequest;

    // This one feed covers two steps: the answer is taken, and as the step asks for another pass,
    // Run goes on until the switch request is out.
    Feed(FileAnswer("keep-alive", kPragma));
    EXPECT_EQ(client->GetState().clientId, u"3344");
    ASSERT_NE(FirstInputCache(*file), nullptr);
    const std::string switchRequest = TakeOneSent();
    EXPECT_TRUE(Has(switchRequest, "client-id=3344")) << switchRequest;
    EXPECT_TRUE(Has(switchRequest, "xPlayStrm=1")) << switchRequest;
    EXPECT_EQ(connection->GetStreamState().exchangeState, EXCHANGE_STATE_AWAITING_REPLY);

    // The head alone is not yet the stream: the header that follows it is waited for.
    Feed(kSwitchAnswer);
    EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_INIT); // nor failed
    // Fed without an HTTP head, since it continues the body of the switch answer.
    Feed(HeaderChunk());
    EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_SUCCEEDED);
    ZnByteBuffer header = asftest::VlcHeader();
    ZnAsfHeaderInfo info;
    ASSERT_GT(AsfHeaderParser(header, info), 0);
    // The expected sizes come from parsing the recorded header separately, so a new recording
    // needs no change here.
    EXPECT_EQ(client->GetState().packetSize, static_cast<int32_t>(info.maxDataPacketSize));
    EXPECT_EQ(client->GetState().minPacketSize, static_cast<int32_t>(info.minDataPacketSize));
    EXPECT_TRUE(host.TakeSent().empty());
}

TEST_F(MmshClient, AServerThatClosesAfterTheHeaderIsAskedForTheSwitchOnTheNextConnection) {
    Run();
    host.TakeSent();
    Feed(FileAnswer("close", kPragma));
    EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_CONTINUE);
    EXPECT_EQ(servent->transmitErrorType, 1);
    EXPECT_EQ(servent->transmitErrorCode, 0);
    EXPECT_TRUE(host.TakeSent().empty());

    // The new client has seen no answer, yet its first request must already be the switch with the
    // id 3344 from the previous connection.
    NextConnection();
    Run();
    const std::string switchRequest = TakeOneSent();
    EXPECT_TRUE(Has(switchRequest, "client-id=3344")) << switchRequest;
    EXPECT_TRUE(Has(switchRequest, "xPlayStrm=1")) << switchRequest;
    EXPECT_EQ(client->GetState().clientId, u"3344");
    // The handover is used up: no recovery helper may remain under the servent for a later
    // connection to find.
    EXPECT_EQ(servent->FindFirstChild(CZnFtConnectionRecoveryHelperObject::GetThisClass(), true), nullptr);
}

TEST_F(MmshClient, AnswersItCannotUseEndTheNegotiation) {
    struct Case {
        const char* what;
        std::string fileAnswer;
        std::string switchAnswer; // empty: the file answer already fails
        int32_t code;
    };
    // Each answer lacks one thing and is otherwise usable, so the code can be traced to that one
    // lack. The last row ends its 64 junk bytes with a blank line, so the head is complete and
    // gets judged at once instead of being waited for.
    const Case cases[] = {
        {"a file answer without features", FileAnswer("keep-alive", "Pragma: client-id=3344\r\n"), "",
         kSourceCodeUnacceptable},
        {"a file answer without a header", "HTTP/1.1 200 OK\r\n" + kPragma + "Content-Length: 0\r\n\r\n", "",
         kSourceCodeUnacceptable},
        {"a switch answer of another status", FileAnswer("keep-alive", kPragma),
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", kSourceCodeUnacceptable},
        {"a switch answer without features", FileAnswer("keep-alive", kPragma), "HTTP/1.1 200 OK\r\n\r\n",
         kSourceCodeUnacceptable},
        {"no HTTP at all", FileAnswer("keep-alive", kPragma), std::string(64, '\x17') + "\r\n\r\n",
         kSourceCodeRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The servent is shared by the cases, so the last case's error is cleared or it could
        // satisfy this one's checks.
        servent->transmitErrorType = 0;
        servent->transmitErrorCode = 0;
        NextConnection();
        Run();
        Feed(c.fileAnswer);
        if (!c.switchAnswer.empty()) {
            // Still INIT means the file answer was accepted, so a failure after this point comes
            // from the switch answer.
            ASSERT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_INIT);
            Feed(c.switchAnswer);
        }
        EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_FAILED);
        EXPECT_EQ(servent->transmitErrorType, TRANSMIT_ERROR_TYPE_UNRECOVERABLE);
        EXPECT_EQ(servent->transmitErrorCode, c.code);
        host.TakeSent();
    }
}

} // namespace
} // namespace trx_test
