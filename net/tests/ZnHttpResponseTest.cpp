/*
 * Takes CZnHttpResponse through reading and writing. Parse returns the length of a whole response,
 * 0 while the body is short, or -1 for a refusal, and the caller has to skip the bytes afterwards.
 * Content-Length alone decides how much of what follows the head belongs to the response.
 * Serialize turns the fields, headers and body back into bytes that Parse accepts, or writes
 * nothing if the status line cannot be formed.
 */
#include "net/ZnHttpResponse.h"

#include <gtest/gtest.h>

#include <string>

#include "net/ZnHttpMessageReader.h"
#include "net/tests/HttpTestUtil.h"

namespace {

using namespace std::string_literals;

// A reply of Python's http.server to a GET of a 6-byte file (bytes captured off the socket).
const std::string kPythonReply = "HTTP/1.0 200 OK\r\nServer: SimpleHTTP/0.6 Python/3.11.7\r\n"
                                 "Date: Mon, 14 Dec 2026 18:08:13 GMT\r\nContent-type: text/plain\r\n"
                                 "Content-Length: 6\r\nLast-Modified: Mon, 14 Dec 2026 18:08:11 GMT\r\n\r\nhello\n";

struct WholeCase {
    const char* label;
    std::string bytes;
    const char16_t* protocol;
    const char16_t* version;
    int32_t statusCode;
    const char16_t* reason;
    int32_t headerCount;
    std::string body;
};

TEST(ZnHttpResponse, WholeResponsesParseAndEveryPrefixAsksForMore)
{
    // A status code without a reason is accepted with or without the blank after it, and both give
    // an empty reason. The last body is CR, LF, NUL, LF: its leading line end must not be counted
    // to the head, and the s suffix keeps the NUL in the string.
    const WholeCase cases[] = {
        {"python", kPythonReply, u"HTTP", u"1.0", 200, u"OK", 5, "hello\n"},
        {"rtsp", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 42;timeout=60\r\n\r\n", u"RTSP", u"1.0", 200, u"OK", 2, ""},
        {"reason with blanks", "HTTP/1.1 404 Not Found\r\n\r\n", u"HTTP", u"1.1", 404, u"Not Found", 0, ""},
        {"empty reason", "HTTP/1.1 204 \r\n\r\n", u"HTTP", u"1.1", 204, u"", 0, ""},
        {"no reason", "HTTP/1.1 204\r\n\r\n", u"HTTP", u"1.1", 204, u"", 0, ""},
        {"no blank after colon", "HTTP/1.1 200 OK\r\nServer:abc\r\nContent-Length:3\r\n\r\nxyz", u"HTTP", u"1.1", 200,
         u"OK", 2, "xyz"},
        {"body with line ends", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\r\n\0\n"s, u"HTTP", u"1.1", 200, u"OK",
         1, "\r\n\0\n"s},
    };
    for (const WholeCase& c : cases) {
        SCOPED_TRACE(c.label);
        CZnHttpResponse response;
        std::string failure;
        EXPECT_EQ(ParseEveryPrefix(response, c.bytes, failure), static_cast<int32_t>(c.bytes.size())) << failure;
        EXPECT_EQ(response.protocol, c.protocol);
        EXPECT_EQ(response.version, c.version);
        EXPECT_EQ(response.statusCode, c.statusCode);
        EXPECT_EQ(response.reason, c.reason);
        EXPECT_EQ(response.headers.GetCount(), c.headerCount);
        EXPECT_EQ(response.contentLength, static_cast<int64_t>(c.body.size()));
        EXPECT_EQ(UnreadText(response.body), c.body);
    }
}

TEST(ZnHttpResponse, HeaderLinesAreKeptAsReceived)
{
    const std::string bytes = "HTTP/1.1 200 OK\r\nServer:abc\r\nX-Name: Server: abc\r\nserver: def\r\n\r\n";
    CZnHttpResponse response;
    ZnByteBuffer buffer = BufferOf(bytes);
    ASSERT_EQ(response.Parse(buffer), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(response.headers.GetLine(0), u"Server:abc");
    std::u16string value;
    // Server and server both match, as case is ignored. Passing true makes the lookup return the
    // later of the two lines, def and not abc.
    EXPECT_TRUE(response.headers.GetHeaderValue(value, u"Server", true));
    EXPECT_EQ(value, u"def");
}

TEST(ZnHttpResponse, WithoutContentLengthOnlyTheHeadIsTaken)
{
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/x-mms-framed\r\n\r\n";
    CZnHttpResponse response;
    // Four bytes follow the head, the last a NUL that the s suffix keeps. Without a Content-Length
    // they are neither in the result nor in body, so a caller can skip the head and read on from
    // there as a stream.
    ZnByteBuffer buffer = BufferOf(head + "$H\x10\x00"s);
    EXPECT_EQ(response.Parse(buffer), static_cast<int32_t>(head.size()));
    EXPECT_EQ(response.body.GetUnreadCount(), 0);
    EXPECT_EQ(buffer.GetUnreadCount(), static_cast<int32_t>(head.size() + 4));
}

TEST(ZnHttpResponse, ShortBodyWaits)
{
    CZnHttpResponse response;
    ZnByteBuffer buffer = BufferOf("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc");
    EXPECT_EQ(response.Parse(buffer), 0);
    // The head with its 200 has fully arrived, but the status stays 0 until all 5 body bytes are
    // there.
    EXPECT_EQ(response.statusCode, 0);
}

TEST(ZnHttpResponse, MalformedResponsesAreRefused)
{
    struct Case {
        const char* label;
        std::string bytes;
    };
    // 4294967299 is 2^32 + 3: cut to 32 bits it would become 3 and match abc. The status
    // 99999999999 is above 2147483647, the largest signed 32-bit value. A CR followed by X is
    // refused although no line end has come yet, since waiting could not mend it.
    const Case cases[] = {
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
        {"text length", "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n"},
        {"overflowing length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"},
        {"64-bit length not cut to 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 4294967299\r\n\r\nabc"},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc"},
        {"header without colon", "HTTP/1.1 200 OK\r\nServer abc\r\n\r\n"},
        {"header with empty name", "HTTP/1.1 200 OK\r\n:abc\r\n\r\n"},
        {"status not a number", "HTTP/1.1 OK\r\n\r\n"},
        {"negative status", "HTTP/1.1 -200 OK\r\n\r\n"},
        {"status overflows", "HTTP/1.1 99999999999 OK\r\n\r\n"},
        {"no slash", "HTTP 200 OK\r\n\r\n"},
        {"no status", "HTTP/1.1\r\n\r\n"},
        {"empty protocol", "/1.1 200 OK\r\n\r\n"},
        {"empty version", "HTTP/ 200 OK\r\n\r\n"},
        {"blank in protocol", "HT TP/1.1 200 OK\r\n\r\n"},
        {"not a response", "<html><body>\r\n\r\n"},
        {"bare LF", "HTTP/1.1 200 OK\nServer: a\n\n"},
        {"CR without LF", "HTTP/1.1 200 OK\rX"},
        {"NUL in reason", "HTTP/1.1 200 O\0K\r\n\r\n"s},
        {"endless head", "HTTP/1.1 200 OK\r\nX: " + std::string(ZnHttpMessageReader::kMaxHeadSize, 'a')},
        {"endless header lines",
         "HTTP/1.1 200 OK\r\n" + [] {
             std::string lines;
             // These lines are valid and complete, 6 bytes each, and together they pass
             // kMaxHeadSize. They show that the limit holds for the head as a whole, while the
             // case before has one line that does not end.
             while (lines.size() <= static_cast<size_t>(ZnHttpMessageReader::kMaxHeadSize))
                 lines += "X: y\r\n";
             return lines;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CZnHttpResponse response;
        ZnByteBuffer buffer = BufferOf(c.bytes);
        EXPECT_EQ(response.Parse(buffer), -1);
        EXPECT_EQ(buffer.GetReadPosition(), 0);
        // Even where the status line was good and only a header failed, no part of the response
        // may show.
        EXPECT_EQ(response.statusCode, 0);
        EXPECT_EQ(response.headers.GetCount(), 0);
    }
}

TEST(ZnHttpResponse, SerializeWritesStatusLineHeadersAndBody)
{
    CZnHttpResponse response;
    response.protocol = u"HTTP";
    response.version = u"1.0";
    response.statusCode = 200;
    response.reason = u"OK";
    response.headers.AddHeader(u"Content-Type", u"application/vnd.ms.wms-hdr.asfv1");
    response.headers.AddHeader(u"Content-Length", u"3");
    response.body.WriteBytes("abc", 3);
    ZnByteBuffer out;
    response.Serialize(out);
    const std::string expected =
        "HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\nContent-Length: 3\r\n\r\nabc";
    EXPECT_EQ(UnreadText(out), expected);

    CZnHttpResponse bare;
    bare.protocol = u"RTSP";
    bare.version = u"1.0";
    bare.statusCode = 451;
    bare.reason = u"Parameter Not Understood";
    ZnByteBuffer out2;
    // With no headers added, the empty line that ends the head follows the status line directly.
    bare.Serialize(out2);
    EXPECT_EQ(UnreadText(out2), "RTSP/1.0 451 Parameter Not Understood\r\n\r\n");

    CZnHttpResponse back;
    // The Content-Length header added above is what lets abc come back as the body; without it
    // Parse would stop after the head.
    EXPECT_EQ(back.Parse(out), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(UnreadText(back.body), "abc");
}

TEST(ZnHttpResponse, SerializeWithoutWholeStatusLineWritesNothing)
{
    struct Case {
        const char16_t* protocol;
        const char16_t* version;
        const char16_t* reason;
    };
    // Writing is stricter than reading here: Parse accepts a status line without a reason, but an
    // empty reason stops Serialize. A response read from a bare 204 therefore needs a reason
    // before it can be written again. The line end in the last row would otherwise add a header
    // line.
    const Case cases[] = {
        {u"", u"1.1", u"OK"},       {u"HTTP", u"", u"OK"},          {u"HTTP", u"1.1", u""},
        {u"HT TP", u"1.1", u"OK"}, {u"HTTP", u"1.1", u"OK\r\nX: 1"},
    };
    for (const Case& c : cases) {
        CZnHttpResponse response;
        response.protocol = c.protocol;
        response.version = c.version;
        response.statusCode = 200;
        response.reason = c.reason;
        ZnByteBuffer out;
        response.Serialize(out);
        EXPECT_EQ(out.GetCount(), 0);
    }
}

} // namespace
