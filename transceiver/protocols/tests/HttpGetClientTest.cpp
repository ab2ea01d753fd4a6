// The HTTP GET client alone, built with a test host: the request it sends for the
// channel's source, and what each kind of answer does to the channel's sources and
// to the servent's next attempt. No transceiver thread is involved.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MediaServerChannel.h"
#include "ProtocolTestHost.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/protocols/ZnSourceNegotiation.h"
#include "transceiver/protocols/ZnHttpGetClient.h"

namespace trx_test {
namespace {

using C = CZnMasterConnection;

// Holds one channel, its servent and one connection, and drives the client by hand. The servent
// and connection are plain pointers into the tree built under `file`, so Fresh replaces all three
// together; a pointer kept from before the call must not be used afterwards.
class HttpGetClient : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    // A new channel with its media-server servent and a connected HTTP GET connection.
    void Fresh() {
        file = std::make_unique<CZnFtFile_WmsLiveStream>();
        file->sourceUrl = u"http://web.example/radio/live.asx";
        servent = AddMediaServer(*file);
        connection = new CZnFtConnection_SourceStream;
        connection->m_connectionType = C::TYPE_ACTIVE;
        // The connection is marked as connected by hand, since no socket is opened here.
        connection->m_socketConnected = 1;
        connection->SetProtocol(STREAM_PROTOCOL_HTTP_GET);
        CZnFileTransceiverThread::GetServentConnectionGroup(servent)->AddChild(connection);
    }

    // Steps the client while a step asks for another pass, as the engine does.
    void Run() {
        // Ends at a step that returns 0 or at a FAILED negotiation. The limit of 16 passes keeps a
        // client that always asks for another pass from hanging the test.
        for (int pass = 0; pass < 16 && connection->GetStreamState().negotiateStep != NEGOTIATE_STEP_FAILED; ++pass)
            if (client.Negotiate(connection) == 0)
                return;
    }
    // Hands over the bytes in one piece and steps the client at once, so callers see the outcome
    // as soon as this returns.
    void Feed(const std::string& bytes) {
        connection->AppendReceivedData(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
        Run();
    }

    ProtocolTestHost host;
    CZnHttpGetClient client{host};
    std::unique_ptr<CZnFtFile_WmsLiveStream> file;
    CZnFtServent_WindowsMediaServer* servent = nullptr;
    CZnFtConnection_SourceStream* connection = nullptr;
};

TEST_F(HttpGetClient, AsksForTheSourcePageAndAwaitsTheAnswer) {
    Run();
    const std::vector<std::string> sent = host.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The match stops before the minor version, so the test does not depend on which HTTP/1
    // version is sent.
    EXPECT_EQ(sent[0].rfind("GET /radio/live.asx HTTP/1.", 0), 0u) << sent[0];
    EXPECT_NE(sent[0].find("\r\nHost: web.example\r\n"), std::string::npos) << sent[0];
    EXPECT_EQ(connection->GetStreamState().exchangeState, EXCHANGE_STATE_AWAITING_REPLY);
    // Waiting for the answer shows only in the exchange state; the negotiate step stays where it
    // began.
    EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_INIT);
}

// Feeds one complete answer per case and checks the three things the servent acts on: the failed
// step, the error type and code, and the file's sources. Both outcomes end in FAILED, so the error
// type has to tell a restart from a lost attempt.
TEST_F(HttpGetClient, EachAnswerRestartsTheServentWithNewSourcesOrEndsTheAttempt) {
    struct Case {
        const char* what;
        std::string answer;
        int32_t errorType;
        int32_t errorCode;
        // Also selects the checks below: an empty list expects a redirect count of 0, a filled one
        // expects exactly one group and a count of 1.
        std::vector<std::u16string> sources; // empty: unchanged
    };
    const std::string asx = "<ASX><Entry><Ref href=\"mms://media.example/live\"/></Entry></ASX>";
    // The redirect's "/other.asx" starts with a slash, so it replaces the whole path of the source
    // URL, "/radio/" included. The text/plain case fails on its content type alone, before its
    // body is looked at, because HTTP GET accepts only playlist and HTML types.
    const Case cases[] = {
        {"a redirect, relative", "HTTP/1.0 302 Found\r\nLocation: /other.asx\r\nContent-Length: 0\r\n\r\n",
         TRANSMIT_ERROR_TYPE_RESTART, kSourceCodeRestart, {u"http://web.example/other.asx"}},
        {"a playlist", "HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\nContent-Length: " +
                           std::to_string(asx.size()) + "\r\n\r\n" + asx,
         TRANSMIT_ERROR_TYPE_RESTART, kSourceCodeRestart, {u"mms://media.example/live"}},
        {"a page that names nothing", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi",
         TRANSMIT_ERROR_TYPE_UNRECOVERABLE, kSourceCodeNothingFound, {}},
        {"a status other than 200 or 302", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         TRANSMIT_ERROR_TYPE_UNRECOVERABLE, kSourceCodeUnacceptable, {}},
        {"no HTTP at all", std::string(64, '\x17') + "\r\n\r\n", TRANSMIT_ERROR_TYPE_UNRECOVERABLE,
         kSourceCodeRefused, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed step and a raised redirect count would carry over into the next case, so each
        // one gets its own channel.
        Fresh();
        Run();
        // Drops the request sent by the first run, so that the last check of the loop sees only
        // what the answer caused.
        host.TakeSent();
        Feed(c.answer);
        EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_FAILED);
        EXPECT_EQ(servent->transmitErrorType, c.errorType);
        EXPECT_EQ(servent->transmitErrorCode, c.errorCode);
        if (c.sources.empty()) {
            EXPECT_EQ(file->redirectCount, 0);
        } else {
            ASSERT_EQ(file->sourceGroups.size(), 1u);
            EXPECT_EQ(file->sourceGroups[0], c.sources);
            EXPECT_EQ(file->redirectCount, 1);
        }
        // The client sends nothing more on this connection, not even after a redirect: the new
        // source is left to the servent's next attempt.
        EXPECT_TRUE(host.TakeSent().empty());
    }
}

} // namespace
} // namespace trx_test
