// What the local server reads from players' requests, from the requests real
// players send.
#include "transceiver/ZnFtPlayerRequest.h"

#include <gtest/gtest.h>

#include <string>

#include "net/ZnHttpRequest.h"
#include "transceiver/ZnFtRequestSniffer.h"
#include "transceiver/ZnFtStreamConnectionState.h"

namespace trx_test {
namespace {

// ffmpeg 5.1's (and mpv's) second request, exactly: the last Pragma line runs into
// "Connection: Close", the switch entry ends in a blank, Connection comes twice.
const std::string kFfmpegStreamRequest =
    "GET /7.asf HTTP/1.1\r\nRange: bytes=0-\r\nConnection: close\r\nIcy-MetaData: 1\r\nAccept: */*\r\n"
    "User-Agent: NSPlayer/4.1.0.3856\r\nHost: 127.0.0.1:8091\r\nPragma: no-cache,rate=1.000000,request-context=2\r\n"
    "Pragma: xPlayStrm=1\r\nPragma: xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}\r\n"
    "Pragma: stream-switch-count=2\r\nPragma: stream-switch-entry=ffff:1:0 ffff:2:0 \r\n"
    "Pragma: no-cache,rate=1.000000,stream-time=0Connection: Close\r\n\r\n";

// VLC's request: HTTP/1.0, well-formed lines.
const std::string kVlcStreamRequest =
    "GET /7.asf HTTP/1.0\r\nAccept: */*\r\nUser-Agent: NSPlayer/7.10.0.3059\r\nHost: 127.0.0.1:8091\r\n"
    "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=2,max-duration=0\r\n"
    "Pragma: xClientGUID={2a4a2d3e-0c2e-4e4c-9c5f-1a2b3c4d5e6f}\r\nPragma: xPlayStrm=1\r\n"
    "Pragma: stream-switch-count=2\r\nPragma: stream-switch-entry=ffff:1:0 ffff:2:0 \r\n\r\n";

// The parser's return value must equal the whole text length, so a case that lacks its closing
// blank line or leaves bytes over is reported here with its text. The check is an EXPECT because
// gtest's ASSERT macros need a function returning void; after a failure the caller goes on with
// whatever was parsed.
CZnHttpRequest Parsed(const std::string& text) {
    ZnByteBuffer bytes;
    bytes.WriteBytes(text.data(), int32_t(text.size()));
    CZnHttpRequest request;
    EXPECT_EQ(request.Parse(bytes), int32_t(text.size())) << text;
    return request;
}

TEST(PlayerRequest, RealPlayersStreamRequestsAreRead) {
    for (const std::string* text : {&kFfmpegStreamRequest, &kVlcStreamRequest}) {
        // A named local keeps the request alive for as long as the player object built from it is
        // used. In the one-line checks after the loop, the temporaries live to the end of the full
        // expression, which is enough there.
        const CZnHttpRequest request = Parsed(*text);
        const ZnFtPlayerRequest player(request);
        EXPECT_TRUE(player.IsPlayerRequest(true));
        EXPECT_EQ(player.GetChannelNumber(), 7);
        EXPECT_TRUE(player.IsStreamSwitch());
    }
    EXPECT_FALSE(ZnFtPlayerRequest(Parsed(kFfmpegStreamRequest)).WantsKeepAlive()); // the first one says close
    // This request is HTTP/1.0 and has no Connection header, yet keep-alive is expected: the
    // answer does not follow the default of the HTTP version.
    EXPECT_TRUE(ZnFtPlayerRequest(Parsed(kVlcStreamRequest)).WantsKeepAlive());
}

// Each row changes one part of a plain request. The answers are independent of each other: a
// request with a foreign agent is no player request but still yields channel 7, and a real player
// asking for /abc.asf is recognised although its channel is 0.
TEST(PlayerRequest, FormAndChannelChecks) {
    struct Case {
        const char* name;
        std::string head;
        // Request line and headers without the closing blank line, so that rows can append
        // headers; the loop adds the last line break.
        bool playerWithGuid;
        bool playerWithoutGuid;
        // 0 stands for no usable number: letters, a sign, a literal zero and overflow all end
        // there. 2147483647 is still accepted, while 2147483648 gives 0 instead of wrapping to a
        // negative channel.
        int32_t channel;
        // Only an explicit close turns this off; a missing or empty Connection header leaves it
        // true.
        bool keepAlive;
    };
    // The agent name is matched with its case, so "nsplayer/9.0" is refused, whereas the client
    // id's name is also found as "xclientguid".
    const std::string agent = "User-Agent: NSPlayer/9.0\r\n";
    const std::string guid = "Pragma: xClientGUID={0}\r\n";
    const Case cases[] = {
        {"plain", "GET /7.asf HTTP/1.1\r\n" + agent + guid, true, true, 7, true},
        {"no extension", "GET /7 HTTP/1.1\r\n" + agent + guid, true, true, 7, true},
        {"other extension", "GET /7.xyz HTTP/1.1\r\n" + agent + guid, true, true, 7, true},
        {"query", "GET /7?x=1 HTTP/1.1\r\n" + agent + guid, true, true, 7, true},
        {"letters", "GET /abc.asf HTTP/1.1\r\n" + agent + guid, true, true, 0, true},
        {"zero", "GET /0.asf HTTP/1.1\r\n" + agent + guid, true, true, 0, true},
        {"sign", "GET /-7.asf HTTP/1.1\r\n" + agent + guid, true, true, 0, true},
        {"largest", "GET /2147483647.asf HTTP/1.1\r\n" + agent + guid, true, true, 2147483647, true},
        {"overflow", "GET /2147483648.asf HTTP/1.1\r\n" + agent + guid, true, true, 0, true},
        {"far overflow", "GET /99999999999999999999999.asf HTTP/1.1\r\n" + agent + guid, true, true, 0, true},
        {"no slash", "GET 7.asf HTTP/1.1\r\n" + agent + guid, false, false, 0, true},
        {"no agent", "GET /7.asf HTTP/1.1\r\n" + guid, false, false, 7, true},
        {"other agent", "GET /7.asf HTTP/1.1\r\nUser-Agent: curl/7.88\r\n" + guid, false, false, 7, true},
        {"agent in other case", "GET /7.asf HTTP/1.1\r\nUser-Agent: nsplayer/9.0\r\n" + guid, false, false, 7, true},
        {"no client id", "GET /7.asf HTTP/1.1\r\n" + agent, false, true, 7, true},
        {"client id among directives",
         "GET /7.asf HTTP/1.1\r\n" + agent + "Pragma: no-cache, xclientguid={0}\r\n", true, true, 7, true},
        {"tight header", "GET /7.asf HTTP/1.1\r\nUser-Agent:NSPlayer/9.0\r\nPragma:xClientGUID={0}\r\n", true, true, 7,
         true},
        {"close", "GET /7.asf HTTP/1.1\r\n" + agent + guid + "Connection: close\r\n", true, true, 7, false},
        {"empty connection", "GET /7.asf HTTP/1.1\r\n" + agent + guid + "Connection: \r\n", true, true, 7, true},
        {"keep-alive", "GET /7.asf HTTP/1.1\r\n" + agent + guid + "Connection: keep-alive\r\n", true, true, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CZnHttpRequest request = Parsed(c.head + "\r\n");
        const ZnFtPlayerRequest player(request);
        EXPECT_EQ(player.IsPlayerRequest(true), c.playerWithGuid);
        // Without the client id requirement, the agent and a path starting with a slash still
        // count: only the "no client id" row differs between the two calls.
        EXPECT_EQ(player.IsPlayerRequest(false), c.playerWithoutGuid);
        EXPECT_EQ(player.GetChannelNumber(), c.channel);
        EXPECT_FALSE(player.IsStreamSwitch());
        EXPECT_EQ(player.WantsKeepAlive(), c.keepAlive);
    }
}

// The name counts only once its slash has arrived: "HTTP/" is enough, "HTTP" is not yet. It is
// looked for after the second blank of the first line, in either case, and a line break before it
// leaves the protocol unknown.
TEST(PlayerRequest, TheProtocolIsKnownOnceItsNameIsWhole) {
    struct Case {
        // A std::string rather than a C string, because the last row begins with a zero byte and
        // needs its explicit length of 10 to arrive whole.
        std::string bytes;
        int32_t protocol;
    };
    const Case cases[] = {
        {"GET /1.asf HTTP/", STREAM_PROTOCOL_MMSH},
        {"GET /1.asf http/1.0\r\n", STREAM_PROTOCOL_MMSH},
        {"DESCRIBE rtsp://h/1 RTSP/1.0\r\n", STREAM_PROTOCOL_RTSP},
        {"GET /1.asf HTTP", STREAM_PROTOCOL_UNKNOWN},
        {"GET /1.asf", STREAM_PROTOCOL_UNKNOWN},
        {"GET /1.asf\r\n HTTP/1.0", STREAM_PROTOCOL_UNKNOWN},
        {"GET /1.asf ICY/1.0\r\n", STREAM_PROTOCOL_UNKNOWN},
        {"", STREAM_PROTOCOL_UNKNOWN},
        {std::string("\x00\x01 \x02 HTTP/", 10), STREAM_PROTOCOL_MMSH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SniffRequestProtocol({reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()}),
                  c.protocol);
    }
}

TEST(PlayerRequest, TheHomePagesHostIsItsLinkText) {
    EXPECT_EQ(UrlHostName(u"http://www.velmora.net/"), u"www.velmora.net");
    // User name, port, path and query are all cut away; a text without a scheme, as in the next
    // check, is taken as starting with the host.
    EXPECT_EQ(UrlHostName(u"https://user@host.example:8080/a?b"), u"host.example");
    EXPECT_EQ(UrlHostName(u"host.example"), u"host.example");
}

} // namespace
} // namespace trx_test
