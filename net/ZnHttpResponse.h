#pragma once
// An HTTP-style response (HTTP, RTSP): status line, header lines and body, parsed
// incrementally from and written into the bytes of a connection.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ZnByteBuffer.h"
#include "net/ZnHttpHeaderList.h"

class CZnHttpResponse {
public:
    CZnHttpResponse() = default;
    CZnHttpResponse(const CZnHttpResponse&) = default;
    CZnHttpResponse& operator=(const CZnHttpResponse&) = default;
    virtual ~CZnHttpResponse();

    // Appends "PROTOCOL/VERSION CODE REASON\r\n", the header lines, "\r\n" and the unread
    // bytes of the body. Nothing is written (and a debug flag is raised) when protocol,
    // version or reason is empty, or when one of them holds CR, LF or NUL, or protocol
    // or version a blank.
    void Serialize(ZnByteBuffer& buffer) const;

    // Reads one response from the unread bytes: the bytes it covers, 0 when more bytes
    // are needed, -1 when the bytes are not a response (a bad status line, a header line
    // without ":", an over-long head, a negative, non-numeric or overflowing
    // "Content-Length"). The read position is left as it was; the caller skips the
    // returned count. On anything but success the fields are reset. Without
    // "Content-Length" the body is empty and the caller decides what follows the head.
    int32_t Parse(const ZnByteBuffer& buffer);

    // Back to the state after construction.
    void Reset();

    std::u16string protocol;
    std::u16string version;
    int32_t statusCode = 0;
    int64_t contentLength = 0;
    std::u16string reason;
    CZnHttpHeaderList headers;
    ZnByteBuffer body;

private:
    int32_t ParseStatusLine(std::string_view line);
};

// A small HTML answer with Date, Pragma, Content-Type, Content-Length and
// "Connection: close"; the body is the text in ANSI.
CZnHttpResponse MakeHttpHtmlResponse(std::u16string_view protocol, std::u16string_view version, int32_t statusCode,
                                     std::u16string_view reason, std::u16string_view bodyText);
