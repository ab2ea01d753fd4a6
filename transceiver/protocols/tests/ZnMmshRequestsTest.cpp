// The MMS-over-HTTP client's requests, the URL parts they are built from, and the
// "Pragma" entries of the server's replies.
#include <gtest/gtest.h>

#include <string>

#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "platform/Utf.h"
#include "transceiver/protocols/ZnHttpSourceUrl.h"
#include "transceiver/protocols/ZnMmshRequests.h"

namespace {

std::string Text(const CZnHttpRequest& request)
{
    ZnByteBuffer b;
    request.Serialize(b);
    return std::string(reinterpret_cast<const char*>(b.GetReadPointer()), static_cast<size_t>(b.GetUnreadCount()));
}

TEST(ZnHttpSourceUrl, PartsOfSourceUrls)
{
    struct Case {
        const char16_t* url;
        bool ok;
        const char16_t* host;
        int32_t port;
        const char16_t* resource;
    };
    const Case cases[] = {
        {u"http://media.example:8080/live?x=1#top", true, u"media.example", 8080, u"/live?x=1"},
        {u"http://user:secret@media.example/live", true, u"media.example", 80, u"/live"},
        {u"http://media.example", true, u"media.example", 80, u"/"},
        {u"http://media.example?q", true, u"media.example", 80, u"/?q"},
        {u"http://[::1]:9000/a", true, u"::1", 9000, u"/a"},
        {u"http://media.example:0/a", false, u"", 80, u""},
        {u"http://media.example:65536/a", false, u"", 80, u""},
        {u"http://media.example:8x/a", false, u"", 80, u""},
        {u"http:///a", false, u"", 80, u""},
        {u"http://media.example/a b", false, u"", 80, u""},
        {u"http://media.example/a\r\nX: y", false, u"", 80, u""},
        {u"media.example/a", false, u"", 80, u""},
        {u"http://[::1/a", false, u"", 80, u""},
    };
    for (const Case& c : cases) {
        ZnHttpSourceUrl parts;
        const std::string what = platform::Utf16ToUtf8(c.url);
        ASSERT_EQ(ZnHttpSourceUrl::Parse(c.url, parts), c.ok) << what;
        EXPECT_EQ(parts.host, c.host) << what;
        EXPECT_EQ(parts.port, c.port) << what;
        EXPECT_EQ(parts.resource, c.resource) << what;
    }
}

TEST(ZnHttpSourceUrl, RefererCarriesNeitherCredentialsNorQuery)
{
    EXPECT_EQ(ZnHttpSourceUrl::MakeReferer(u"http://u:p@host.example:81/page.asx?token=1#f"),
              u"http://host.example:81/page.asx");
    EXPECT_EQ(ZnHttpSourceUrl::MakeReferer(u"http://[::1]/x"), u"http://[::1]/x");
    EXPECT_EQ(ZnHttpSourceUrl::MakeReferer(u"not a url"), u"");
}

TEST(ZnMmshRequests, FileRequestHeadersInOrder)
{
    ZnMmshRequestTarget target;
    ASSERT_TRUE(ZnMmshRequestTarget::Make(u"mms://host.example:8080/live?a=1", u"http://u:p@web.example/p?q=2", target));
    CZnHttpRequest request;
    BuildMmshFileRequest(request, target);
    EXPECT_EQ(Text(request),
              "GET /live?a=1 HTTP/1.1\r\n"
              "Referer: http://web.example/p\r\n"
              "Accept: */*\r\n"
              "User-Agent: NSPlayer/11.0.5721.5145\r\n"
              "Host: host.example:8080\r\n"
              "X-Accept-Authentication: Negotiate, NTLM, Digest, Basic\r\n"
              "Pragma: version11-enabled=0\r\n"
              "Pragma: no-cache,rate=1.000,stream-time=0,stream-offset=0:0,packet-num=4294967295,max-duration=0\r\n"
              "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.predstrm, "
              "com.microsoft.wm.startupprofile\r\n"
              "Pragma: xClientGUID={3300AD50-2C39-46c0-AE0A-289028AF4E05}\r\n"
              "Accept-Language: zh-CN, *;q=0.1\r\n"
              "Connection: keep-alive\r\n\r\n");
}

TEST(ZnMmshRequests, SwitchRequestTurnsOnTheBestStreams)
{
    // Two audio streams of different bitrates and one video stream.
    ZnAsfStreamList streams;
    const uint16_t numbers[] = {1, 2, 3};
    const int32_t selected[] = {0, 1, 1};
    for (int i = 0; i < 3; ++i) {
        ZnAsfStreamInfo s;
        s.streamNumber = numbers[i];
        s.selected = selected[i];
        AddAsfStreamInfo(streams, s);
    }
    EXPECT_EQ(FormatStreamSwitchEntries(streams), u"ffff:1:2 ffff:2:0 ffff:3:0");

    ZnMmshRequestTarget target;
    ASSERT_TRUE(ZnMmshRequestTarget::Make(u"http://host.example/live", u"", target));
    for (const char16_t* clientId : {u"", u"123456"}) {
        CZnHttpRequest request;
        BuildMmshSwitchRequest(request, target, clientId, streams);
        const std::string text = Text(request);
        EXPECT_EQ(text.find("Referer"), std::string::npos);
        EXPECT_NE(text.find("Host: host.example\r\n"), std::string::npos);
        EXPECT_EQ(text.find("client-id=") != std::string::npos, *clientId != 0);
        const size_t play = text.find("Pragma: xPlayStrm=1\r\n");
        const size_t count = text.find("Pragma: stream-switch-count=3\r\n");
        const size_t entry = text.find("Pragma: stream-switch-entry=ffff:1:2 ffff:2:0 ffff:3:0\r\n");
        ASSERT_NE(play, std::string::npos);
        ASSERT_NE(count, std::string::npos);
        ASSERT_NE(entry, std::string::npos);
        EXPECT_LT(play, count);
        EXPECT_LT(count, entry);
    }
}

TEST(ZnMmshRequests, PragmaEntriesOfAReply)
{
    const std::string reply = "HTTP/1.1 200 OK\r\n"
                              "Pragma: no-cache, client-id=3320437, features=\"broadcast,playlist\"\r\n"
                              "Pragma: timeout=60000\r\nPragma: odd, , entry\r\n\r\n";
    ZnByteBuffer in;
    in.WriteBytes(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int32_t>(reply.size()));
    CZnHttpResponse response;
    ASSERT_GT(response.Parse(in), 0);
    const auto entries = GetMmshPragmaEntries(response.headers);
    EXPECT_EQ(entries, (std::vector<std::u16string>{u"no-cache", u"client-id=3320437", u"features=\"broadcast,playlist\"",
                                                    u"timeout=60000", u"odd", u"entry"}));
    std::u16string value;
    EXPECT_EQ(FindMmshPragmaValue(entries, u"client-id=", value), 1);
    EXPECT_EQ(value, u"3320437");
    EXPECT_EQ(FindMmshPragmaValue(entries, u"features=", value), 1);
    EXPECT_EQ(FindMmshPragmaValue(entries, u"odd", value), -1);
    EXPECT_EQ(FindMmshPragmaValue(entries, u"xPlayStrm=", value), 0);
    EXPECT_TRUE(value.empty());
}

} // namespace
