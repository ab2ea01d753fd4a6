#pragma once
// The hosts a node may ask to join the network: "udp://host:port" texts, each with the
// time it was last tried. Stored in the node file; the built-in entries come from the
// settings. Used by the Kad thread only; no locks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ZnSettingsStore;

// How the last attempt on a boot host ended.
// TooYoung: it answered, but runs for less than the routing table's minimum time to
// live, so its record is not taken yet (two fresh nodes wait five minutes for each other).
enum class ZnKadBootHostOutcome : int32_t { Untried, Unresolved, Unanswered, TooYoung, Answered };

struct ZnKadBootHostEntry {
    std::u16string url;
    int64_t lastAttemptTime = 0; // seconds since 1970; 0 = never tried
    ZnKadBootHostOutcome outcome = ZnKadBootHostOutcome::Untried;
};

// A host and port to start a bootstrap connection to.
struct ZnKadBootHostTarget {
    std::u16string host;
    int32_t port = 0;
};

class CZnKadBootHostList {
public:
    // Entries beyond this are not kept: the list comes from a file and from the settings.
    static constexpr int32_t kMaxEntries = 256;
    static constexpr int32_t kMaxUrlLength = 1024;
    static constexpr int64_t kRetrySeconds = 120;
    static constexpr int32_t kDefaultPort = 34567;

    // 1 when added; 0 when the same text (case-sensitive) is already listed, the text is
    // empty or too long, or the list is full.
    int32_t AddBootHostAddress(std::u16string_view url);
    // Adds each ";"-separated piece of the text (empty pieces skipped); returns how many.
    int32_t AddBootHostAddresses(std::u16string_view urls);
    // Drops each ";"-separated piece of `urls` that `keep` does not name as well; returns
    // how many entries went.
    int32_t RemoveBootHostAddressesNotIn(std::u16string_view urls, std::u16string_view keep);
    void RemoveAll();

    int32_t GetCount() const { return static_cast<int32_t>(m_entries.size()); }
    const std::vector<ZnKadBootHostEntry>& GetEntries() const { return m_entries; }
    int32_t GetCursor() const { return m_cursor; }

    // Moves the cursor one place on, then visits at most every entry once from there while
    // fewer than `maximum` connections are in flight (`inFlight` counts them and grows by
    // each target returned). An entry is due when never tried or tried `kRetrySeconds` or
    // more before `now`; a due entry that parses gets `now` as its last attempt and is
    // returned. Entries that do not parse are skipped and keep their time.
    std::vector<ZnKadBootHostTarget> TakeDueHosts(int64_t now, int32_t& inFlight, int32_t maximum);

    // Records how an attempt on host:port ended, in every entry that names them. The
    // URLs of the entries whose outcome changed.
    std::vector<std::u16string> NoteOutcome(std::u16string_view host, int32_t port, ZnKadBootHostOutcome outcome);
    // "Kad: boot host <url> does not resolve" / "did not answer" / "answered" / "not tried
    // yet" / "answered but runs for less than 5 minutes: it is taken once it does".
    static std::string DescribeOutcome(std::u16string_view url, ZnKadBootHostOutcome outcome);
    // One line per entry, for the dump.
    std::vector<std::u16string> DescribeEntries() const;

    // "udp://host:port" exactly: scheme "udp" (case-sensitive), a host that is not empty,
    // a port from 1 to 65535 with nothing after it. An IPv6 host is written in brackets.
    static bool ParseBootHostUrl(std::u16string_view url, ZnKadBootHostTarget& target);

private:
    std::vector<ZnKadBootHostEntry> m_entries;
    int32_t m_cursor = -1;
};

// The built-in boot hosts: the text under "Settings\Kad", "BootHosts" (";"-separated
// URLs), or the program's own six hosts when the key is missing.
std::u16string GetBuiltInBootHosts(const ZnSettingsStore& settings);
// The six built-in host URLs joined by ";".
std::u16string_view DefaultBootHostsText();
