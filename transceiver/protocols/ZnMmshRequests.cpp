#include "transceiver/protocols/ZnMmshRequests.h"

#include <string>

#include "core/ZnFormatUtils.h"
#include "core/ZnUrlUtils.h"
#include "net/ZnHttpRequest.h"
#include "transceiver/protocols/ZnHttpSourceUrl.h"

namespace {

constexpr std::u16string_view kUserAgent = u"NSPlayer/11.0.5721.5145";
constexpr std::u16string_view kStartPragma =
    u"no-cache,rate=1.000,stream-time=0,stream-offset=0:0,packet-num=4294967295,max-duration=0";
constexpr std::u16string_view kSupported = u"com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, "
                                           u"com.microsoft.wm.predstrm, com.microsoft.wm.startupprofile";
constexpr std::u16string_view kClientGuid = u"xClientGUID={3300AD50-2C39-46c0-AE0A-289028AF4E05}";
constexpr std::u16string_view kLanguage = u"zh-CN, *;q=0.1";

std::u16string Number(int64_t n) {
    // The digits and the minus sign are plain ASCII, so widening character by character gives
    // correct UTF-16.
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// The request line, the optional "Referer" and the headers both requests open with.
void BeginRequest(CZnHttpRequest& request, const ZnMmshRequestTarget& target) {
    // Comes first so that a reused request object keeps nothing from its previous use.
    request.Reset();
    request.SetGetDefaults(target.resource);
    if (!target.referer.empty())
        request.headers.AddHeader(u"Referer", target.referer);
    request.headers.AddHeader(u"Accept", u"*/*");
    request.headers.AddHeader(u"User-Agent", kUserAgent);
    request.headers.AddHeader(u"Host", target.host);
    request.headers.AddHeader(u"X-Accept-Authentication", u"Negotiate, NTLM, Digest, Basic");
    request.headers.AddHeader(u"Pragma", u"version11-enabled=0");
    request.headers.AddHeader(u"Pragma", kStartPragma);
}

void EndRequest(CZnHttpRequest& request) {
    request.headers.AddHeader(u"Accept-Language", kLanguage);
    request.headers.AddHeader(u"Connection", u"keep-alive");
}

} // namespace

bool ZnMmshRequestTarget::Make(std::u16string_view sourceUrl, std::u16string_view refererUrl,
                               ZnMmshRequestTarget& out) {
    ZnHttpSourceUrl parts;
    if (!ZnHttpSourceUrl::Parse(ReplaceUrlScheme(sourceUrl, u"http"), parts))
        return false;
    // The port is held separately, so a colon left in the host marks an IPv6 literal, which needs
    // brackets in a Host header: "::1" is passed on as "[::1]".
    const bool literal6 = parts.host.find(u':') != std::u16string::npos;
    out.resource = parts.resource;
    out.host = FormatHostPort(literal6 ? u"[" + parts.host + u"]" : parts.host, parts.port, 80);
    // The page named to the server never carries credentials or a query.
    out.referer = refererUrl.empty() ? std::u16string()
                                     : ZnHttpSourceUrl::MakeReferer(ReplaceUrlScheme(refererUrl, u"http"));
    return true;
}

void BuildMmshFileRequest(CZnHttpRequest& request, const ZnMmshRequestTarget& target) {
    BeginRequest(request, target);
    request.headers.AddHeader(u"Supported", kSupported);
    request.headers.AddHeader(u"Pragma", kClientGuid);
    EndRequest(request);
}

void BuildHttpGetRequest(CZnHttpRequest& request, const ZnMmshRequestTarget& target) {
    request.Reset();
    request.SetGetDefaults(target.resource);
    if (!target.referer.empty())
        request.headers.AddHeader(u"Referer", target.referer);
    request.headers.AddHeader(u"Accept", u"*/*");
    request.headers.AddHeader(u"Accept-Language", kLanguage);
    request.headers.AddHeader(u"Accept-Encoding", u"gzip, deflate");
    request.headers.AddHeader(u"User-Agent", u"Mozilla/4.0 (compatible; MSIE 7.0;Windows NT 6.0)");
    request.headers.AddHeader(u"Host", target.host);
    request.headers.AddHeader(u"Connection", u"close");
}

void BuildMmshSwitchRequest(CZnHttpRequest& request, const ZnMmshRequestTarget& target, std::u16string_view clientId,
                            const ZnAsfStreamList& streams) {
    BeginRequest(request, target);
    request.headers.AddHeader(u"Pragma", u"xPlayStrm=1");
    if (!clientId.empty())
        request.headers.AddHeader(u"Pragma", u"client-id=" + std::u16string(clientId));
    request.headers.AddHeader(u"Pragma", u"LinkBW=2147483647, AccelBW=2147483647, AccelDuration=18000");
    request.headers.AddHeader(u"Supported", kSupported);
    request.headers.AddHeader(u"Pragma", kClientGuid);
    // The count and the entries come from the same list and cover unselected streams too, so they
    // agree with each other.
    request.headers.AddHeader(u"Pragma", u"stream-switch-count=" + Number(streams.GetCount()));
    request.headers.AddHeader(u"Pragma", u"stream-switch-entry=" + FormatStreamSwitchEntries(streams));
    EndRequest(request);
}

std::u16string FormatStreamSwitchEntries(const ZnAsfStreamList& streams) {
    std::u16string text;
    for (int32_t i = 0; i < streams.GetCount(); ++i) {
        const ZnAsfStreamInfo& stream = streams[i];
        if (!text.empty())
            text += u' ';
        // With stream 1 selected and stream 2 not, the text is "ffff:1:0 ffff:2:2".
        text += u"ffff:" + Number(stream.streamNumber) + (stream.selected ? u":0" : u":2");
    }
    return text;
}

std::vector<std::u16string> GetMmshPragmaEntries(const CZnHttpHeaderList& headers) {
    std::vector<std::u16string> entries;
    std::u16string joined;
    if (!headers.GetHeaderValue(joined, u"Pragma", true, u", "))
        return entries;
    std::u16string_view rest = joined;
    while (!rest.empty()) {
        const size_t cut = rest.find(u", ");
        // When no separator is left, cut is npos and the piece is the whole rest.
        const std::u16string_view piece = rest.substr(0, cut);
        if (!piece.empty())
            entries.emplace_back(piece);
        if (cut == std::u16string_view::npos)
            break;
        rest = rest.substr(cut + 2);
    }
    return entries;
}

// Matches the name as a case-sensitive prefix, and the first matching entry decides. Returns 1
// with the value, 0 when nothing matches, or -1 when the matching entry has no "="; value is empty
// in the last two cases.
int32_t FindMmshPragmaValue(const std::vector<std::u16string>& entries, std::u16string_view name,
                            std::u16string& value) {
    value.clear();
    for (const std::u16string& entry : entries) {
        if (entry.size() < name.size() || std::u16string_view(entry).substr(0, name.size()) != name)
            continue;
        // Cuts at the first "=", so later ones belong to the value: "features=a=b" gives "a=b".
        const size_t equals = entry.find(u'=');
        if (equals == std::u16string::npos)
            return -1;
        value = entry.substr(equals + 1);
        return 1;
    }
    return 0;
}

bool HasMmshFeatures(const std::vector<std::u16string>& entries) {
    std::u16string features;
    // Only the presence of the entry counts; "features=" with nothing after it is enough.
    return FindMmshPragmaValue(entries, u"features=", features) == 1;
}
