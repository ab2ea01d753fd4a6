#pragma once
// The requests the Windows Media RTSP client sends and its answers to the server's
// own requests. Every request is "RTSP/1.0" with an absolute URI and carries the
// client name, the accepted charsets and authentication schemes; each builder adds
// its headers in the order Windows Media servers expect.
#include <cstdint>
#include <string>
#include <string_view>

class CZnHttpRequest;
class CZnHttpResponse;

// What every request of one session shares.
struct ZnRtspRequestContext {
    std::u16string clientName;   // "WMPlayer/10.0.0.364 guid/<guid>"
    std::u16string session;      // empty until a SETUP answer gave one
    int32_t sequence = 0;        // the last "CSeq" sent
};

// "WMPlayer/10.0.0.364 guid/" and the GUID text without its braces.
std::u16string MakeRtspClientName(std::u16string_view clientGuidText);

// Each builder raises the context's sequence and sends it as "CSeq".
void BuildRtspDescribe(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri);
// `interleavedFirst` 0 for the audio track, 2 for video.
void BuildRtspSetup(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri,
                    std::u16string_view playlistGenId, int32_t interleavedFirst, uint32_t ssrc);
void BuildRtspPlay(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri,
                   std::u16string_view playlistGenId);
void BuildRtspTeardown(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri,
                       std::u16string_view playlistGenId);
void BuildRtspKeepAlive(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri);
// The connection statistics a player reports once, stamped with `unixSeconds` (UTC).
void BuildRtspStatistics(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri,
                         int64_t unixSeconds);
std::string FormatRtspStatistics(int64_t unixSeconds);

// "200 OK" to a request of the server, echoing its "CSeq".
void BuildRtspAnswer(CZnHttpResponse& response, const ZnRtspRequestContext& context, const CZnHttpRequest& request);

// The session URI for PLAY and the session-wide requests: the base URL without
// its trailing "/".
std::u16string RtspSessionUri(std::u16string_view baseUrl);
