// The RTSP client of a published channel over the real comm pool against the
// Windows Media RTSP test server replaying an ffmpeg-made file: the header it
// files and the packets it files are the file's; a redirect, a new playlist and
// an end notice are followed; a misbehaving server leaves the servent going on
// to its next attempt.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "AsfTestFiles.h"
#include "MediaServerChannel.h"
#include "PlayerServerHarness.h"
#include "RtspTestServer.h"
#include "core/ZnTextId.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace trx_test {
namespace {

using asftest::Bytes;
// The longest a test looks at the channel before it judges what it last saw.
constexpr auto kStreamWait = std::chrono::seconds(30);

const asftest::AsfFile& TestFile() {
    // Made on first use and kept for the whole run, so ffmpeg is not started again for each test.
    // Tests share the file and get it as const; each server is given a copy of its own.
    static const asftest::AsfFile file = [] {
        const std::string path = asftest::MakeAsf("rtsp-client.asf", "");
        // A file that could not be made becomes an AsfFile without packets, which SetUp reports as
        // a failure.
        return path.empty() ? asftest::AsfFile{} : asftest::SplitFile(asftest::ReadFileBytes(path), 3200);
    }();
    return file;
}

// What the test reads of the channel on the transceiver's thread.
struct ChannelView {
    // The -1 values remain when the channel was not found. An attemptIndex of -1 also fails the
    // tests' wait for 1 or more, so a lost channel cannot pass for progress.
    int32_t serventState = -1;
    int32_t attemptIndex = -1;
    int32_t errorType = -1;
    int32_t errorCode = -1;
    int32_t redirects = 0;
    std::u16string currentSource;
    bool haveCache = false;
    // Means something only when haveCache is true.
    UINT128 hash;
    std::vector<Bytes> packets;
    std::string connections; // master state and transfer phase of each, for failure messages
};

// Runs a whole transceiver and reaches its channel and servent only through RunOn. A test
// publishes an address, then waits with WaitFor, whose repeated looks also move the servent along,
// and at last compares the view it got back.
class RtspClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASF_REQUIRE_FFMPEG();
        ASSERT_FALSE(TestFile().packets.empty());
        run = std::make_unique<RunningPlayerServer>(folder.Path().string());
        ASSERT_EQ(run->Failure(), "");
    }
    // Runs after the test body, so the test's own media server is already gone when the
    // transceiver is stopped.
    void TearDown() override { run.reset(); }

    // A running channel published from `url`, its media-server servent started.
    void Publish(const std::string& url) {
        ASSERT_TRUE(run->transceiver->RunOn([&](PlayerServerTransceiver& t) {
            channel = t.AddRunningFile();
            CZnFtFile_LiveStream* file = t.FindFile(channel);
            // The command and the address are in place before the servent is added and takes its
            // first step, so that step already finds a channel with something to connect to.
            file->command = FILE_COMMAND_STANDBY;
            file->sourceUrl = platform::Utf8ToUtf16(url);
            servent = AddMediaServer(*file);
            t.RunServentState(servent);
        }));
    }

    ChannelView Look() {
        ChannelView view;
        // The results are copied into `view` on the transceiver's thread and read after RunOn has
        // returned, so the test never touches the live objects itself.
        run->transceiver->RunOn([&](PlayerServerTransceiver& t) {
            CZnFtFile_LiveStream* file = t.FindFile(channel);
            // Leaves the view at its starting values, and also keeps the servent pointer from
            // being used when its file is gone.
            if (!file)
                return;
            // The swarm upkeep's tick: the servent and its connections take a step.
            t.RunServentState(servent);
            view.serventState = servent->state;
            view.attemptIndex = servent->attemptIndex;
            view.errorType = servent->transmitErrorType;
            view.errorCode = servent->transmitErrorCode;
            view.redirects = file->redirectCount;
            view.currentSource = GetCurrentSourceUrl(*file);
            // Without an input cache, haveCache stays false and the hash is not to be read.
            if (CZnFtStreamCache_In* cache = FirstInputCache(*file)) {
                view.haveCache = true;
                view.hash = cache->hashId;
            }
            view.packets = FiledPackets(*file);
            for (CZnFtConnection_Stream* c : ServentConnections(*servent))
                view.connections += std::to_string(c->GetConnectionState()) + "/" +
                                    std::to_string(c->GetStreamState().transferPhase) + " ";
        });
        return view;
    }

    // Looks at the channel until `done` holds for it, at most kStreamWait.
    ChannelView WaitFor(const std::function<bool(const ChannelView&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kStreamWait;
        // Looking is not passive: each look also steps the servent. After Publish this fixture has
        // no other place that does so, which is why tests wait with this loop and not with a plain
        // sleep.
        ChannelView view = Look();
        while (!done(view) && std::chrono::steady_clock::now() < deadline) {
            poll(nullptr, 0, 20); // the interval between looks of a bounded wait
            view = Look();
        }
        // Running out of time is not reported. The last view comes back either way, so the caller
        // has to check again what it waited for.
        return view;
    }

    std::string Url(const asftest::RtspTestServer& server, const std::string& path) const {
        return "rtsp://127.0.0.1:" + std::to_string(server.GetPort()) + "/" + path;
    }

    // The id a cache should carry: the MD5 of the header's raw bytes, taken from the file and not
    // from what was received.
    static UINT128 HeaderHash() {
        UINT128 hash;
        ComputeMd5Id(hash, TestFile().header.data(), int32_t(TestFile().header.size()));
        return hash;
    }

    // Comparing sorted copies leaves the order of filing out of the test. Duplicates stay in, so a
    // packet filed twice or lost still makes the lists differ.
    static std::vector<Bytes> Sorted(std::vector<Bytes> packets) {
        std::sort(packets.begin(), packets.end());
        return packets;
    }

    // Declared before `run`, so the folder outlives the transceiver that works in it.
    TempFolder folder;
    std::unique_ptr<RunningPlayerServer> run;
    int32_t channel = 0;
    CZnFtServent_WindowsMediaServer* servent = nullptr; // touched only on the transceiver's thread
};

struct StreamCase {
    const char* what;
    asftest::RtspTestServerOptions options;
    const char* path;
};
// googletest finds this by argument-dependent lookup and prints the case's text instead of its raw
// bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.what; }

class RtspClientStream : public RtspClient, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(RtspClientStream, FilesTheFilesHeaderAndEveryPacket) {
    asftest::RtspTestServer server(TestFile(), GetParam().options);
    ASSERT_TRUE(server.Start());
    Publish(Url(server, GetParam().path));
    // The packets are compared in the form the server sends them, not as they stand in the file,
    // because the server drops their padding and adds a length field.
    const std::vector<Bytes> expected = Sorted(asftest::RtspTestServer::PacketsAsSent(TestFile()));
    // The server handles requests only after its packet loop has returned, so the client's
    // SET_PARAMETER may be noted later than the last packet is filed. The wait below therefore
    // asks for both.
    const auto reported = [&] {
        const std::vector<std::string> m = server.GetMethods();
        return std::find(m.begin(), m.end(), "SET_PARAMETER") != m.end();
    };
    // With >= a surplus packet ends the wait as well, and the exact comparison below then fails at
    // once instead of after the full wait.
    const ChannelView view =
        WaitFor([&](const ChannelView& v) { return v.packets.size() >= expected.size() && reported(); });
    ASSERT_TRUE(view.haveCache);
    EXPECT_EQ(view.hash, HeaderHash());
    EXPECT_EQ(Sorted(view.packets), expected);
    EXPECT_TRUE(reported());
}

// The first case runs on the server's default options. The second splits each packet longer than
// 1000 bytes, so the client has to put it together again by offset.
INSTANTIATE_TEST_SUITE_P(
    Server, RtspClientStream,
    ::testing::Values(StreamCase{"whole packets with their length and sender reports", {}, "live"},
                      StreamCase{"fragments by offset", {.lengthBit = false, .fragmentSize = 1000}, "live"}));

TEST_F(RtspClient, ARedirectRestartsTheServentAtTheNewLocation) {
    asftest::RtspTestServer server(TestFile(), {.redirectFrom = "old", .redirectTo = "live"});
    ASSERT_TRUE(server.Start());
    Publish(Url(server, "old"));
    const std::vector<Bytes> expected = Sorted(asftest::RtspTestServer::PacketsAsSent(TestFile()));
    const ChannelView view = WaitFor([&](const ChannelView& v) { return v.packets.size() >= expected.size(); });
    EXPECT_EQ(Sorted(view.packets), expected);
    // One redirect was answered, so one is counted. A higher number would mean that the client
    // asked for the old path again.
    EXPECT_EQ(view.redirects, 1) << view.serventState << " " << view.connections;
    EXPECT_EQ(view.currentSource, platform::Utf8ToUtf16(Url(server, "live")));
    // The new location is tried from its first attempt, over RTSP again.
    EXPECT_EQ(view.attemptIndex, 0);
    const std::vector<std::string> methods = server.GetMethods();
    // Fatal, because the two lines below index the list. The first DESCRIBE gets the 302 and the
    // second asks for the new path, with no SETUP in between.
    ASSERT_GE(methods.size(), 2u);
    EXPECT_EQ(methods[0], "DESCRIBE");
    EXPECT_EQ(methods[1], "DESCRIBE");
}

TEST_F(RtspClient, AnAnnouncedPlaylistTearsTheOldTracksDownAndPlaysTheNewOnes) {
    // The file needs at least 30 packets, or the announcement is never sent.
    asftest::RtspTestServer server(TestFile(), {.announceAfter = 30});
    ASSERT_TRUE(server.Start());
    Publish(Url(server, "live"));
    const auto played = [&] {
        const std::vector<std::string> m = server.GetMethods();
        return std::count(m.begin(), m.end(), "PLAY") >= 2;
    };
    // The view is not needed here; the wait serves to keep the servent stepping until the server
    // has seen a second PLAY.
    WaitFor([&](const ChannelView&) { return played(); });
    const std::vector<std::string> methods = server.GetMethods();
    // The "answer 200" is the client's reply to the announcement. Then each of the two tracks is
    // torn down and set up again before the one PLAY.
    const std::vector<std::string> renegotiation = {"answer 200", "TEARDOWN", "TEARDOWN", "SETUP", "SETUP", "PLAY"};
    // Looks for the sequence as one unbroken run anywhere in the list, since the first negotiation
    // stands before it and more requests may follow. Both iterators come from the one copy taken
    // above; each GetMethods call returns a new list.
    const auto at = std::search(methods.begin(), methods.end(), renegotiation.begin(), renegotiation.end());
    EXPECT_NE(at, methods.end()) << ::testing::PrintToString(methods);
    const ChannelView view = Look();
    EXPECT_EQ(view.hash, HeaderHash());
    // A lower bound, because the 30 packets before the announcement have been sent, while the
    // second playing may have got to any point.
    EXPECT_GE(view.packets.size(), 30u);
}

TEST_F(RtspClient, AnEndNoticeWithoutAnnounceTearsTheSessionDown) {
    asftest::RtspTestServer server(TestFile(), {.endNotice = true});
    ASSERT_TRUE(server.Start());
    Publish(Url(server, "live"));
    const auto tornDown = [&] {
        const std::vector<std::string> m = server.GetMethods();
        return std::find(m.begin(), m.end(), "TEARDOWN") != m.end();
    };
    // Waits for both signs, as the teardown is noted on the server's side and the next attempt
    // shows only on the channel's side.
    const ChannelView view = WaitFor([&](const ChannelView& v) { return tornDown() && v.attemptIndex >= 1; });
    EXPECT_TRUE(tornDown());
    EXPECT_EQ(view.packets.size(), TestFile().packets.size());
    // The stream ended as it should: the servent goes on with its next attempt.
    EXPECT_GE(view.attemptIndex, 1);
}

struct MisbehaviourCase {
    const char* what;
    asftest::RtspTestServerOptions options;
};
void PrintTo(const MisbehaviourCase& c, std::ostream* os) { *os << c.what; }

class RtspClientMisbehavingServer : public RtspClient, public ::testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(RtspClientMisbehavingServer, TheServentGoesOnToItsNextAttempt) {
    asftest::RtspTestServer server(TestFile(), GetParam().options);
    ASSERT_TRUE(server.Start());
    Publish(Url(server, "live"));
    // A first attempt has index 0, so 1 or more means that the servent gave up on this server and
    // moved on.
    const ChannelView view = WaitFor([](const ChannelView& v) { return v.attemptIndex >= 1; });
    EXPECT_GE(view.attemptIndex, 1);
    // Shows that the servent moved on by its own attempts and not by following a new location.
    EXPECT_EQ(view.redirects, 0);
}

// The cut comes after 20 packets, so the file must have at least that many for the second case to
// test anything.
INSTANTIATE_TEST_SUITE_P(
    Server, RtspClientMisbehavingServer,
    ::testing::Values(MisbehaviourCase{"garbage after PLAY", {.garbageAfterPlay = true}},
                      MisbehaviourCase{"a cut in the middle of a frame", {.cutAfter = 20}},
                      MisbehaviourCase{"a description of 4 GB", {.hugeDescription = true}}));

TEST_F(RtspClient, ALocalPlayersRtspRequestIsTakenAndTheConnectionClosedWithoutAnswer) {
    // Connects to the transceiver's own port. No channel is published and no test server runs.
    RawClient player(run->port);
    ASSERT_TRUE(player.IsConnected());
    ASSERT_TRUE(player.Send("DESCRIBE rtsp://127.0.0.1/1.asf RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: WMPlayer/11\r\n\r\n"));
    std::string answer;
    // WaitForClose collects what arrives before the close, so the empty answer below proves that
    // not even an error reply was sent.
    EXPECT_TRUE(player.WaitForClose(answer));
    EXPECT_EQ(answer, "");
}

} // namespace
} // namespace trx_test
