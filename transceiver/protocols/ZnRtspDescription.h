#pragma once
// What a Windows Media server's RTSP description gives a client: the base URL of
// the session control, the controls of the chosen audio and video tracks, the
// playlist generation and the ASF header the SDP carries in Base64; and the small
// readers of the RTSP exchange around it.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ZnByteBuffer.h"

class CZnHttpHeaderList;
class CZnHttpRequest;
class CZnHttpResponse;

struct ZnRtspDescription {
    // The ASF header that a description may carry, at most.
    static constexpr int32_t kMaxHeaderBytes = 4 * 1024 * 1024;

    std::string baseUrl;      // the session control, ending in "/"
    std::string audioControl;
    std::string videoControl;
    std::string playlistGenId;
    ZnByteBuffer asfHeader;
};

enum ZnRtspDescriptionResult : int32_t {
    RTSP_DESCRIPTION_OK = 0,
    RTSP_DESCRIPTION_BAD_LINES = 1,      // the body is not whole CRLF lines
    RTSP_DESCRIPTION_NO_SESSION_CONTROL = 2,
    RTSP_DESCRIPTION_NO_TRACK = 3,
    RTSP_DESCRIPTION_NO_PLAYLIST = 4,    // no "X-Playlist-Gen-Id"
    RTSP_DESCRIPTION_NO_HEADER = 5,      // no usable "a=pgmpu" ASF header
};

// Reads a description (the body of a DESCRIBE answer or of an ANNOUNCE, and its
// headers). The ASF header is only decoded here; whether it is a usable ASF header
// is for the stream-header store to say.
int32_t ReadRtspDescription(const CZnHttpHeaderList& headers, const ZnByteBuffer& body, ZnRtspDescription& out);

// A "Session" header value: the id, and the timeout parameter when one follows a ";".
// False for an empty id, or parameters without a positive timeout.
bool ParseRtspSession(std::string_view value, std::string& id, int32_t& timeoutSeconds);

// A request URI that can go on a request line: not empty, no CR, LF, NUL or blank.
bool IsSafeRtspUri(std::u16string_view uri);

// Consumes the whole "$" interleaved frames at the front of the buffer (data that
// arrives while an answer is awaited): false when a frame is not yet whole.
bool SkipRtspInterleavedFrames(ZnByteBuffer& buffer);

// The longest RTSP message (head and body) taken from a server: a description
// carries the ASF header in Base64, so this leaves room for the largest header.
constexpr int32_t kMaxRtspMessageBytes = ZnRtspDescription::kMaxHeaderBytes / 3 * 4 + 64 * 1024;

// Takes the next response off the buffer, first stepping over whole "$" frames
// (stream data the server goes on sending while an answer is awaited). 1: taken;
// 0: more bytes needed (a frame or the response is not whole yet); -1: the bytes
// are no response, or its head announces a body over kMaxRtspMessageBytes.
int32_t TakeRtspResponse(ZnByteBuffer& buffer, CZnHttpResponse& response);
// As TakeRtspResponse, for the answer to the request sent with "CSeq" `sequence`;
// 2 when the response taken answers an earlier request (a keep-alive or a report
// overtaken by an ANNOUNCE): it is to be passed over. An answer without "CSeq"
// counts as the awaited one.
int32_t TakeRtspAnswer(ZnByteBuffer& buffer, int32_t sequence, CZnHttpResponse& response);
// Reads a request of the server from the front of the buffer without consuming it:
// the bytes it covers, 0 or -1, bounded as above.
int32_t ReadRtspRequest(const ZnByteBuffer& buffer, CZnHttpRequest& request);
