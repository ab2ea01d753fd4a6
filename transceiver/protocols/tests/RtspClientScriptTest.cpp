// The RTSP client's exchange as a transcript: what the server sends, and what the
// client must send back, in order, on a media-server connection of a published
// channel under the replaceable clock. The client is built with a test host that
// keeps what it sends; the connection's transfer phases run as the engine runs
// them, without a transceiver thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AsfTestFiles.h"
#include "MediaServerChannel.h"
#include "ProtocolTestHost.h"
#include "RtspTestServer.h"
#include "core/ZnBase64.h"
#include "core/ZnTextId.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtTransferPhases.h"
#include "transceiver/protocols/ZnRtspClient.h"

namespace trx_test {
namespace {

using C = CZnMasterConnection;
using asftest::Bytes;

const asftest::AsfFile& TestFile() {
    static const asftest::AsfFile file = [] {
        const std::string path = asftest::MakeAsf("rtsp-script.asf", "");
        return path.empty() ? asftest::AsfFile{} : asftest::SplitFile(asftest::ReadFileBytes(path), 3200);
    }();
    return file;
}

constexpr const char* kBase = "rtsp://media.example:8554/live";

std::string Sdp(const std::string& extra = "") {
    const Bytes& header = TestFile().header;
    return "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=T\r\nt=0 0\r\na=control:" + std::string(kBase) +
           "\r\na=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," +
           platform::Utf16ToUtf8(Base64EncodeToString(header.data(), header.size(), true)) + "\r\n" + extra +
           "m=audio 0 RTP/AVP 96\r\nb=AS:64\r\na=control:audio\r\nm=video 0 RTP/AVP 96\r\nb=AS:400\r\n"
           "a=control:video\r\n";
}

std::string Answer(int sequence, const std::string& headers = "", const std::string& body = "",
                   const std::string& status = "200 OK") {
    return "RTSP/1.0 " + status + "\r\nCSeq: " + std::to_string(sequence) + "\r\n" + headers +
           (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" + body;
}

std::string DescribeAnswer(const std::string& sdp = Sdp()) {
    return Answer(1, "Content-Type: application/sdp\r\nX-Playlist-Gen-Id: 7\r\n", sdp);
}

void Be16(std::string& out, uint32_t v) {
    out += char(v >> 8);
    out += char(v);
}

// An interleaved frame of an RTP packet whose payload is whole ASF packets with
// their length (the 0x40 bit) and a relative timestamp.
std::string DataFrame(int channel, uint16_t sequence, const std::vector<Bytes>& packets) {
    std::string rtp = {char(0x80), char(0x80 | 96)};
    Be16(rtp, sequence);
    rtp.append(8, '\0');
    for (const Bytes& packet : packets) {
        const uint32_t length = uint32_t(8 + packet.size());
        rtp += char(0x40 | 0x20);
        rtp += char(length >> 16);
        Be16(rtp, length & 0xFFFF);
        rtp.append(4, '\0');
        rtp.append(packet.begin(), packet.end());
    }
    std::string frame = {'$', char(channel)};
    Be16(frame, uint32_t(rtp.size()));
    return frame + rtp;
}

// An RTCP sender report on `channel`.
std::string ReportFrame(int channel) {
    std::string frame = {'$', char(channel), 0, 28, char(0x80), char(200), 0, 6};
    frame.append(24, '\x01');
    return frame;
}

class RtspClientScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASF_REQUIRE_FFMPEG();
        ASSERT_FALSE(TestFile().packets.empty());
        Fresh();
    }

    // A new published channel with its media-server servent and a connected RTSP
    // connection, for the next case of a table.
    void Fresh() {
        host.TakeSent();
        files.push_back(std::make_unique<CZnFtFile_WmsLiveStream>());
        file = files.back().get();
        file->command = FILE_COMMAND_STANDBY;
        file->state = FILE_STATE_RUNNING;
        file->sourceUrl = platform::Utf8ToUtf16(std::string("mms://media.example:8554/live"));
        servent = AddMediaServer(*file);
        connection = new CZnFtConnection_SourceStream;
        connection->m_connectionType = C::TYPE_ACTIVE;
        connection->m_transport = C::TRANSPORT_TCP;
        connection->SetProtocol(STREAM_PROTOCOL_RTSP);
        auto adapter = std::make_unique<CZnRtspClient>(host);
        client = adapter.get();
        connection->SetAdapter(std::move(adapter));
        connection->SetConnectionState(C::STATE_CONNECTED);
        CZnFileTransceiverThread::GetServentConnectionGroup(servent)->AddChild(connection);
    }

    // Steps the phases while a step changes the connection, as the connection
    // machine does while the connection is connected.
    void Run() {
        do {
            connection->ClearChanged();
            if (phases.RunTransferPhase(connection) == 0)
                return;
        } while (connection->IsChanged() && connection->GetConnectionState() == C::STATE_CONNECTED);
    }
    void Feed(const std::string& bytes) {
        connection->AppendReceivedData(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
        Run();
    }
    // What the client sent since the last call.
    std::vector<std::string> Sent() { return host.TakeSent(); }
    std::string LastSent() {
        const std::vector<std::string> sent = Sent();
        return sent.empty() ? std::string() : sent.back();
    }
    const ZnFtStreamConnectionState& State() const { return connection->GetStreamState(); }
    bool Failed() const {
        return State().negotiateStep == NEGOTIATE_STEP_FAILED || State().streamingStep == STREAMING_STEP_FAILED ||
               State().transferPhase >= TRANSFER_PHASE_FINALIZE_REQUEST;
    }

    // DESCRIBE, SETUP of both tracks and PLAY answered; the client then streams
    // and has sent its statistics.
    void Negotiate(const std::string& session = "77;timeout=30") {
        Run();
        ASSERT_EQ(Sent().size(), 1u);
        Feed(DescribeAnswer());
        ASSERT_EQ(Sent().size(), 1u);
        Feed(Answer(2, "Session: " + session + "\r\n"));
        ASSERT_EQ(Sent().size(), 1u);
        Feed(Answer(3, "Session: 77\r\n"));
        ASSERT_EQ(Sent().size(), 1u);
        Feed(Answer(4, "Session: 77\r\n"));
        ASSERT_EQ(State().transferPhase, TRANSFER_PHASE_STREAMING);
        ASSERT_EQ(State().streamingSubPhase, RTSP_REPORT_STATISTICS_RESPONSE);
        const std::string statistics = LastSent();
        ASSERT_EQ(statistics.rfind("SET_PARAMETER rtsp://media.example:8554/live RTSP/1.0\r\n", 0), 0u) << statistics;
        Feed(Answer(5));
        ASSERT_EQ(State().streamingSubPhase, RTSP_STREAMING);
    }

    platform::ManualClock clock{1000, 1'800'000'000'000};
    platform::ScopedClock scopedClock{clock};
    ProtocolTestHost host;
    CZnFtTransferPhases phases;
    std::vector<std::unique_ptr<CZnFtFile_WmsLiveStream>> files;
    CZnFtFile_WmsLiveStream* file = nullptr;
    CZnFtServent_WindowsMediaServer* servent = nullptr;
    CZnFtConnection_SourceStream* connection = nullptr;
    CZnRtspClient* client = nullptr;
};

TEST_F(RtspClientScript, DescribeSetupAndPlayGoOutInOrderWithTheirHeaders) {
    Run();
    const std::string describe = LastSent();
    const std::string guid = platform::Utf16ToUtf8(host.GetClientGuidText()).substr(1, 36);
    EXPECT_EQ(describe, "DESCRIBE rtsp://media.example:8554/live RTSP/1.0\r\nUser-Agent: WMPlayer/10.0.0.364 guid/" +
                            guid + "\r\nAccept: application/sdp\r\nAccept-Charset: UTF-8, *;q=0.1\r\n"
                                   "X-Accept-Authentication: Negotiate, NTLM, Digest, Basic\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(State().exchangeState, EXCHANGE_STATE_AWAITING_REPLY);

    Feed(DescribeAnswer());
    const std::string setupAudio = LastSent();
    EXPECT_EQ(setupAudio.rfind("SETUP rtsp://media.example:8554/live/audio RTSP/1.0\r\n", 0), 0u) << setupAudio;
    EXPECT_NE(setupAudio.find("\r\nCSeq: 2\r\nX-Playlist-Gen-Id: 7\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc="),
              std::string::npos) << setupAudio;
    EXPECT_EQ(setupAudio.find("Session:"), std::string::npos);

    Feed(Answer(2, "Session: 77;timeout=30\r\n"));
    const std::string setupVideo = LastSent();
    EXPECT_EQ(setupVideo.rfind("SETUP rtsp://media.example:8554/live/video RTSP/1.0\r\n", 0), 0u) << setupVideo;
    EXPECT_NE(setupVideo.find("\r\nSession: 77\r\nCSeq: 3\r\n"), std::string::npos) << setupVideo;
    EXPECT_NE(setupVideo.find("interleaved=2-3;"), std::string::npos) << setupVideo;

    Feed(Answer(3, "Session: 77\r\n"));
    const std::string play = LastSent();
    EXPECT_EQ(play.rfind("PLAY rtsp://media.example:8554/live RTSP/1.0\r\nX-Playlist-Seek-Id: 7\r\n", 0), 0u) << play;
    EXPECT_NE(play.find("\r\nSession: 77\r\nCSeq: 4\r\nRange: npt=0.000-\r\nBandwidth: 2147483647\r\n"
                        "X-Accelerate-Streaming: AccelDuration=20000;AccelBandwidth=2147483647\r\n"),
              std::string::npos) << play;

    Feed(Answer(4, "Session: 77\r\n"));
    EXPECT_EQ(State().transferPhase, TRANSFER_PHASE_STREAMING);
    EXPECT_EQ(client->GetState().sessionTimeout, 30);
    CZnFtStreamCache_In* cache = FirstInputCache(*file);
    ASSERT_NE(cache, nullptr);
    UINT128 hash;
    ComputeMd5Id(hash, TestFile().header.data(), int32_t(TestFile().header.size()));
    EXPECT_EQ(cache->hashId, hash);
}

TEST_F(RtspClientScript, ADescriptionWithOnlyVideoSetsUpOnlyVideo) {
    Run();
    Sent();
    std::string sdp = Sdp();
    sdp = sdp.substr(0, sdp.find("m=audio")) + "m=video 0 RTP/AVP 96\r\na=control:video\r\n";
    Feed(DescribeAnswer(sdp));
    EXPECT_EQ(LastSent().rfind("SETUP rtsp://media.example:8554/live/video ", 0), 0u);
    Feed(Answer(2, "Session: 77\r\n"));
    EXPECT_EQ(LastSent().rfind("PLAY ", 0), 0u);
    EXPECT_EQ(client->GetState().sessionTimeout, 60);
}

TEST_F(RtspClientScript, DataIsFiledAndReportsOnTheOddChannelsArePassedOver) {
    Negotiate();
    const std::vector<Bytes> sent = asftest::RtspTestServer::PacketsAsSent(TestFile());
    const std::vector<Bytes> first(sent.begin(), sent.begin() + 3);
    std::string stream = ReportFrame(1) + DataFrame(0, 1, first) + ReportFrame(3);
    for (size_t i = 3; i < 10; ++i)
        stream += DataFrame(0, uint16_t(i), {sent[i]});
    // Cut inside the last frame: it waits for the rest.
    Feed(stream.substr(0, stream.size() - 5));
    EXPECT_FALSE(Failed());
    EXPECT_EQ(FiledPackets(*file).size(), 9u);
    Feed(stream.substr(stream.size() - 5));
    EXPECT_EQ(FiledPackets(*file).size(), 10u);
    EXPECT_TRUE(Sent().empty());

    // A report type on a data channel is no stream data.
    Feed(ReportFrame(0));
    EXPECT_TRUE(Failed());
    EXPECT_EQ(connection->GetStreamState().errorCode, RTSP_CODE_UNREADABLE);
}

TEST_F(RtspClientScript, AKeepAliveGoesOutAtHalfTheSessionTimeOut) {
    struct Case {
        const char* session;
        uint32_t dueSeconds;
    };
    for (const Case c : {Case{"77;timeout=30", 15}, Case{"77", 30}}) {
        SCOPED_TRACE(c.session);
        Fresh();
        Negotiate(c.session);
        clock.Advance((c.dueSeconds - 1) * 1000);
        Run();
        EXPECT_TRUE(Sent().empty());
        clock.Advance(1000);
        Run();
        const std::string keepAlive = LastSent();
        EXPECT_EQ(keepAlive.rfind("GET_PARAMETER rtsp://media.example:8554/live RTSP/1.0\r\n", 0), 0u) << keepAlive;
        EXPECT_NE(keepAlive.find("\r\nSession: 77\r\nCSeq: 6\r\nContent-Length: 0\r\n"), std::string::npos);
        // Data ahead of the answer is filed; the answer brings the stream back.
        Feed(DataFrame(0, 1, {asftest::RtspTestServer::PacketsAsSent(TestFile())[0]}) + Answer(6));
        EXPECT_EQ(State().streamingSubPhase, RTSP_STREAMING);
        EXPECT_EQ(FiledPackets(*file).size(), 1u);
    }
}

TEST_F(RtspClientScript, DescribeAnswersThatCannotBeUsedFailTheNegotiation) {
    std::string sdp = Sdp();
    struct Case {
        const char* what;
        std::string answer;
    };
    const Case cases[] = {
        {"a status other than 200 or 302", Answer(1, "", "", "404 Not Found")},
        {"a 302 without Location", Answer(1, "", "", "302 Moved")},
        {"no playlist generation", Answer(1, "Content-Type: application/sdp\r\n", sdp)},
        {"a last line without CRLF", DescribeAnswer(sdp + "a=x")},
        {"no ASF header", DescribeAnswer(sdp.substr(0, sdp.find("a=pgmpu")) + sdp.substr(sdp.find("m=audio")))},
        {"a header that is no ASF", DescribeAnswer("v=0\r\na=control:rtsp://m/\r\n"
                                                   "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64,AAAA\r\n"
                                                   "m=audio 0 RTP/AVP 96\r\na=control:audio\r\n")},
        {"the session control after the first track", DescribeAnswer("v=0\r\nm=audio 0 RTP/AVP 96\r\n"
                                                                     "a=control:audio\r\n")},
        {"a length of 4 GB", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 4294967296\r\n\r\nv=0\r\n"},
        {"garbage", std::string(40, '\x17') + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Run();
        Sent();
        Feed(c.answer);
        EXPECT_TRUE(Failed());
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(servent->transmitErrorType, TRANSMIT_ERROR_TYPE_INIT);
        EXPECT_EQ(FirstInputCache(*file), nullptr);
    }
}

TEST_F(RtspClientScript, ARedirectReplacesTheSourcesAndRestartsTheServent) {
    Run();
    Sent();
    Feed(Answer(1, "Location: rtsp://other.example/live\r\n", "", "302 Moved Temporarily"));
    EXPECT_EQ(State().transferPhase >= TRANSFER_PHASE_FINALIZE_REQUEST, true);
    EXPECT_EQ(State().errorCode, RTSP_CODE_REDIRECTED);
    EXPECT_EQ(servent->transmitErrorType, TRANSMIT_ERROR_TYPE_RESTART);
    EXPECT_EQ(servent->transmitErrorCode, RTSP_CODE_REDIRECTED);
    EXPECT_EQ(file->redirectCount, 1);
    ASSERT_EQ(file->sourceGroups.size(), 1u);
    EXPECT_EQ(file->sourceGroups[0], std::vector<std::u16string>{u"rtsp://other.example/live"});
}

TEST_F(RtspClientScript, RequestUrisThatWouldBreakTheRequestLineAreRefused) {
    for (const char16_t* url : {u"rtsp://media.example/a b", u"rtsp://media.example/a\r\nX: y", u"no scheme"}) {
        SCOPED_TRACE(platform::Utf16ToUtf8(url));
        Fresh();
        file->sourceUrl = url;
        Run();
        EXPECT_TRUE(Sent().empty());
        EXPECT_TRUE(Failed());
    }
    Fresh();
    Run();
    Sent();
    std::string sdp = Sdp();
    sdp.replace(sdp.find("a=control:audio"), 15, "a=control:au dio");
    Feed(DescribeAnswer(sdp));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Failed());
}

TEST_F(RtspClientScript, AnAnnounceTearsTheOldTracksDownPassingOverDataFramesAndPlaysTheNewOnes) {
    Negotiate();
    const std::vector<Bytes> packets = asftest::RtspTestServer::PacketsAsSent(TestFile());
    const std::string sdp = Sdp();
    Feed(DataFrame(0, 1, {packets[0]}) + "ANNOUNCE " + kBase + " RTSP/1.0\r\nCSeq: 9\r\nSession: 77\r\n"
         "X-Playlist-Gen-Id: 8\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
         "\r\n\r\n" + sdp);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind("RTSP/1.0 200 OK\r\nServer: WMPlayer/10.0.0.364 guid/", 0), 0u) << sent[0];
    EXPECT_NE(sent[0].find("\r\nSession: 77\r\nCSeq: 9\r\n"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1].rfind("TEARDOWN rtsp://media.example:8554/live/audio RTSP/1.0\r\n", 0), 0u) << sent[1];
    EXPECT_NE(sent[1].find("X-Playlist-Gen-Id: 7\r\n"), std::string::npos) << sent[1];

    // The server goes on sending data while the answers are awaited; an answer to
    // the report the ANNOUNCE overtook is passed over.
    Feed(DataFrame(0, 2, {packets[1]}) + Answer(5) + Answer(6));
    EXPECT_EQ(LastSent().rfind("TEARDOWN rtsp://media.example:8554/live/video ", 0), 0u);
    Feed(DataFrame(0, 3, {packets[2]}) + Answer(7));
    const std::string setup = LastSent();
    EXPECT_EQ(setup.rfind("SETUP rtsp://media.example:8554/live/audio ", 0), 0u) << setup;
    EXPECT_NE(setup.find("X-Playlist-Gen-Id: 8\r\n"), std::string::npos) << setup;
    Feed(Answer(8, "Session: 77\r\n"));
    Feed(Answer(9, "Session: 77\r\n"));
    EXPECT_EQ(LastSent().rfind("PLAY ", 0), 0u);
    Feed(Answer(10) + DataFrame(0, 4, {packets[3]}));
    EXPECT_EQ(State().transferPhase, TRANSFER_PHASE_STREAMING);
    // The statistics were reported once for the connection, not again.
    EXPECT_EQ(State().streamingSubPhase, RTSP_STREAMING);
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(Failed());
    EXPECT_EQ(FiledPackets(*file).size(), 2u); // one before the ANNOUNCE, one after PLAY
}

TEST_F(RtspClientScript, AnEndNoticeWaitsHalfASecondForAnAnnounceThenTearsTheSessionDown) {
    Negotiate();
    Feed("SET_PARAMETER " + std::string(kBase) + " RTSP/1.0\r\nCSeq: 3\r\nSession: 77\r\n"
         "Content-Type: application/x-wms-extension-cmd\r\nX-Notice: 2101 \"End of playlist\"\r\n\r\n");
    EXPECT_EQ(LastSent().rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(State().streamingSubPhase, RTSP_WAITING_ANNOUNCE);
    clock.Advance(499);
    Run();
    EXPECT_TRUE(Sent().empty());
    clock.Advance(1);
    Run();
    const std::string teardown = LastSent();
    EXPECT_EQ(teardown.rfind("TEARDOWN rtsp://media.example:8554/live RTSP/1.0\r\n", 0), 0u) << teardown;
    Feed(Answer(6));
    EXPECT_GE(State().transferPhase, TRANSFER_PHASE_FINALIZE_REQUEST);
    EXPECT_NE(State().streamingStep, STREAMING_STEP_FAILED);
}

TEST_F(RtspClientScript, AServerThatNeverAnswersFailsTheServentAfterFifteenSeconds) {
    Run();
    Sent();
    clock.Advance(14'000);
    Run();
    EXPECT_FALSE(Failed());
    clock.Advance(1'000);
    Run();
    EXPECT_TRUE(Failed());
    EXPECT_EQ(servent->transmitErrorCode, 20014);
}

} // namespace
} // namespace trx_test
