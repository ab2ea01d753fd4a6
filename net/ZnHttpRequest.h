#pragma once
// An HTTP-style request (HTTP, RTSP): start line, header lines and body, parsed
// incrementally from and written into the bytes of a connection.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ZnByteBuffer.h"
#include "net/ZnHttpHeaderList.h"

class CZnHttpRequest {
public:
    CZnHttpRequest() = default;
    CZnHttpRequest(const CZnHttpRequest&) = default;
    CZnHttpRequest& operator=(const CZnHttpRequest&) = default;
    virtual ~CZnHttpRequest();

    // Method "GET", the URI, protocol "HTTP", version "1.1".
    void SetGetDefaults(std::u16string_view uri);

    // Appends "METHOD URI PROTOCOL/VERSION\r\n", the header lines, "\r\n" and the unread
    // bytes of the body. The URI goes out through EscapeUri. Nothing is written (and a
    // debug flag is raised) when method, URI, protocol or version is empty, or when
    // method, protocol or version holds a blank or a control character. No header is
    // added here: callers that send a body add "Content-Length".
    void Serialize(ZnByteBuffer& buffer) const;

    // Reads one request from the unread bytes: the bytes it covers, 0 when more bytes are
    // needed, -1 when the bytes are not a request. The read position is left as it was;
    // the caller skips the returned count. On anything but success the fields are
    // reset. Without "Content-Length" the body is empty.
    int32_t Parse(const ZnByteBuffer& buffer);

    // Back to the state after construction.
    void Reset();

    // Characters from 256 up become "%uXXXX"; blanks and control characters (CR and LF
    // among them) become "%XX", so no outside text can end the request line.
    static std::u16string EscapeUri(std::u16string_view uri);

    std::u16string method;
    std::u16string uri;
    std::u16string protocol; // the part before "/": HTTP, RTSP
    std::u16string version;  // 1.1
    int64_t contentLength = 0;
    CZnHttpHeaderList headers;
    ZnByteBuffer body;

private:
    int32_t ParseRequestLine(std::string_view line);
};
