/*
 * Checks, cuts and rebuilds media URL text without keeping any state between calls. ParseMediaUrl
 * trims its input and asks SchemeOf for the scheme; the functions that cut a URL look for "://" or
 * a slash, slice views around it and copy into a string for the result. Positions come from find,
 * so each npos case decides what happens when a part is absent.
 */
#include "core/ZnUrlUtils.h"

#include "core/ZnCaseFolding.h"
#include "platform/Format.h"

namespace {

constexpr auto npos = std::u16string_view::npos;
constexpr size_t kMaxMediaUrl = 1024;

// Covers 0x00 to 0x1F and 0x7F to 0x9F. Space is not among them, so trimming stops at a space and
// the later scan rejects the text.
bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsSchemeChar(char16_t c, bool first) {
    const bool alpha = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (first)
        return alpha;
    return alpha || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// "scheme:rest" as a URL parser splits it; empty when the text has no scheme.
std::u16string_view SchemeOf(std::u16string_view text) {
    const size_t colon = text.find(u':');
    if (colon == npos || colon < 2) // one letter before ":" is a drive, not a scheme
        return {};
    for (size_t i = 0; i < colon; ++i)
        if (!IsSchemeChar(text[i], i == 0))
            return {};
    return text.substr(0, colon);
}

} // namespace

bool ParseMediaUrl(std::u16string_view text, std::u16string& url) {
    // The length is tested before trimming, so control characters at the ends count towards it.
    if (text.size() > kMaxMediaUrl)
        return false;
    while (!text.empty() && IsControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsControl(text.back()))
        text.remove_suffix(1);
    for (char16_t c : text)
        if (IsControl(c) || c == u' ')
            return false;
    const std::u16string_view scheme = SchemeOf(text);
    if (scheme.empty())
        return false;
    // The whole scheme is compared, so the order of the list does not matter and "https" matches
    // none of them.
    for (auto known : {u"mmst", u"rtspt", u"mmsu", u"rtspu", u"rtsp", u"mms", u"http"}) {
        if (ZnEqualsNoCase(scheme, known)) {
            url = text;
            return true;
        }
    }
    return false;
}

bool IsRelativeUrl(std::u16string_view url) { return url.find(u"://") == npos; }

bool ResolveRelativeUrl(std::u16string& url, std::u16string_view reference, std::u16string_view base) {
    const size_t scheme = base.find(u"://");
    if (scheme == npos)
        return false;
    const size_t hostStart = scheme + 3;
    if (!reference.empty() && reference.front() == u'/') {
        const size_t pathStart = base.find(u'/', hostStart);
        url = base.substr(0, pathStart); // the whole base when it has no path
        url += reference;
        return true;
    }
    const size_t lastSlash = base.rfind(u'/');
    if (lastSlash < hostStart) {
        // "mms://host" has no path: the reference goes after the host, not in its place.
        url = base;
        url += u'/';
    } else {
        url = base.substr(0, lastSlash + 1);
    }
    url += reference;
    return true;
}

std::u16string ReplaceUrlScheme(std::u16string_view url, std::u16string_view scheme) {
    const size_t pos = url.find(u"://");
    std::u16string out(scheme);
    out += u"://";
    out += pos == npos ? url : url.substr(pos + 3);
    return out;
}

bool GetUrlPathAfterHost(std::u16string_view url, std::u16string& path) {
    path.clear();
    const size_t slashes = url.find(u"//");
    const std::u16string_view rest = slashes == npos ? url : url.substr(slashes + 2);
    const size_t slash = rest.find(u'/');
    if (slash != npos && slash != 0)
        path = rest.substr(slash + 1);
    return true;
}

std::u16string AddLeadingSlash(std::u16string_view text) {
    std::u16string out;
    if (text.empty() || text.front() != u'/')
        out += u'/';
    out += text;
    return out;
}

std::u16string AddTrailingSlash(std::u16string_view text) {
    std::u16string out(text);
    if (out.empty() || out.back() != u'/')
        out += u'/';
    return out;
}

std::u16string EscapeWideCharsForUrl(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // Works per UTF-16 unit: 0x4E2D becomes "%u4E2D", and a surrogate pair becomes two
        // escapes.
        if (c >= 256)
            out += platform::Format(u"%%u%04X", uint32_t(c));
        else
            out += c;
    }
    return out;
}

bool GetTimeoutParameter(std::u16string_view parameters, std::u16string& value) {
    constexpr std::u16string_view kName = u"timeout=";
    const size_t pos = parameters.find(kName);
    if (pos == npos)
        return false;
    const std::u16string_view rest = parameters.substr(pos + kName.size());
    // Without a ";" find returns npos and the value runs to the end of the text.
    value = rest.substr(0, rest.find(u';'));
    return true;
}

bool ParseUrlPort(std::u16string_view text, int32_t& port)
{
    // Five digits make at most 99999, so the sum below cannot overflow; leading zeros pass, as in
    // "00080" for 80.
    if (text.empty() || text.size() > 5)
        return false;
    int32_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}
