/*
 * Builds the client's RTSP requests and its answers to the server. Each request builder resets the
 * request through Start, adds its headers and takes the next "CSeq" from the shared context, which
 * the client then keeps to recognise the answer. Answers repeat the server's own number and leave
 * the context alone. Nothing is sent here; the builders only fill the objects they are given.
 */
#include "transceiver/protocols/ZnRtspRequests.h"

#include <cstdio>
#include <ctime>

#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "platform/Utf.h"

namespace {

std::u16string Decimal(int64_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

void Start(CZnHttpRequest& request, std::u16string_view method, std::u16string_view uri)
{
    // Reset first, so that headers or a body from an earlier use of the object cannot go out with
    // this request.
    request.Reset();
    request.method = method;
    request.uri = uri;
    request.protocol = u"RTSP";
    request.version = u"1.0";
}

void AddClientHeaders(CZnHttpRequest& request, const ZnRtspRequestContext& context)
{
    request.headers.AddHeader(u"User-Agent", context.clientName);
    request.headers.AddHeader(u"Accept-Charset", u"UTF-8, *;q=0.1");
    request.headers.AddHeader(u"X-Accept-Authentication", u"Negotiate, NTLM, Digest, Basic");
}

void AddSequence(CZnHttpRequest& request, ZnRtspRequestContext& context)
{
    // Counts up before writing: a context at 4 sends "CSeq" 5 and is left at 5, the number that
    // CZnRtspClient::Send stores. Calling this twice for one request would break the match with
    // its answer.
    request.headers.AddHeader(u"CSeq", Decimal(++context.sequence));
}

} // namespace

std::u16string MakeRtspClientName(std::u16string_view clientGuidText)
{
    std::u16string_view guid = clientGuidText;
    // Each brace is removed on its own, so "{12AB}" and "12AB" give the same name.
    if (!guid.empty() && guid.front() == u'{')
        guid.remove_prefix(1);
    if (!guid.empty() && guid.back() == u'}')
        guid.remove_suffix(1);
    return u"WMPlayer/10.0.0.364 guid/" + std::u16string(guid);
}

void BuildRtspDescribe(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri)
{
    Start(request, u"DESCRIBE", uri);
    request.headers.AddHeader(u"User-Agent", context.clientName);
    request.headers.AddHeader(u"Accept", u"application/sdp");
    request.headers.AddHeader(u"Accept-Charset", u"UTF-8, *;q=0.1");
    request.headers.AddHeader(u"X-Accept-Authentication", u"Negotiate, NTLM, Digest, Basic");
    AddSequence(request, context);
}

void BuildRtspSetup(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri,
                    std::u16string_view playlistGenId, int32_t interleavedFirst, uint32_t ssrc)
{
    Start(request, u"SETUP", uri);
    AddClientHeaders(request, context);
    // No session exists until the server has named one, so the first SETUP goes without the header
    // and a later one joins the session it opened.
    if (!context.session.empty())
        request.headers.AddHeader(u"Session", context.session);
    AddSequence(request, context);
    request.headers.AddHeader(u"X-Playlist-Gen-Id", playlistGenId);
    char transport[96];
    // The track takes a pair of channels, stream data on the first and RTCP on the second: 2 gives
    // "interleaved=2-3". The first must be even, because the streaming code passes over odd
    // channels as reports. The ssrc is padded to eight hex digits, so 0x1a2b is written
    // "00001a2b".
    std::snprintf(transport, sizeof transport, "RTP/AVP/TCP;unicast;interleaved=%d-%d;ssrc=%08x;mode=PLAY",
                  interleavedFirst, interleavedFirst + 1, ssrc);
    request.headers.AddHeader(u"Transport", platform::Utf8ToUtf16(transport));
}

void BuildRtspPlay(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri,
                   std::u16string_view playlistGenId)
{
    Start(request, u"PLAY", uri);
    // PLAY names the playlist in a seek header, unlike SETUP and TEARDOWN, which send the same id
    // as "X-Playlist-Gen-Id".
    request.headers.AddHeader(u"X-Playlist-Seek-Id", playlistGenId);
    AddClientHeaders(request, context);
    request.headers.AddHeader(u"Session", context.session);
    AddSequence(request, context);
    // An open range: from the start, with no end given.
    request.headers.AddHeader(u"Range", u"npt=0.000-");
    request.headers.AddHeader(u"Bandwidth", u"2147483647");
    request.headers.AddHeader(u"X-Accelerate-Streaming", u"AccelDuration=20000;AccelBandwidth=2147483647");
}

void BuildRtspTeardown(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri,
                       std::u16string_view playlistGenId)
{
    Start(request, u"TEARDOWN", uri);
    AddClientHeaders(request, context);
    request.headers.AddHeader(u"Accept-Language", u"en-us, *");
    request.headers.AddHeader(u"Session", context.session);
    AddSequence(request, context);
    request.headers.AddHeader(u"X-Playlist-Gen-Id", playlistGenId);
    request.headers.AddHeader(u"Content-Length", u"0");
}

void BuildRtspKeepAlive(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri)
{
    // A GET_PARAMETER without a body asks for nothing and serves only to show the server that the
    // session is alive.
    Start(request, u"GET_PARAMETER", uri);
    AddClientHeaders(request, context);
    request.headers.AddHeader(u"Session", context.session);
    AddSequence(request, context);
    request.headers.AddHeader(u"Content-Length", u"0");
}

std::string FormatRtspStatistics(int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    // Fills the local struct instead of the shared one that gmtime uses, so calls on other threads
    // cannot disturb it.
    gmtime_r(&t, &utc);
    char when[96];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: 86400 seconds gives
    // 1970-01-02 and 00:00:00.
    std::snprintf(when, sizeof when, "<date>%d-%02d-%02d</date><time>%02d:%02d:%02d</time>", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string("<XML><Summary></Summary><c-dns>-</c-dns><c-ip>0.0.0.0</c-ip><c-os>") +
           "Windows_XP</c-os><c-osversion>5.1.0.2600</c-osversion>" + when +
           "<c-cpu>Pentium</c-cpu><transport>TCP</transport></XML>\r\n";
}

void BuildRtspStatistics(CZnHttpRequest& request, ZnRtspRequestContext& context, std::u16string_view uri,
                         int64_t unixSeconds)
{
    Start(request, u"SET_PARAMETER", uri);
    // The body is built first because "Content-Length" has to state its exact size in bytes; a
    // wrong count would make the server misread where the next request begins.
    const std::string body = FormatRtspStatistics(unixSeconds);
    request.body.WriteBytes(body.data(), static_cast<int32_t>(body.size()));
    request.headers.AddHeader(u"Content-Length", Decimal(static_cast<int64_t>(body.size())));
    AddClientHeaders(request, context);
    request.headers.AddHeader(u"Session", context.session);
    request.headers.AddHeader(u"Content-Type", u"application/x-wms-Logconnectstats;charset=UTF-8");
    AddSequence(request, context);
}

// The context is const since an answer uses up no number of the client's; the "CSeq" is copied
// from the request so that the server can pair the two.
void BuildRtspAnswer(CZnHttpResponse& response, const ZnRtspRequestContext& context, const CZnHttpRequest& request)
{
    response.Reset();
    response.protocol = u"RTSP";
    response.version = u"1.0";
    response.statusCode = 200;
    response.reason = u"OK";
    response.headers.AddHeader(u"Server", context.clientName);
    response.headers.AddHeader(u"Session", context.session);
    std::u16string sequence;
    request.headers.GetHeaderValue(sequence, u"CSeq");
    response.headers.AddHeader(u"CSeq", sequence);
}

// Undoes the slash that ReadRtspDescription makes sure of, for requests that concern the whole
// session: "x/live/" gives "x/live". Only one slash is removed, and an empty base stays empty.
std::u16string RtspSessionUri(std::u16string_view baseUrl)
{
    if (!baseUrl.empty() && baseUrl.back() == u'/')
        baseUrl.remove_suffix(1);
    return std::u16string(baseUrl);
}
