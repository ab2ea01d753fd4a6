/*
 * Tells the user why a source address cannot be used, by trying it in stages. The address is split
 * first; if that fails, it is split again without its port, to tell a bad port from text that is
 * no address. An address that splits must then yield at least the building of server attempts,
 * whose list is discarded here.
 */
#include "ui/ZnSourceUrlCheck.h"

#include "transceiver/ZnServentAttempts.h"

#include <string>

namespace {

constexpr int32_t kNotAnAddress = 10081;
constexpr int32_t kBadPort = 10082;
constexpr int32_t kUnservedScheme = 10083;

// The URL without its authority's ":port" (unchanged when it names none).
std::u16string WithoutPort(std::u16string_view url) {
    const size_t schemeEnd = url.find(u"://");
    if (schemeEnd == std::u16string_view::npos)
        return std::u16string(url);
    const size_t start = schemeEnd + 3;
    const size_t end = std::min(url.find_first_of(u"/\\?#", start), url.size());
    const std::u16string_view authority = url.substr(start, end - start);
    const size_t at = authority.rfind(u'@');
    const size_t hostStart = at == std::u16string_view::npos ? 0 : at + 1;
    const size_t close = authority.find(u']', hostStart);
    const size_t colon = authority.find(u':', close == std::u16string_view::npos ? hostStart : close);
    if (colon == std::u16string_view::npos)
        return std::u16string(url);
    return std::u16string(url.substr(0, start + colon)) + std::u16string(url.substr(end));
}

} // namespace

int32_t SourceUrlProblem(std::u16string_view url) {
    ZnMediaUrlParts parts;
    if (!SplitMediaUrl(url, parts)) {
        const std::u16string portless = WithoutPort(url);
        // Without the inequality test, an address that names no port would be split a second time
        // for nothing.
        return portless != url && SplitMediaUrl(portless, parts) ? kBadPort : kNotAnAddress;
    }
    ZnServentAttemptList attempts;
    return BuildMediaServerAttempts(url, attempts) ? 0 : kUnservedScheme;
}
