// The reply reader of the media-server clients: a body larger than a client holds
// is refused as soon as the head announces it, not after waiting for its bytes.
#include "transceiver/protocols/ZnSourceReply.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ZnByteBuffer.h"
#include "net/ZnHttpResponse.h"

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

} // namespace
