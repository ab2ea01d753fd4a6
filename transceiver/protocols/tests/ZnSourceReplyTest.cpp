// The reply reader of the media-server clients: a body larger than a client holds
// is refused as soon as the head announces it, not after waiting for its bytes.
#include "transceiver/protocols/ZnSourceReply.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ZnByteBuffer.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/protocols/ZnSourceNegotiation.h"

namespace {

TEST(ZnSourceReply, TheAnnouncedLengthIsBoundedOnceTheHeadIsThere)
{
    struct Case {
        const char* what;
        std::string bytes;
        int64_t maxBody;
        int32_t result; // > 0: the bytes covered
    };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    const Case cases[] = {
        {"whole reply within the bound", head + "Content-Length: 4\r\n\r\nabcd", 16, int32_t(head.size()) + 25},
        {"no length: the head alone", head + "\r\nabcd", 16, int32_t(head.size()) + 2},
        {"body still coming", head + "Content-Length: 10\r\n\r\nabcd", 16, SOURCE_REPLY_WAIT},
        {"head still coming", head + "Content-Len", 16, SOURCE_REPLY_WAIT},
        {"length above the bound, body not there", head + "Content-Length: 17\r\n\r\nab", 16, SOURCE_REPLY_TOO_LARGE},
        {"length above the bound, body there", head + "Content-Length: 5\r\n\r\nabcde", 4, SOURCE_REPLY_TOO_LARGE},
        {"4 GB", head + "Content-Length: 4294967296\r\n\r\n", kMaxSourceReplyBody, SOURCE_REPLY_REFUSED},
        {"not a reply", "\x01\x02 garbage\r\n\r\n", 16, SOURCE_REPLY_REFUSED},
    };
    for (const Case& c : cases) {
        ZnByteBuffer buffer;
        buffer.WriteBytes(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        CZnHttpResponse response;
        EXPECT_EQ(ParseSourceReply(buffer, response, c.maxBody), c.result) << c.what;
        EXPECT_EQ(buffer.GetUnreadCount(), static_cast<int32_t>(c.bytes.size())) << c.what; // nothing consumed
    }
}

TEST(ZnSourceReply, TheFileKeepsTheRefusingAnswerUntilTheSourceAnswers200)
{
    struct Case {
        const char* what;
        int32_t status;
        std::u16string reason;
        std::u16string before;
        std::u16string after;
    };
    const std::u16string longReason(200, u'x');
    const Case cases[] = {
        {"not found", 404, u"Not Found", u"", u"404 Not Found"},
        {"a later refusal replaces the first", 503, u"Service Unavailable", u"404 Not Found",
         u"503 Service Unavailable"},
        {"a redirect says nothing of the stream", 302, u"Found", u"404 Not Found", u"404 Not Found"},
        {"200 clears it", 200, u"OK", u"404 Not Found", u""},
        {"no reason: the code alone", 500, u"", u"", u"500"},
        {"control characters become blanks", 403, u"No\tWay\x7f", u"", u"403 No Way "},
        {"a long reason is cut", 401, longReason, u"", u"401 " + longReason.substr(0, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZnFtFile_LiveStream file;
        file.sourceAnswer = c.before;
        CZnHttpResponse response;
        response.protocol = u"HTTP";
        response.statusCode = c.status;
        response.reason = c.reason;
        NoteSourceAnswer(&file, response);
        EXPECT_TRUE(file.sourceAnswer == c.after) << std::string(file.sourceAnswer.begin(), file.sourceAnswer.end());
    }
}

} // namespace
