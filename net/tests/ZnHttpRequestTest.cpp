/*
 * Runs CZnHttpRequest in both directions against ZnByteBuffer: Parse reads a request out of one
 * and Serialize writes one into it. Parse gives one of three results: the byte length of a whole
 * request, 0 while bytes are still to come, or -1 for input it refuses. It never moves the read
 * position in these tests, so a caller has to skip the returned length itself. A request that is
 * unfinished or refused leaves the object empty, and Serialize writes nothing when the request
 * line cannot be formed.
 */
#include "net/ZnHttpRequest.h"

#include <gtest/gtest.h>

#include <string>

#include "net/ZnHttpMessageReader.h"
#include "net/tests/HttpTestUtil.h"

namespace {

using namespace std::string_literals;

// Requests as curl 7.88.1 sent them to a listener on 127.0.0.1 (bytes captured off the socket).
const std::string kCurlGet =
    "GET /live/1.asf HTTP/1.1\r\nHost: 127.0.0.1:34059\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";
const std::string kCurlPost = "POST /report HTTP/1.1\r\nHost: 127.0.0.1:36567\r\nUser-Agent: curl/7.88.1\r\n"
                              "Accept: */*\r\nContent-Length: 7\r\nContent-Type: application/x-www-form-urlencoded"
                              "\r\n\r\na=1&b=2";
const std::string kCurlPlayer = "GET /1.asf HTTP/1.1\r\nHost: 127.0.0.1:38691\r\nUser-Agent: NSPlayer/12.0\r\n"
                                "Accept: */*\r\nPragma: xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}\r\n\r\n";

// One accepted message and what Parse must make of it. The size of body is also the expected
// contentLength, so a case without a Content-Length header expects 0.
struct WholeCase {
    const char* label;
    std::string bytes;
    const char16_t* method;
    const char16_t* uri;
    const char16_t* protocol;
    const char16_t* version;
    int32_t headerCount;
    std::string body;
};

TEST(ZnHttpRequest, WholeRequestsParseAndEveryPrefixAsksForMore)
{
    // The s suffix keeps the NUL in the binary body, where a plain literal would end. That body is
    // NUL, CR, LF and 0xFF, so line ends and zeros after the head are plain data. Its length
    // header is in lower case with extra blanks around the 4 and still counts. Two equal
    // Content-Length lines are accepted, and both stay in the header count of 2.
    const WholeCase cases[] = {
        {"minimal", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", u"GET", u"/a", u"HTTP", u"1.1", 1, ""},
        {"no headers", "OPTIONS * RTSP/1.0\r\n\r\n", u"OPTIONS", u"*", u"RTSP", u"1.0", 0, ""},
        {"body", "SET_PARAMETER rtsp://h/a RTSP/1.0\r\nContent-Length: 5\r\nCSeq: 3\r\n\r\nhello", u"SET_PARAMETER",
         u"rtsp://h/a", u"RTSP", u"1.0", 2, "hello"},
        {"binary body", "POST / HTTP/1.0\r\ncontent-length:  4 \r\n\r\n\0\r\n\xff"s, u"POST", u"/", u"HTTP", u"1.0", 1,
         "\0\r\n\xff"s},
        {"zero length", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", u"GET", u"/", u"HTTP", u"1.1", 1, ""},
        {"repeated equal length", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nz", u"POST", u"/",
         u"HTTP", u"1.1", 2, "z"},
        {"colon without blank", "GET / HTTP/1.1\r\nHost:x\r\n\r\n", u"GET", u"/", u"HTTP", u"1.1", 1, ""},
        {"curl get", kCurlGet, u"GET", u"/live/1.asf", u"HTTP", u"1.1", 3, ""},
        {"curl post", kCurlPost, u"POST", u"/report", u"HTTP", u"1.1", 5, "a=1&b=2"},
        {"curl player", kCurlPlayer, u"GET", u"/1.asf", u"HTTP", u"1.1", 4, ""},
    };
    for (const WholeCase& c : cases) {
        SCOPED_TRACE(c.label);
        CZnHttpRequest request;
        std::string failure;
        EXPECT_EQ(ParseEveryPrefix(request, c.bytes, failure), static_cast<int32_t>(c.bytes.size())) << failure;
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.uri, c.uri);
        EXPECT_EQ(request.protocol, c.protocol);
        EXPECT_EQ(request.version, c.version);
        EXPECT_EQ(request.headers.GetCount(), c.headerCount);
        EXPECT_EQ(request.contentLength, static_cast<int64_t>(c.body.size()));
        EXPECT_EQ(UnreadText(request.body), c.body);
    }
}

TEST(ZnHttpRequest, CurlHeadersAreFoundByName)
{
    CZnHttpRequest request;
    ZnByteBuffer buffer = BufferOf(kCurlPlayer);
    ASSERT_EQ(request.Parse(buffer), static_cast<int32_t>(kCurlPlayer.size()));
    // Parse consumes nothing: the whole request is still unread after it has been taken in.
    EXPECT_EQ(buffer.GetUnreadCount(), static_cast<int32_t>(kCurlPlayer.size()));
    std::u16string value;
    EXPECT_TRUE(request.headers.GetHeaderValue(value, u"user-agent"));
    EXPECT_EQ(value, u"NSPlayer/12.0");
    // Given a separator and a prefix, the lookup returns the part that starts with xClientGUID=
    // and leaves that prefix in the value, so a caller who wants the bare GUID has to cut it off.
    EXPECT_TRUE(request.headers.GetHeaderValue(value, u"Pragma", false, u",", u"xClientGUID="));
    EXPECT_EQ(value, u"xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}");
    EXPECT_EQ(request.headers.GetLine(0), u"Host: 127.0.0.1:38691");
}

TEST(ZnHttpRequest, ShortBodyWaitsAndFollowingBytesAreLeft)
{
    const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
    CZnHttpRequest request;
    ZnByteBuffer partial = BufferOf(head + "abc");
    // Only 3 of the 5 announced bytes are there. The head is complete, but nothing of it is handed
    // out before the body is whole.
    EXPECT_EQ(request.Parse(partial), 0);
    EXPECT_TRUE(request.method.empty());

    ZnByteBuffer pipelined = BufferOf(head + "abcdeGET / HTTP/1.1\r\n\r\n");
    // The same object is used again after the 0, so waiting must leave nothing behind that
    // disturbs the next Parse. The result ends right before the second GET, which a caller reaches
    // by skipping that many bytes.
    EXPECT_EQ(request.Parse(pipelined), static_cast<int32_t>(head.size() + 5));
    EXPECT_EQ(UnreadText(request.body), "abcde");
}

TEST(ZnHttpRequest, ParseStartsAtTheReadPosition)
{
    ZnByteBuffer buffer = BufferOf("junkGET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(buffer.Skip(4));
    CZnHttpRequest request;
    EXPECT_EQ(request.Parse(buffer), 28);
    EXPECT_EQ(buffer.GetReadPosition(), 4);
}

TEST(ZnHttpRequest, MalformedRequestsAreRefused)
{
    const std::string longLine = "GET / HTTP/1.1\r\nX-Long: " + std::string(ZnHttpMessageReader::kMaxHeadSize, 'a');
    struct Case {
        const char* label;
        std::string bytes;
    };
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. 4294967301 is 2^32
    // + 5: cut to 32 bits it would become 5 and match hello. The case that ends in a NUL has no
    // line end yet, but must give -1 and not 0, because no further bytes could make it valid.
    const Case cases[] = {
        {"header without colon", "GET /a HTTP/1.1\r\nHost x\r\n\r\n"},
        {"header with empty name", "GET /a HTTP/1.1\r\n: x\r\n\r\n"},
        {"no protocol", "GET /a\r\n\r\n"},
        {"no version slash", "GET /a HTTP1.1\r\n\r\n"},
        {"one word", "GARBAGE\r\nHost: x\r\n\r\n"},
        {"empty URI", "GET  HTTP/1.1\r\n\r\n"},
        {"empty method", " /a HTTP/1.1\r\n\r\n"},
        {"blank in protocol", "GET /a b HTTP/1.1\r\n\r\n"},
        {"empty version", "GET /a HTTP/\r\n\r\n"},
        {"empty line first", "\r\nGET /a HTTP/1.1\r\n\r\n"},
        {"bare LF", "GET /a HTTP/1.1\nHost: x\n\n"},
        {"CR without LF", "GET /a HTTP/1.1\rHost: x\r\n\r\n"},
        {"LF inside header", "GET /a HTTP/1.1\r\nHost: x\nEvil: 1\r\n\r\n"},
        {"NUL in header", "GET /a HTTP/1.1\r\nHost: \0x\r\n\r\n"s},
        {"NUL before line end", "GET /a\0"s},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx"},
        {"text length", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n"},
        {"empty length", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n"},
        {"length with tail", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello"},
        {"overflowing length", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n"},
        {"length beyond a buffer", "POST / HTTP/1.1\r\nContent-Length: 4294967301\r\n\r\nhello"},
        {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nzz"},
        {"endless header line", longLine},
        {"endless request line", "GET /" + std::string(ZnHttpMessageReader::kMaxHeadSize, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CZnHttpRequest request;
        ZnByteBuffer buffer = BufferOf(c.bytes);
        EXPECT_EQ(request.Parse(buffer), -1);
        // A refusal keeps the bytes in the buffer and the request empty, even where the request
        // line itself was good, as with the conflicting lengths.
        EXPECT_EQ(buffer.GetReadPosition(), 0);
        EXPECT_TRUE(request.method.empty());
        EXPECT_EQ(request.headers.GetCount(), 0);
    }
}

TEST(ZnHttpRequest, HeadIsBoundedAtItsLimit)
{
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    const int32_t limit = ZnHttpMessageReader::kMaxHeadSize;
    // The 4 stands for the line end of the X header and the empty line after it. As start has 19
    // bytes, the sum is 19 + (limit - 23) + 4, exactly limit.
    const std::string fits = start + std::string(static_cast<size_t>(limit) - start.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), static_cast<size_t>(limit));
    CZnHttpRequest request;
    ZnByteBuffer atLimit = BufferOf(fits);
    EXPECT_EQ(request.Parse(atLimit), limit);

    // One more letter makes limit + 1 bytes. The head is complete and well formed, so its size
    // alone is the reason for the refusal.
    const std::string over = start + "a" + fits.substr(start.size());
    ZnByteBuffer overLimit = BufferOf(over);
    EXPECT_EQ(request.Parse(overLimit), -1);

    // Short of the limit an unfinished head still waits.
    ZnByteBuffer waiting = BufferOf(fits.substr(0, fits.size() - 1));
    EXPECT_EQ(request.Parse(waiting), 0);
}

TEST(ZnHttpRequest, SerializeWritesRequestLineHeadersAndBody)
{
    CZnHttpRequest request;
    request.SetGetDefaults(u"/a");
    request.headers.AddHeader(u"Host", u"x");
    ZnByteBuffer out;
    request.Serialize(out);
    EXPECT_EQ(UnreadText(out), "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");

    CZnHttpRequest post;
    post.method = u"SET_PARAMETER";
    post.uri = u"rtsp://h/a";
    post.protocol = u"RTSP";
    post.version = u"1.0";
    post.headers.AddHeader(u"Content-Length", u"5");
    post.headers.AddHeader(u"CSeq", u"4");
    // Only the unread part of the body goes out. The x is written and then skipped, which leaves
    // the 5 bytes that Content-Length announces.
    post.body.WriteBytes("xhello", 6);
    ASSERT_TRUE(post.body.Skip(1));
    ZnByteBuffer out2;
    post.Serialize(out2);
    EXPECT_EQ(UnreadText(out2), "SET_PARAMETER rtsp://h/a RTSP/1.0\r\nContent-Length: 5\r\nCSeq: 4\r\n\r\nhello");
    // Serialize does not consume the body, so the same message can be written again.
    EXPECT_EQ(post.body.GetUnreadCount(), 5);
}

TEST(ZnHttpRequest, WrittenRequestParsesBack)
{
    CZnHttpRequest request;
    request.SetGetDefaults(u"/ch\u00e9 1");
    request.headers.AddHeader(u"Host", u"h\u00e9");
    ZnByteBuffer out;
    request.Serialize(out);
    CZnHttpRequest back;
    EXPECT_EQ(back.Parse(out), out.GetUnreadCount());
    // The URI does not come back as it was set: the blank is written as %20, and Parse leaves the
    // escape in place.
    EXPECT_EQ(back.uri, u"/ch\u00e9%201");
    EXPECT_EQ(back.headers.GetLine(0), u"Host: h\u00e9");
}

TEST(ZnHttpRequest, SerializeWithoutWholeRequestLineWritesNothing)
{
    struct Case {
        const char16_t* method;
        const char16_t* uri;
        const char16_t* protocol;
        const char16_t* version;
    };
    // Four rows leave one part of the request line empty. The other two put a blank into the
    // method and a line end into the version, which would otherwise shift the parts or start a
    // header line.
    const Case cases[] = {
        {u"", u"/", u"HTTP", u"1.1"},       {u"GET", u"", u"HTTP", u"1.1"},
        {u"GET", u"/", u"", u"1.1"},        {u"GET", u"/", u"HTTP", u""},
        {u"GET /x", u"/", u"HTTP", u"1.1"}, {u"GET", u"/", u"HTTP", u"1.1\r\nX: y"},
    };
    for (const Case& c : cases) {
        CZnHttpRequest request;
        request.method = c.method;
        request.uri = c.uri;
        request.protocol = c.protocol;
        request.version = c.version;
        request.headers.AddHeader(u"Host", u"x");
        ZnByteBuffer out;
        request.Serialize(out);
        EXPECT_EQ(out.GetCount(), 0);
    }
}

TEST(ZnHttpRequest, UriEscapingKeepsTheRequestOnOneLine)
{
    struct Case {
        std::u16string uri;
        const char* wire;
    };
    // Blanks and control characters become %XX, while characters above 0xFF become %uXXXX, with
    // 0x0100 as the first of them. 0xFF itself goes out as UTF-8, the bytes C3 BF. A percent sign
    // stays as it is, so %41 is not escaped twice. The last URI is built with an explicit length
    // of 3 to keep its NUL.
    const Case cases[] = {
        {u"/a?b=c&d=%41", "/a?b=c&d=%41"},
        {u"/\u4e2d\u6587.asf", "/%u4E2D%u6587.asf"},
        {u"/\u0100", "/%u0100"},
        {u"/\u00ff", "/\xc3\xbf"},
        {u"/a b", "/a%20b"},
        {u"/a\r\nHost: evil", "/a%0D%0AHost:%20evil"},
        {u"/\t\x7f\x85", "/%09%7F%85"},
        {std::u16string(u"/\0x", 3), "/%00x"},
    };
    for (const Case& c : cases) {
        CZnHttpRequest request;
        request.SetGetDefaults(c.uri);
        ZnByteBuffer out;
        request.Serialize(out);
        EXPECT_EQ(UnreadText(out), "GET "s + c.wire + " HTTP/1.1\r\n\r\n");
    }
}

} // namespace
