/*
 * Reads what the server sends in the RTSP exchange: descriptions, session values, responses and
 * requests. ReadRtspDescription checks the SDP and its headers in a fixed order and stops at the
 * first thing missing. The message readers build on each other: TakeRtspAnswer adds the "CSeq"
 * check to TakeRtspResponse, which steps over stream frames first, and both responses and requests
 * pass CheckAnnouncedLength before they are parsed. Responses are consumed from the buffer once
 * whole, whereas a request stays there until the caller skips it.
 */
#include "transceiver/protocols/ZnRtspDescription.h"

#include <charconv>

#include "core/ZnBase64.h"
#include "core/ZnUrlUtils.h"
#include "net/ZnHttpHeaderList.h"
#include "net/ZnHttpMessageReader.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "platform/Utf.h"
#include "transceiver/protocols/ZnRtpAsfPacket.h"
#include "transceiver/protocols/ZnSdpLines.h"

namespace {

constexpr std::string_view kAsfHeaderLine = "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64,";

// -1 when the head is whole and announces a body the client does not take.
int32_t CheckAnnouncedLength(const ZnByteBuffer& buffer)
{
    // Runs on the head alone, so an oversized message is refused before its body has been
    // gathered. The callers act only on a negative result; an incomplete or unreadable head gives
    // 0 and is left for the actual parse to judge.
    ZnHttpMessageReader reader(buffer);
    std::string_view line;
    if (reader.CheckHead() != 1 || reader.ReadLine(line) != 1)
        return 0;
    CZnHttpHeaderList headers;
    int64_t length = 0;
    if (reader.ReadHeaders(headers, length) != 1)
        return 0;
    // The limit covers head and body together: it is 5657940 bytes, so after a head of 200 bytes
    // the body may announce up to 5657740.
    return length > kMaxRtspMessageBytes - reader.GetConsumed() ? -1 : 1;
}

} // namespace

int32_t ReadRtspDescription(const CZnHttpHeaderList& headers, const ZnByteBuffer& body, ZnRtspDescription& out)
{
    // Clears what an earlier description left. After an error the fields read so far remain set,
    // so `out` is complete only with RTSP_DESCRIPTION_OK.
    out = ZnRtspDescription();
    ZnSdpLines lines;
    if (lines.Parse(body) != body.GetUnreadCount())
        return RTSP_DESCRIPTION_BAD_LINES;

    const int32_t control = lines.FindLine(0, "a=control:");
    const int32_t media = lines.FindLine(0, "m=");
    if (control < 0 || (media >= 0 && control > media))
        return RTSP_DESCRIPTION_NO_SESSION_CONTROL;
    // 10 is the length of "a=control:". An empty control becomes "/" below, and "x/live" becomes
    // "x/live/".
    out.baseUrl = lines.GetLine(control).substr(10);
    if (out.baseUrl.empty() || out.baseUrl.back() != '/')
        out.baseUrl += '/';

    SelectSdpMediaControl(lines, out.audioControl, "audio");
    SelectSdpMediaControl(lines, out.videoControl, "video");
    // One track is enough: a description with only audio or only video is taken.
    if (out.audioControl.empty() && out.videoControl.empty())
        return RTSP_DESCRIPTION_NO_TRACK;

    std::u16string playlist;
    if (!headers.GetHeaderValue(playlist, u"X-Playlist-Gen-Id") || playlist.empty())
        return RTSP_DESCRIPTION_NO_PLAYLIST;
    out.playlistGenId = platform::Utf16ToUtf8(playlist);

    std::string encoded;
    // The decoded size is checked before decoding, so a header over the limit is never decoded.
    if (!lines.GetValue(encoded, kAsfHeaderLine) || encoded.empty()
        || Base64DecodedSize(std::string_view(encoded)) > static_cast<size_t>(ZnRtspDescription::kMaxHeaderBytes)
        || !Base64DecodeToBuffer(std::string_view(encoded), out.asfHeader) || out.asfHeader.IsEmpty())
        return RTSP_DESCRIPTION_NO_HEADER;
    return RTSP_DESCRIPTION_OK;
}

bool ParseRtspSession(std::string_view value, std::string& id, int32_t& timeoutSeconds)
{
    const size_t semicolon = value.find(';');
    // Without parameters timeoutSeconds is left alone and the caller's value stands. For
    // "abc;timeout=30" the id is "abc" and the rest is searched for the time-out.
    if (semicolon == std::string_view::npos || semicolon == 0) {
        id = std::string(value);
    } else {
        id = std::string(value.substr(0, semicolon));
        std::u16string timeout;
        const std::u16string parameters = platform::Utf8ToUtf16(value.substr(semicolon + 1));
        if (!GetTimeoutParameter(parameters, timeout))
            return false;
        const std::string digits = platform::Utf16ToUtf8(timeout);
        int32_t seconds = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
        if (ec != std::errc() || seconds <= 0)
            return false;
        timeoutSeconds = seconds;
    }
    return !id.empty();
}

bool IsSafeRtspUri(std::u16string_view uri)
{
    if (uri.empty())
        return false;
    for (const char16_t c : uri) {
        if (c == u'\r' || c == u'\n' || c == u'\0' || c == u' ' || c == u'\t')
            return false;
    }
    return true;
}

bool SkipRtspInterleavedFrames(ZnByteBuffer& buffer)
{
    ZnRtspInterleavedFrame frame;
    while (buffer.GetUnreadCount() > 0 && buffer.GetReadPointer()[0] == '$') {
        const int32_t taken = ZnRtspInterleavedFrame::Parse(frame, buffer);
        if (taken <= 0)
            return false;
        buffer.Skip(taken);
    }
    return true;
}

int32_t TakeRtspResponse(ZnByteBuffer& buffer, CZnHttpResponse& response)
{
    // Frames skipped here are dropped, not filed. While streaming none are lost this way, since
    // TakeStreamingResponse calls in only with "RTSP/" at the front.
    if (!SkipRtspInterleavedFrames(buffer))
        return 0;
    if (buffer.IsEmpty())
        return 0;
    if (CheckAnnouncedLength(buffer) < 0)
        return -1;
    const int32_t taken = response.Parse(buffer);
    if (taken > 0)
        buffer.Skip(taken);
    return taken > 0 ? 1 : taken;
}

int32_t TakeRtspAnswer(ZnByteBuffer& buffer, int32_t sequence, CZnHttpResponse& response)
{
    const int32_t taken = TakeRtspResponse(buffer, response);
    std::u16string value;
    int64_t answered = 0;
    // With 7 awaited, "CSeq" 7 gives 1 and "CSeq" 6 gives 2; a value that is no decimal number
    // counts as the awaited answer, like a missing one. In each of these cases the response is
    // already off the buffer.
    if (taken != 1 || !response.headers.GetHeaderValue(value, u"CSeq")
        || !ZnHttpMessageReader::ParseDecimal(platform::Utf16ToUtf8(value), INT32_MAX, answered)
        || answered == sequence)
        return taken;
    return 2;
}

int32_t ReadRtspRequest(const ZnByteBuffer& buffer, CZnHttpRequest& request)
{
    if (CheckAnnouncedLength(buffer) < 0)
        return -1;
    return request.Parse(buffer);
}
