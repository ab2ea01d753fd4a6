#pragma once
// Reads the reply of a media or web server from a connection's bytes: the status
// line and headers, and the body when the reply names its length. A length above
// what the client will hold is refused as soon as the head is there, so a server
// announcing gigabytes is not waited for until the receive buffer overflows.
#include <cstdint>

class CZnHttpResponse;
class ZnByteBuffer;

enum ZnSourceReplyResult : int32_t {
    SOURCE_REPLY_TOO_LARGE = -2, // "Content-Length" above the bound
    SOURCE_REPLY_REFUSED = -1,   // not a reply
    SOURCE_REPLY_WAIT = 0,       // more bytes needed
};

// The most a reply body may announce: a page, a playlist or a stream header.
constexpr int64_t kMaxSourceReplyBody = 4 * 1024 * 1024;

// The bytes the reply covers (head and announced body), or one of the results above.
// The buffer's read position is left as it was.
int32_t ParseSourceReply(const ZnByteBuffer& buffer, CZnHttpResponse& response,
                         int64_t maxBody = kMaxSourceReplyBody);
