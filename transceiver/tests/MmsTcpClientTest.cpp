// Our MMS-over-TCP client as a media-server servent of a running channel, over the
// comm pool's real sockets, against the MMS test server replaying an ffmpeg-made
// file: the header and every packet filed, and each way a server can misbehave
// ending the connection with the servent moving on.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "AsfTestFiles.h"
#include "MmsTcpTestServer.h"
#include "PlayerServerHarness.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnTextId.h"
#include "core/tests/TempFolder.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacket.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnServentAttempts.h"

namespace {

using asftest::MmsTcpTestServer;
using Fault = MmsTcpTestServer::Fault;
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kPacketSize = 3200;

// How one connection of a servent ended, as the servent saw it.
struct End {
    int32_t channel = 0;
    int32_t type = -1;
    int32_t code = -1;
    int32_t subPhase = -1;
    int32_t streamingStep = -1;
};

CZnFtBaseServent* MediaServent(CZnFtFile_LiveStream* file)
{
    auto* groups = file ? DynamicDownCast<CZnContainerObject>(
                              file->FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), false))
                        : nullptr;
    auto* media = groups ? DynamicDownCast<CZnContainerObject>(
                               groups->FindFirstChild(CZnFtServentGroup_MediaServer::GetThisClass(), false))
                         : nullptr;
    return media ? DynamicDownCast<CZnFtBaseServent>(media->GetFirstChild()) : nullptr;
}

// The transceiver, recording how each servent connection ended before the servent
// acts on it (the next transmit clears the servent's error).
class MmsClientTransceiver : public trx_test::PlayerServerTransceiver {
    ZN_DECLARE_RUNTIME_CLASS(MmsClientTransceiver)

public:
    int32_t RunConnection_StateStopSuccess(CZnMasterConnection* connection) override
    {
        auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, 2));
        auto* file = DynamicDownCast<CZnFtBaseFile>(CZnObject::GetAncestor(connection, 5));
        auto* stream = DynamicDownCast<CZnFtConnection_Stream>(connection);
        if (servent && file && stream && servent->state == SERVENT_STATE_TRANSMIT_PROCESSING)
            ends.push_back({file->localId, servent->transmitErrorType, servent->transmitErrorCode,
                            stream->GetStreamState().negotiateSubPhase, stream->GetStreamState().streamingStep});
        return PlayerServerTransceiver::RunConnection_StateStopSuccess(connection);
    }

    // The servent step of the channel's tick: what the swarm upkeep runs every second.
    int32_t RunLiveStream_CheckRunServent(CZnFtFile_LiveStream* file) override
    {
        if (CZnFtBaseServent* servent = MediaServent(file))
            RunServentState(servent);
        return 1;
    }

    std::vector<End> ends; // on the thread only
};

ZN_IMPLEMENT_DYNCREATE(MmsClientTransceiver, trx_test::PlayerServerTransceiver)

// The process clock with its calendar moved on by what the test adds; the tick
// clock stays the system's, so timers keep running.
class CalendarOffsetClock final : public platform::IClock {
public:
    explicit CalendarOffsetClock(platform::IClock& system) : m_system(system) {}
    uint32_t TickCount() override { return m_system.TickCount(); }
    int64_t UnixTimeMs() override { return m_system.UnixTimeMs() + m_offsetMs.load(); }
    void Advance(int64_t ms) { m_offsetMs += ms; }

private:
    platform::IClock& m_system;
    std::atomic<int64_t> m_offsetMs{0};
};

const asftest::AsfFile& TestFile()
{
    static const asftest::AsfFile file = [] {
        const std::string path = asftest::MakeAsf("complete.asf", "");
        return path.empty() ? asftest::AsfFile{} : asftest::SplitFile(asftest::ReadFileBytes(path), kPacketSize);
    }();
    return file;
}

std::u16string Url(uint16_t port, const char* path = "complete.asf")
{
    const std::string text = "mmst://127.0.0.1:" + std::to_string(port) + "/" + path;
    return std::u16string(text.begin(), text.end());
}

class MmsTcpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASF_REQUIRE_FFMPEG();
        ASSERT_FALSE(TestFile().packets.empty());
        run = std::make_unique<trx_test::RunningPlayerServer>(folder.Path().string(),
                                                              MmsClientTransceiver::GetThisClass());
        ASSERT_EQ(run->Failure(), "");
        transceiver = static_cast<MmsClientTransceiver*>(run->transceiver);
    }

    void TearDown() override { run.reset(); }

    // Runs `step` on the transceiver's thread; false when it did not run.
    bool On(const std::function<void()>& step)
    {
        return transceiver->RunOn([&](trx_test::PlayerServerTransceiver&) { step(); });
    }

    // Checks `done` on the transceiver's thread until it holds, at most 20 s.
    bool Eventually(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            bool held = false;
            if (!On([&] { held = done(); }))
                return false;
            if (held)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            poll(nullptr, 0, 10); // the interval between looks, not a synchronisation
        }
    }

    // A running channel whose media-server servent tries the MMS servers on `ports`
    // in order; the channel's number.
    int32_t StartChannel(const std::u16string& url, const std::vector<uint16_t>& ports)
    {
        int32_t channel = 0;
        On([&] {
            channel = transceiver->AddRunningFile();
            CZnFtFile_LiveStream* file = transceiver->FindFile(channel);
            file->command = FILE_COMMAND_STANDBY;
            file->sourceUrl = url;
            auto* groups = DynamicDownCast<CZnContainerObject>(
                CZnContainerObject::FindOrCreateChild(file, CZnFtBaseServentGroupGroup::GetThisClass()));
            auto* media = DynamicDownCast<CZnContainerObject>(
                CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_MediaServer::GetThisClass()));
            auto* servent = new CZnFtServent_WindowsMediaServer;
            media->AddChild(servent);
            servent->SetType(SERVENT_TYPE_ACTIVE);
            for (uint16_t port : ports)
                servent->attempts.push_back(ZnServentAddress(0x7F000001, port, ATTEMPT_METHOD_MMS));
            servent->SetState(SERVENT_STATE_TRANSMIT_REQUEST);
            transceiver->RunServentState(servent);
        });
        return channel;
    }

    std::vector<End> EndsOf(int32_t channel)
    {
        std::vector<End> ends;
        On([&] {
            for (const End& end : transceiver->ends)
                if (end.channel == channel)
                    ends.push_back(end);
        });
        return ends;
    }

    bool WaitForEnds(int32_t channel, size_t count)
    {
        return Eventually([&] {
            size_t n = 0;
            for (const End& end : transceiver->ends)
                n += end.channel == channel ? 1 : 0;
            return n >= count;
        });
    }

    // The hash of the channel's input stream and its packets in the order filed.
    void Filed(int32_t channel, UINT128& hash, std::vector<Bytes>& packets, int32_t& caches)
    {
        On([&] {
            CZnFtStreamCacheGroup_LiveStream_In* group = FindLiveInputCacheGroup(transceiver->FindFile(channel));
            caches = group ? group->GetCount() : 0;
            auto* cache = group ? DynamicDownCast<CZnFtBaseStreamCache>(group->GetFirstChild()) : nullptr;
            if (!cache)
                return;
            hash = cache->hashId;
            CZnFtBaseStreamPacketGroupGroup* groups = cache->GetPacketGroups();
            for (CZnObject* g = groups->GetFirstChild(); g; g = groups->GetNextChild(g)) {
                auto* packetGroup = static_cast<CZnFtBaseStreamPacketGroup*>(g);
                for (CZnObject* p = packetGroup->GetFirstChild(); p; p = packetGroup->GetNextChild(p)) {
                    const ZnByteBuffer& bytes = static_cast<CZnFtStreamPacket_SingleBuffer*>(p)->GetBuffer();
                    packets.emplace_back(bytes.GetReadPointer(), bytes.GetReadPointer() + bytes.GetUnreadCount());
                }
            }
        });
    }

    // The channel holds one stream: the file's header and every packet of it, in order.
    void ExpectFileFiled(int32_t channel)
    {
        UINT128 hash;
        std::vector<Bytes> packets;
        int32_t caches = 0;
        Filed(channel, hash, packets, caches);
        UINT128 expected;
        const Bytes& header = TestFile().header;
        ASSERT_TRUE(ComputeMd5Id(expected, header.data(), static_cast<int32_t>(header.size())));
        EXPECT_EQ(caches, 1);
        EXPECT_TRUE(hash == expected);
        EXPECT_EQ(packets.size(), TestFile().packets.size());
        EXPECT_TRUE(packets == TestFile().packets);
    }

    TempFolder folder;
    std::unique_ptr<trx_test::RunningPlayerServer> run;
    MmsClientTransceiver* transceiver = nullptr;
};

bool Received(MmsTcpTestServer& server, uint16_t command)
{
    for (uint16_t number : server.GetReceivedCommands())
        if (number == command)
            return true;
    return false;
}

TEST_F(MmsTcpClient, FilesTheHeaderAndEveryPacketAnsweringPingsThenTriesTheNextAttempt)
{
    MmsTcpTestServer server(TestFile(), kPacketSize);
    server.SetPingFirst(true);
    // The header comes in three header data packets (flags 4, 0 and 8).
    server.SetHeaderChunk(TestFile().header.size() / 3 + 1);
    MmsTcpTestServer next(TestFile(), kPacketSize);
    next.SetFault(Fault::Silent);
    ASSERT_TRUE(server.Start() && next.Start());

    const int32_t channel = StartChannel(Url(server.GetPort()), {server.GetPort(), next.GetPort()});
    ASSERT_TRUE(WaitForEnds(channel, 1));
    const End end = EndsOf(channel).front();
    EXPECT_EQ(end.type, TRANSMIT_ERROR_TYPE_INIT) << end.code;
    EXPECT_EQ(end.streamingStep, STREAMING_STEP_SUCCEEDED);
    ExpectFileFiled(channel);
    // Connect, transport, open, header, switch and play, each after a ping answered.
    std::vector<uint16_t> expected;
    for (uint16_t command : {0x01, 0x02, 0x05, 0x15, 0x33, 0x07}) {
        expected.push_back(command);
        expected.push_back(0x1B);
    }
    // The server reads the answer to its last ping only once it has sent the
    // stream, perhaps after the client has already ended it.
    EXPECT_TRUE(Eventually([&] { return server.GetReceivedCommands().size() >= expected.size(); }));
    EXPECT_EQ(server.GetReceivedCommands(), expected);
    // The end of the stream sends the servent on to its next attempt.
    EXPECT_TRUE(Eventually([&] { return Received(next, 0x01); }));
}

TEST_F(MmsTcpClient, AMisbehavingServerEndsTheConnectionAndTheServentTriesTheNextAttempt)
{
    struct Case {
        const char* what;
        Fault fault;
        int32_t type;
        int32_t code;
        int32_t subPhase;
        std::u16string redirect;
    };
    const Case cases[] = {
        {"garbage", Fault::Garbage, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, 20002, 101, u""},
        {"a 4 GB length", Fault::HugeLength, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, 20002, 101, u""},
        // The server left: nothing was unreadable, the connection just ended.
        {"a cut mid-message", Fault::CutMidMessage, TRANSMIT_ERROR_TYPE_INIT, 0, 101, u""},
        {"a failing result code", Fault::FailingOpen, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, 20003, 107, u""},
        {"a redirect to no media URL", Fault::Redirect, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, 20003, 107,
         u"javascript:alert(1)"},
        {"a header without end", Fault::EndlessHeader, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, 20008, 112, u""},
        {"data for a reply", Fault::DataForReply, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, 20008, 101, u""},
        {"an open answer without the file", Fault::ShortOpen, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, 20003, 107, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MmsTcpTestServer server(TestFile(), kPacketSize);
        server.SetFault(c.fault);
        server.SetRedirectUrl(c.redirect);
        MmsTcpTestServer next(TestFile(), kPacketSize);
        next.SetFault(Fault::Silent);
        ASSERT_TRUE(server.Start() && next.Start());
        const int32_t channel = StartChannel(Url(server.GetPort()), {server.GetPort(), next.GetPort()});
        ASSERT_TRUE(WaitForEnds(channel, 1));
        const End end = EndsOf(channel).front();
        EXPECT_EQ(end.type, c.type);
        EXPECT_EQ(end.code, c.code);
        EXPECT_EQ(end.subPhase, c.subPhase);
        EXPECT_TRUE(Eventually([&] { return Received(next, 0x01); }));
    }
}

TEST_F(MmsTcpClient, ASilentServerTimesOutAfterTheReplyWait)
{
    CalendarOffsetClock clock(platform::Clock());
    platform::ScopedClock installed(clock);
    MmsTcpTestServer server(TestFile(), kPacketSize);
    server.SetFault(Fault::Silent);
    MmsTcpTestServer next(TestFile(), kPacketSize);
    next.SetFault(Fault::Silent);
    ASSERT_TRUE(server.Start() && next.Start());
    const int32_t channel = StartChannel(Url(server.GetPort()), {server.GetPort(), next.GetPort()});
    ASSERT_TRUE(Eventually([&] { return Received(server, 0x01); }));

    // The bind went out and nothing came back: still waiting some seconds on (the
    // stamps are whole seconds), failed once 15 s have passed.
    const auto poke = [&] {
        On([&] { transceiver->RunServentState(MediaServent(transceiver->FindFile(channel))); });
    };
    clock.Advance(13000);
    poke();
    EXPECT_TRUE(EndsOf(channel).empty());
    clock.Advance(3000);
    poke();
    ASSERT_TRUE(WaitForEnds(channel, 1));
    const End end = EndsOf(channel).front();
    EXPECT_EQ(end.type, TRANSMIT_ERROR_TYPE_UNRECOVERABLE);
    EXPECT_EQ(end.code, 20014);
    EXPECT_EQ(end.subPhase, 101);
    EXPECT_TRUE(Eventually([&] { return Received(next, 0x01); }));
    run.reset(); // before the clock goes
}

TEST_F(MmsTcpClient, AChangeOfStreamConnectsAgainForTheNewHeader)
{
    MmsTcpTestServer server(TestFile(), kPacketSize);
    server.SetFault(Fault::StreamChange, 1);
    ASSERT_TRUE(server.Start());
    const int32_t channel = StartChannel(Url(server.GetPort()), {server.GetPort()});
    ASSERT_TRUE(WaitForEnds(channel, 2));
    const std::vector<End> ends = EndsOf(channel);
    // The end of the entry does not end the connection; the change ends it as
    // recoverable: the same server again at once, which then serves the whole stream.
    EXPECT_EQ(ends[0].type, TRANSMIT_ERROR_TYPE_RECOVERABLE);
    EXPECT_EQ(ends[0].streamingStep, STREAMING_STEP_FAILED);
    EXPECT_EQ(ends[1].type, TRANSMIT_ERROR_TYPE_INIT);
    EXPECT_EQ(ends[1].streamingStep, STREAMING_STEP_SUCCEEDED);
    EXPECT_EQ(server.GetConnectionCount(), 2);
    ExpectFileFiled(channel);
}

TEST_F(MmsTcpClient, ARedirectReplacesTheSourcesAndRestartsTheServent)
{
    MmsTcpTestServer server(TestFile(), kPacketSize);
    server.SetFault(Fault::Redirect);
    const std::u16string target = u"mms://127.0.0.1:1/moved.asf";
    server.SetRedirectUrl(target);
    ASSERT_TRUE(server.Start());
    const int32_t channel = StartChannel(Url(server.GetPort()), {server.GetPort()});
    ASSERT_TRUE(WaitForEnds(channel, 1));
    const End end = EndsOf(channel).front();
    EXPECT_EQ(end.type, TRANSMIT_ERROR_TYPE_RESTART);
    EXPECT_EQ(end.code, 20025);
    On([&] {
        CZnFtFile_LiveStream* file = transceiver->FindFile(channel);
        EXPECT_EQ(file->sourceGroups, (std::vector<std::vector<std::u16string>>{{target}}));
        EXPECT_EQ(file->redirectCount, 1);
        EXPECT_TRUE(file->refererUrl.empty());
        // The attempts are those of the new source.
        const CZnFtBaseServent* servent = MediaServent(file);
        ASSERT_NE(servent, nullptr);
        ASSERT_FALSE(servent->attempts.empty());
        EXPECT_EQ(servent->attempts.front().port, 1);
    });
}

} // namespace
