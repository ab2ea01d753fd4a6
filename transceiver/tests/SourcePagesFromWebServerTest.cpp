// A published channel whose source is a web server (Python's http.server with a
// handler script): what each answer makes of the channel's sources, through the
// MMS-over-HTTP and HTTP GET clients over real sockets. Redirects with relative
// locations, ASX playlists, reference files, pages embedding the player or a frame,
// gzip bodies, a redirect loop, and servers that misbehave.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MediaSourceHarness.h"
#include "platform/tests/ChildProgram.h"
#include "platform/tests/OffsetClock.h"
#include "core/ZnParamKeys.h"
#include "transceiver/ZnFtBaseServent.h"

namespace trx_test {
namespace {

using Sources = std::vector<std::vector<std::u16string>>;
using End = std::pair<int32_t, int32_t>;

constexpr auto kBound = std::chrono::seconds(20);

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class SourcePagesFromWebServer : public MediaSourceFixture {
protected:
    void SetUp() override {
        MediaSourceFixture::SetUp();
        if (access("/usr/bin/python3", X_OK) != 0)
            GTEST_SKIP() << "python3 is not installed: no web server";
        ASSERT_TRUE(server.Start("/usr/bin/python3", {}, true,
                                 {std::string(VELMORA_SOURCE_DIR) + "/transceiver/tests/data/source_pages_server.py"}));
        ASSERT_TRUE(server.WaitForText("\n", std::chrono::seconds(10))) << server.Output();
        port = std::stoi(server.Output().substr(server.Output().find("port ") + 5));
        origin = "http://127.0.0.1:" + std::to_string(port);
    }

    // Runs a channel of that source until `done` holds for its record; the record.
    SourceRecord Run(const std::string& url, const std::function<bool(const SourceRecord&)>& done) {
        // Each channel runs on a fresh transceiver with an empty store and record.
        Stop();
        std::filesystem::remove(StorePath());
        ResetRecord();
        EXPECT_TRUE(StartWithSockets());
        EXPECT_TRUE(PublishAndStart(Wide(url)));
        EXPECT_TRUE(WaitForRecord(done, kBound)) << url << "\n" << Describe(Record()) << "\n" << server.Output();
        SourceRecord record = Record();
        Stop();
        return record;
    }

    // Reads the server's log until it holds `n` requests for the path (bounded).
    bool WaitForRequests(const std::string& path, size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (Requests(path).size() < n && std::chrono::steady_clock::now() < deadline)
            server.WaitForText("\n\n", std::chrono::milliseconds(100)); // returns as lines arrive
        return Requests(path).size() >= n;
    }

    // The requests the server logged for that path, each as "ua=... referer=...".
    std::vector<std::string> Requests(const std::string& path) {
        std::vector<std::string> out;
        const std::string& log = server.Output();
        const std::string mark = "request " + path + " ";
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            out.push_back(log.substr(at + mark.size(), log.find('\n', at) - at - mark.size()));
        return out;
    }

    test_support::ChildProgram server;
    int port = 0;
    std::string origin;
};

bool SourcesAre(const SourceRecord& r, const Sources& wanted) {
    return !r.sourceHistory.empty() && r.sourceHistory.back() == wanted;
}

TEST_F(SourcePagesFromWebServer, AnswersThatPointElsewhereReplaceTheSources) {
    const std::u16string o = Wide(origin);
    const std::u16string mms = u"mms://127.0.0.1:" + Wide(std::to_string(port));
    struct Case {
        const char* what;
        std::string path;
        Sources sources;
        int32_t redirects;
    };
    const Case cases[] = {
        {"302 chain with relative locations", "/a/r302", {{o + u"/a/end"}}, 2},
        {"ASX: the media URL before the picture", "/list.asx", {{mms + u"/end"}}, 1},
        {"ASX of web pages only, the picture dropped", "/web.asx", {{o + u"/end", o + u"/end2"}}, 1},
        {"gzip-encoded ASX", "/gzip.asx", {{o + u"/end"}}, 1},
        {"reference file", "/ref.asf", {{o + u"/end?MSWMExt=.asf", o + u"/end2"}}, 1},
        {"page embedding the player by FileName", "/object.html", {{o + u"/end"}}, 1},
        {"page with an inline frame, sent without a length", "/frame.html", {{o + u"/inner/end"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SourceRecord r = Run(origin + c.path, [&](const SourceRecord& rec) {
            return SourcesAre(rec, c.sources) && rec.redirectCount == c.redirects && !rec.connectionEnds.empty();
        });
        EXPECT_TRUE(SourcesAre(r, c.sources));
        EXPECT_EQ(r.redirectCount, c.redirects);
        ASSERT_FALSE(r.connectionEnds.empty());
        EXPECT_EQ(r.connectionEnds.front(), End(TRANSMIT_ERROR_TYPE_RESTART, 20025));
    }
    // Each hop names the page before it, as the client sent it.
    ASSERT_TRUE(WaitForRequests("/a/r302b", 1)) << server.Output();
    const std::vector<std::string> second = Requests("/a/r302b");
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second[0].find("ua=NSPlayer/11.0.5721.5145 referer=" + origin + "/a/r302"), std::string::npos)
        << second[0];
}

TEST_F(SourcePagesFromWebServer, TheRefererNeverCarriesCredentialsOrAQuery) {
    const std::string url = "http://viewer:secret@127.0.0.1:" + std::to_string(port) + "/list.asx?ticket=42";
    // The playlist's GET restarts the servent; MMS over HTTP then asks for the media URL.
    const SourceRecord r = Run(url, [](const SourceRecord& rec) { return rec.connectionEnds.size() >= 2; });
    EXPECT_EQ(r.redirectCount, 1);
    WaitForRequests("/list.asx?ticket=42", 1);
    const std::vector<std::string> list = Requests("/list.asx?ticket=42");
    ASSERT_FALSE(list.empty()) << server.Output();
    EXPECT_NE(list[0].find("ua=Mozilla/4.0"), std::string::npos) << list[0];
    ASSERT_TRUE(WaitForRequests("/end", 1)) << server.Output();
    const std::vector<std::string> next = Requests("/end");
    ASSERT_FALSE(next.empty()) << server.Output();
    EXPECT_TRUE(next[0].ends_with(" referer=http://127.0.0.1:" + std::to_string(port) + "/list.asx")) << next[0];
    EXPECT_EQ(server.Output().find("secret"), std::string::npos);
    EXPECT_EQ(server.Output().find("ticket=42 ", server.Output().find("request /end")), std::string::npos);
}

TEST_F(SourcePagesFromWebServer, ARedirectLoopEndsAfterTheLimitAndWaits) {
    const SourceRecord r = Run(origin + "/loop", [](const SourceRecord& rec) {
        return rec.redirectCount > 5 && rec.serventWaiting;
    });
    EXPECT_EQ(r.redirectCount, 6);
    EXPECT_TRUE(r.serventWaiting);
    WaitForRequests("/loop", 6);
    EXPECT_EQ(Requests("/loop").size(), 6u) << server.Output();
}

TEST_F(SourcePagesFromWebServer, AnswersThatResolveToNothingFailToTheNextAttempt) {
    struct Case {
        const char* what;
        std::string path;
        std::vector<End> ends; // the first connection ends, in order
    };
    const Case cases[] = {
        // html: HTTP GET first, then MMS over HTTP without "features=".
        {"a reference file served as a page", "/ref.html", {{3, 20008}, {3, 20003}}},
        {"garbage instead of a reply", "/garbage", {{3, 20002}}},
        // The server left: nothing was unreadable, the connection just ended.
        {"a reply head cut off by the close", "/headcut", {{0, 0}}},
        {"a header chunk cut off by the close", "/cut", {{3, 20003}}},
        {"a length of 4 GB, refused by the reply parser", "/huge", {{3, 20002}}},
        {"a length of 100 MB, above what a reply may hold", "/big", {{3, 20003}}},
        {"not found", "/nothing", {{3, 20003}, {3, 20003}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SourceRecord r = Run(origin + c.path, [&](const SourceRecord& rec) {
            return rec.connectionEnds.size() >= c.ends.size();
        });
        ASSERT_GE(r.connectionEnds.size(), c.ends.size());
        EXPECT_EQ(std::vector<End>(r.connectionEnds.begin(), r.connectionEnds.begin() + long(c.ends.size())), c.ends);
        EXPECT_EQ(r.redirectCount, 0);
        EXPECT_TRUE(r.headerHashes.empty());
    }
}

TEST_F(SourcePagesFromWebServer, TheChannelsRecordNamesTheSourcesRefusalUntilItAnswersAgain) {
    ASSERT_TRUE(StartWithSockets());
    ASSERT_TRUE(PublishAndStart(Wide(origin + "/nothing")));
    std::u16string shown;
    EXPECT_TRUE(WaitForFiles([&](const std::vector<CZnParamMessage>& files) {
        const CZnParamMessage* file = FindByName(files, u"Channel");
        shown = file ? file->GetParamString(PARAM_FILE_STATE_TEXT) : std::u16string();
        return shown == u"404 Not Found";
    })) << std::string(shown.begin(), shown.end()) << "\n" << Describe(Record());

    // Not found over MMS over HTTP, then a page over HTTP GET: the answer goes with the 200.
    const SourceRecord r =
        Run(origin + "/gone-once", [](const SourceRecord& rec) { return rec.connectionEnds.size() >= 2; });
    ASSERT_GE(r.connectionEnds.size(), 2u);
    EXPECT_EQ(std::vector<End>(r.connectionEnds.begin(), r.connectionEnds.begin() + 2),
              (std::vector<End>{{3, 20003}, {3, 20008}}));
    EXPECT_TRUE(std::vector<std::u16string>(r.answersAtEnds.begin(), r.answersAtEnds.begin() + 2) ==
                (std::vector<std::u16string>{u"404 Not Found", u""}));
}

// A source that answers 200 and streams bytes in another framing, without a
// length: each attempt ends as soon as the answer shows it holds no stream this
// program reads (the stream never ends or falls silent), and the channel's record
// says so until the channel starts again.
TEST_F(SourcePagesFromWebServer, ASourceInAnotherFramingIsNamedAtOnce) {
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"typed as what it is: the head tells", "/other-framing"},
        {"typed as an ASF playlist: its first bytes tell", "/other-framing-asf-type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stop();
        std::filesystem::remove(StorePath());
        ResetRecord();
        ASSERT_TRUE(StartWithSockets());
        ASSERT_TRUE(PublishAndStart(Wide(origin + c.path)));
        // MMS over HTTP, then HTTP GET.
        ASSERT_TRUE(WaitForRecord([](const SourceRecord& r) { return r.connectionEnds.size() >= 2; }, kBound))
            << Describe(Record()) << "\n" << server.Output();
        const SourceRecord r = Record();
        EXPECT_EQ(std::vector<End>(r.connectionEnds.begin(), r.connectionEnds.begin() + 2),
                  (std::vector<End>{{3, 20003}, {3, 20008}}));
        EXPECT_TRUE(r.headerHashes.empty());
        uint32_t unreadable = 0;
        std::u16string answer;
        EXPECT_TRUE(WaitForFiles([&](const std::vector<CZnParamMessage>& files) {
            const CZnParamMessage* file = FindByName(files, u"Channel");
            unreadable = file ? file->GetParamUInt(PARAM_SOURCE_UNREADABLE) : 0;
            answer = file ? file->GetParamString(PARAM_FILE_STATE_TEXT) : u"-";
            return unreadable == 1 && answer.empty();
        })) << unreadable << " " << std::string(answer.begin(), answer.end());
    }
}

TEST_F(SourcePagesFromWebServer, AServerThatNeverAnswersFailsEachAttemptAtTheReplyTimeOut) {
    test_support::OffsetClock clock;
    platform::ScopedClock scoped(clock);
    ASSERT_TRUE(StartWithSockets());
    ASSERT_TRUE(PublishAndStart(Wide(origin + "/silent")));
    // MMS over HTTP first, then HTTP GET: each request is left unanswered until the
    // clock passes the engine's reply time-out.
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(WaitForRequests("/silent", attempt)) << server.Output();
        clock.Advance(16'000);
        ASSERT_TRUE(WaitForRecord([&](const SourceRecord& r) { return r.connectionEnds.size() >= attempt; }, kBound));
    }
    const SourceRecord r = Record();
    EXPECT_EQ(r.connectionEnds, (std::vector<End>{{3, 20014}, {3, 20014}}));
}

} // namespace
} // namespace trx_test
