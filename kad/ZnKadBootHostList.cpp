/*
 * Keeps a bounded list of boot host URLs without duplicates and hands out those due for a
 * connection attempt. The list is walked as a ring, so a low connection limit does not favour the
 * first entries. A URL is parsed only when a target is taken or an outcome is matched, so
 * malformed text can sit in the list but does not become a target. TakeDueHosts stamps the attempt
 * time, and NoteOutcome later finds the entries again by host and port.
 */
#include "kad/ZnKadBootHostList.h"

#include "core/ZnSettingsStore.h"
#include "core/ZnUrlUtils.h"
#include "platform/Utf.h"

namespace {

// The adjacent literals join into one text, so the ";" that ends the first line is what separates
// the third URL from the fourth.
constexpr std::u16string_view kBuiltInBootHosts =
    u"udp://boot1.velmora.net:34567;udp://boot2.velmora.net:34567;udp://boot3.velmora.net:34567;"
    u"udp://boot4.velmora.net:34567;udp://boot5.velmora.net:34567;udp://boot6.velmora.net:34567";


} // namespace

int32_t CZnKadBootHostList::AddBootHostAddress(std::u16string_view url)
{
    // The syntax is not checked here, so a result of 1 means listed, not usable. The length counts
    // UTF-16 units.
    if (url.empty() || url.size() > static_cast<size_t>(kMaxUrlLength) || GetCount() >= kMaxEntries)
        return 0;
    for (const ZnKadBootHostEntry& entry : m_entries) {
        if (entry.url == url)
            return 0;
    }
    m_entries.push_back({std::u16string(url), 0});
    return 1;
}

namespace {

// Calls `each` with every non-empty ";"-separated piece of the text.
template <typename Each>
void ForEachUrl(std::u16string_view urls, Each each)
{
    while (!urls.empty()) {
        // Without a further ";" the piece is the whole rest, and the text then becomes empty,
        // which ends the loop. In "a;;b" the second round finds ";" at 0, calls nothing and steps
        // past it.
        const size_t end = urls.find(u';');
        if (end != 0)
            each(urls.substr(0, end));
        urls = end == std::u16string_view::npos ? std::u16string_view() : urls.substr(end + 1);
    }
}

} // namespace

int32_t CZnKadBootHostList::RemoveBootHostAddressesNotIn(std::u16string_view urls, std::u16string_view keep)
{
    const size_t before = m_entries.size();
    ForEachUrl(urls, [&](std::u16string_view url) {
        bool kept = false;
        ForEachUrl(keep, [&](std::u16string_view other) { kept = kept || other == url; });
        if (!kept)
            std::erase_if(m_entries, [&](const ZnKadBootHostEntry& entry) { return entry.url == url; });
    });
    // Erasing shifts the positions, so the old cursor could name another entry or lie past the
    // end. With -1 the next TakeDueHosts starts at entry 0.
    if (m_entries.size() != before)
        m_cursor = -1;
    return static_cast<int32_t>(before - m_entries.size());
}

int32_t CZnKadBootHostList::AddBootHostAddresses(std::u16string_view urls)
{
    int32_t added = 0;
    ForEachUrl(urls, [&](std::u16string_view url) { added += AddBootHostAddress(url); });
    return added;
}

void CZnKadBootHostList::RemoveAll()
{
    m_entries.clear();
    m_cursor = -1;
}

std::vector<ZnKadBootHostTarget> CZnKadBootHostList::TakeDueHosts(int64_t now, int32_t& inFlight, int32_t maximum)
{
    std::vector<ZnKadBootHostTarget> due;
    const int32_t count = GetCount();
    if (count == 0)
        return due;
    // Holding the start within 0 to count - 1 keeps the index below valid. With 3 entries and the
    // cursor at 2 the walk starts at 2 again and wraps to 0 inside the loop. The cursor moves even
    // when no connection is free.
    m_cursor = m_cursor + 1 < 0 ? 0 : (m_cursor + 1 > count - 1 ? count - 1 : m_cursor + 1);
    for (int32_t visited = 0; visited < count && inFlight < maximum; ++visited) {
        ZnKadBootHostEntry& entry = m_entries[static_cast<size_t>(m_cursor)];
        ZnKadBootHostTarget target;
        // An entry tried at 1000 is due again at 1120. Parsing is part of the condition, so a
        // malformed entry uses up no connection.
        if ((entry.lastAttemptTime == 0 || now - entry.lastAttemptTime >= kRetrySeconds) &&
            ParseBootHostUrl(entry.url, target)) {
            entry.lastAttemptTime = now;
            ++inFlight;
            due.push_back(std::move(target));
        }
        // The cursor stays on the last entry visited, so that the next call goes on after it: from
        // -1, with room for one connection per call and all entries due, three calls take entries
        // 0, 1 and 2.
        if (visited + 1 < count && inFlight < maximum)
            m_cursor = m_cursor + 1 >= count ? 0 : m_cursor + 1;
    }
    return due;
}

bool CZnKadBootHostList::ParseBootHostUrl(std::u16string_view url, ZnKadBootHostTarget& target)
{
    constexpr std::u16string_view kScheme = u"udp://";
    if (url.substr(0, kScheme.size()) != kScheme)
        return false;
    std::u16string_view rest = url.substr(kScheme.size());
    std::u16string_view host;
    std::u16string_view port;
    if (!rest.empty() && rest.front() == u'[') {
        const size_t close = rest.find(u']');
        // For "[::1]:34567" the bracket closes at 4, so the host is the 3 characters from 1 and
        // the port starts at 6.
        if (close == std::u16string_view::npos || close + 1 >= rest.size() || rest[close + 1] != u':')
            return false;
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const size_t colon = rest.find(u':');
        if (colon == std::u16string_view::npos)
            return false;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(u'/') != std::u16string_view::npos)
            return false;
    }
    int32_t value = 0;
    if (host.empty() || !ParseUrlPort(port, value))
        return false;
    // The target is written only after all checks have passed, so a failed parse leaves it
    // unchanged.
    target.host.assign(host);
    target.port = value;
    return true;
}

std::vector<std::u16string> CZnKadBootHostList::NoteOutcome(std::u16string_view host, int32_t port,
                                                            ZnKadBootHostOutcome outcome)
{
    std::vector<std::u16string> changed;
    for (ZnKadBootHostEntry& entry : m_entries) {
        ZnKadBootHostTarget target;
        // Testing the outcome first drops unchanged entries, which is why a repeated result
        // returns no URL.
        if (entry.outcome == outcome || !ParseBootHostUrl(entry.url, target) || target.host != host ||
            target.port != port)
            continue;
        entry.outcome = outcome;
        changed.push_back(entry.url);
    }
    return changed;
}

std::string CZnKadBootHostList::DescribeOutcome(std::u16string_view url, ZnKadBootHostOutcome outcome)
{
    const char* what = "not tried yet";
    switch (outcome) {
    case ZnKadBootHostOutcome::Untried: break;
    case ZnKadBootHostOutcome::Unresolved: what = "does not resolve"; break;
    case ZnKadBootHostOutcome::Unanswered: what = "did not answer"; break;
    case ZnKadBootHostOutcome::TooYoung: what = "answered but runs for less than 5 minutes: it is taken once it does"; break;
    case ZnKadBootHostOutcome::Answered: what = "answered"; break;
    }
    return "Kad: boot host " + platform::Utf16ToUtf8(url) + " " + what;
}

std::vector<std::u16string> CZnKadBootHostList::DescribeEntries() const
{
    std::vector<std::u16string> lines;
    for (const ZnKadBootHostEntry& entry : m_entries)
        lines.push_back(platform::Utf8ToUtf16(DescribeOutcome(entry.url, entry.outcome)));
    return lines;
}

std::u16string_view DefaultBootHostsText() { return kBuiltInBootHosts; }

std::u16string GetBuiltInBootHosts(const ZnSettingsStore& settings)
{
    std::u16string text;
    settings.ReadString(text, ZnSettingsStore::kHiveCurrentUser, u"Settings\\Kad", u"BootHosts", kBuiltInBootHosts);
    return text;
}
