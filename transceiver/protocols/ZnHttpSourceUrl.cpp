/*
 * Splits a source URL into host, port and resource by narrowing string views, copying text only
 * once the checks have passed. The order of the cuts matters: fragment first, then the authority's
 * end, then credentials, then the port. MakeReferer builds on Parse and puts the pieces back
 * together without the query.
 */
#include "transceiver/protocols/ZnHttpSourceUrl.h"

#include "core/ZnFormatUtils.h"
#include "core/ZnUrlUtils.h"

namespace {

bool HasBlankOrControl(std::u16string_view text) {
    for (char16_t c : text)
        if (c <= u' ' || c == 0x7F)
            return true;
    return false;
}


} // namespace

bool ZnHttpSourceUrl::Parse(std::u16string_view url, ZnHttpSourceUrl& out) {
    out = ZnHttpSourceUrl();
    if (HasBlankOrControl(url))
        return false;
    const size_t scheme = url.find(u"://");
    if (scheme == std::u16string_view::npos)
        return false;
    std::u16string_view rest = url.substr(scheme + 3);
    if (const size_t fragment = rest.find(u'#'); fragment != std::u16string_view::npos)
        rest = rest.substr(0, fragment);
    // npos is the largest size_t, so the minimum picks whichever delimiter comes first, and stays
    // npos when there is neither.
    const size_t authorityEnd = std::min(rest.find(u'/'), rest.find(u'?'));
    std::u16string_view authority = rest.substr(0, std::min(authorityEnd, rest.size()));
    std::u16string_view resource = authorityEnd == std::u16string_view::npos ? std::u16string_view{}
                                                                             : rest.substr(authorityEnd);
    // Credentials go before the port split, since their colon would otherwise be taken for the
    // port's. Searching from the right, "u:p@q@host:81" leaves "host:81".
    if (const size_t at = authority.rfind(u'@'); at != std::u16string_view::npos)
        authority = authority.substr(at + 1);
    std::u16string_view host = authority, port;
    // A bracketed IPv6 literal has colons of its own, so only a colon directly after "]" may
    // introduce a port.
    if (!authority.empty() && authority.front() == u'[') {
        const size_t close = authority.find(u']');
        if (close == std::u16string_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        std::u16string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != u':')
                return false;
            port = after.substr(1);
        }
    } else if (const size_t colon = authority.find(u':'); colon != std::u16string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // An empty port, as in "host:", passes and keeps the default 80.
    if (host.empty() || (!port.empty() && !ParseUrlPort(port, out.port)))
        return false;
    out.host.assign(host);
    out.resource = resource.empty() || resource.front() != u'/' ? u"/" + std::u16string(resource)
                                                                : std::u16string(resource);
    return true;
}

std::u16string ZnHttpSourceUrl::MakeReferer(std::u16string_view url) {
    ZnHttpSourceUrl parts;
    if (!Parse(url, parts))
        return {};
    std::u16string path = parts.resource.substr(0, parts.resource.find(u'?'));
    // Parse stripped the brackets, and only a bracketed host can still contain a colon, so a colon
    // here means they must be restored.
    const bool literal6 = parts.host.find(u':') != std::u16string::npos;
    const std::u16string host = literal6 ? u"[" + parts.host + u"]" : parts.host;
    return u"http://" + FormatHostPort(host, parts.port, 80) + path;
}
