/*
 * Parses a server's reply and turns an oversized announced body into a refusal, even while that
 * body is still arriving. A complete reply is judged by its parsed length; an incomplete one has
 * its head read again by a separate reader.
 */
#include "transceiver/protocols/ZnSourceReply.h"

#include <string_view>

#include "core/ZnByteBuffer.h"
#include "net/ZnHttpMessageReader.h"
#include "net/ZnHttpResponse.h"

int32_t ParseSourceReply(const ZnByteBuffer& buffer, CZnHttpResponse& response, int64_t maxBody) {
    const int32_t covered = response.Parse(buffer);
    if (covered != 0)
        return covered > 0 && response.contentLength > maxBody ? SOURCE_REPLY_TOO_LARGE : covered;
    // Incomplete: when the head is whole, its length decides whether the body is
    // worth waiting for.
    ZnHttpMessageReader reader(buffer);
    if (reader.CheckHead() != 1)
        return SOURCE_REPLY_WAIT;
    std::string_view statusLine;
    CZnHttpHeaderList headers;
    int64_t length = 0;
    if (reader.ReadLine(statusLine) != 1 || reader.ReadHeaders(headers, length) != 1)
        return SOURCE_REPLY_WAIT;
    // A length equal to the bound is still waited for.
    return length > maxBody ? SOURCE_REPLY_TOO_LARGE : SOURCE_REPLY_WAIT;
}
