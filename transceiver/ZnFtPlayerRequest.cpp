#include "transceiver/ZnFtPlayerRequest.h"

#include <limits>

#include "core/ZnCaseFolding.h"
#include "core/ZnStringUtils.h"
#include "net/ZnHttpRequest.h"

namespace {

std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

ZnFtPlayerRequest::ZnFtPlayerRequest(const CZnHttpRequest& request) : m_request(request) {}

// Gives one trimmed value per matching line, in header order; commas inside a value are not split
// here, and a line without a colon is skipped.
std::vector<std::u16string> ZnFtPlayerRequest::Values(std::u16string_view name) const {
    std::vector<std::u16string> values;
    const CZnHttpHeaderList& headers = m_request.headers;
    for (int32_t i = 0; i < headers.GetCount(); ++i) {
        const std::u16string_view line = headers.GetLine(i);
        const size_t colon = line.find(u':');
        if (colon == std::u16string_view::npos || !ZnEqualsNoCase(Trim(line.substr(0, colon)), name))
            continue;
        values.emplace_back(Trim(line.substr(colon + 1)));
    }
    return values;
}

bool ZnFtPlayerRequest::HasPragma(std::u16string_view prefix) const {
    for (const std::u16string& value : Values(u"Pragma")) {
        std::u16string_view rest = value;
        while (true) {
            const size_t comma = rest.find(u',');
            // Without a comma the count is npos, so substr takes the whole rest. Each item is
            // tested by its start, so "a=1, xClientGUID=5" matches xClientGUID.
            if (StartsWithNoCase(Trim(rest.substr(0, comma)), prefix))
                return true;
            if (comma == std::u16string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

bool ZnFtPlayerRequest::IsPlayerRequest(bool needClientGuid) const {
    if (!StartsWith(m_request.uri, u"/"))
        return false;
    const std::vector<std::u16string> agents = Values(u"User-Agent");
    if (agents.empty() || !StartsWith(agents.front(), u"NSPlayer/"))
        return false;
    return !needClientGuid || HasPragma(u"xClientGUID");
}

int32_t ZnFtPlayerRequest::GetChannelNumber() const {
    std::u16string_view text = m_request.uri;
    if (text.empty())
        return 0;
    text.remove_prefix(1);
    // "/12.asf?x" gives "12"; with neither mark the whole rest is kept.
    text = text.substr(0, text.find_first_of(u".?"));
    if (text.empty())
        return 0;
    int64_t value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + (c - u'0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        if (value > std::numeric_limits<int32_t>::max())
            return 0;
    }
    return static_cast<int32_t>(value);
}

bool ZnFtPlayerRequest::IsStreamSwitch() const {
    return HasPragma(u"stream-switch-count=") && HasPragma(u"stream-switch-entry=");
}

bool ZnFtPlayerRequest::WantsKeepAlive() const {
    const std::vector<std::u16string> values = Values(u"Connection");
    // A missing or empty header counts as keep-alive, and only the first one is looked at.
    return values.empty() || values.front().empty() || ZnEqualsNoCase(values.front(), u"Keep-Alive");
}

std::u16string UrlHostName(std::u16string_view url) {
    const size_t scheme = url.find(u"://");
    if (scheme != std::u16string_view::npos)
        url.remove_prefix(scheme + 3);
    // Cut before looking for '@' and ':', which may also occur in a path or query.
    url = url.substr(0, url.find_first_of(u"/?#"));
    if (const size_t at = url.rfind(u'@'); at != std::u16string_view::npos)
        url.remove_prefix(at + 1);
    // An IPv6 literal keeps its brackets: "[::1]:80" gives "[::1]". With no closing bracket, npos
    // + 1 wraps to 0 and the result is empty.
    if (!url.empty() && url.front() == u'[')
        return std::u16string(url.substr(0, url.find(u']') + 1));
    return std::u16string(url.substr(0, url.find(u':')));
}
