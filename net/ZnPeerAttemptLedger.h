#pragma once
// What this node may still try of the addresses that contact records name: every
// connection attempt of a channel's active peers, and every one of Kad's own
// connections to a contact, goes through a ledger of its user first. The addresses
// come from records that peers (or Kad) hand over, so they may name any host at
// all; a node that tried them all as often as its servents or its lookups like
// would knock on a third party's ports for whoever wrote the records. So:
//
// - an address (host, port, transport) whose last attempt was admitted by a bind
//   answer (for Kad: whose connect was answered) is a peer and is tried freely;
// - an address that refused its last bind is a live node, but no free target: it
//   waits 10 s, twice as long each time in a row, up to 5 min;
// - any other address waits after each unanswered attempt, twice as long each
//   time in a row (30 s, 1 min, 2 min ... 30 min);
// - attempts to addresses of one host that have never answered share the host's
//   budget: 4 at once, one more every 20 s, whatever their ports and transports;
// - addresses named by a party that speaks for them (Kad's record of the address
//   it saw, or the host itself in the record it sent from there) have a second
//   budget of the same size, and a table of their own beside the ports others
//   name, so that those ports can neither use up the host's allowance nor crowd
//   out the address it is really at, nor one that answered;
// - each peer that named ports only others named (their namer: the peer whose
//   connection handed the record over, or the host Kad saw for its records) has
//   a share of a quarter of that table, 16 of its 64: a new port of a namer at
//   its share makes room only among that namer's own ports that no longer wait,
//   so that one peer naming port after port of a host cannot hold off a port
//   another peer names there. Its attempts to them draw on a share of the
//   host's budget as well: as many at once, one more every 80 s, a quarter of
//   the host's, so that they leave most of it to ports others name. The host
//   budget allows at most 4 + 80 s / 20 s = 8 attempts in any 80 s, so at most
//   8 namers' shares of a host have not refilled at once; a share that has is
//   the same as none and is forgotten. The namer is keyed like a sender of candidates:
//   an IPv4-mapped address is its IPv4 address, and an IPv6 address counts by
//   its /64, as one party easily holds all of one. Ports the node itself found
//   (its own sources, peers the user named) have no namer and no share;
// - attempts to addresses that have never answered, all hosts together, share
//   a node-wide budget: 512 at once, one more every 250 ms. A watcher holds at
//   most 60 active peers, each of which waits up to its connect time-out of 15 s
//   on an address that never answers: 240 such attempts a minute at the most,
//   and 512 at once reach every member of a swarm of hundreds, so honest joins
//   never meet it while records naming host after host cannot make this node a
//   scanner beyond it. Kad keeps a ledger of its own, of the same sizes, for
//   its connections to contacts.
//
// The records' contact ids play no part: an address that comes back under
// another id keeps its back-off. An IPv4-mapped IPv6 address is its IPv4
// address. The tables are bounded; a host, or an address, that still waits or
// whose budget is not full again is never forgotten to make room (that would
// free it at once): a new one is then not tried. The host table is sized so
// that the node-wide budget cannot fill it with hosts that wait: a host waits
// at most the longest wait (30 min) after its attempt's end (a connect time-out
// of 15 s at the most), and in that time the budget allows 512 + 30.25 min /
// 250 ms = 7,772 attempts to addresses that never answered; the rest of the
// 16,384 entries is left for hosts that answered once, which cost no budget.
// The addresses of all hosts together are bounded as well. Full, the tables
// take about 3 MB for the hosts and 7 MB for the addresses. Times are
// milliseconds on the monotonic clock.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/ZnCreditBucket.h"

class CZnVariant;

// One address an active peer connects to.
struct ZnPeerAttemptTarget {
    std::string host; // family byte and address bytes
    uint16_t port = 0;
    bool udp = false;
};

// How an attempt ended.
enum class ZnPeerAttemptEnd {
    Silent,   // no bind answer came
    Refused,  // the peer answered the bind and refused it
    Admitted, // the peer took the bind
};

class CZnPeerAttemptLedger {
public:
    static constexpr int32_t kHostBurst = 4;
    static constexpr int64_t kHostRefillMs = 20000;
    static constexpr int64_t kFirstWaitMs = 30000;
    static constexpr int64_t kLongestWaitMs = 30 * 60 * 1000;
    static constexpr int64_t kFirstRefusedWaitMs = 10000;
    static constexpr int64_t kLongestRefusedWaitMs = 5 * 60 * 1000;
    static constexpr int32_t kNodeBurst = 512;
    static constexpr int64_t kNodeRefillMs = 250;
    static constexpr size_t kMaxHosts = 16384;
    // Addresses of all hosts together: more than ever wait at once (see above).
    static constexpr size_t kMaxAddresses = 65536;
    // How many of the quietest hosts that hold nothing a full table forgets at once.
    static constexpr size_t kHostsFreedAtOnce = kMaxHosts / 16;
    // Per host: ports only others named, and ports the host or Kad named or
    // that answered.
    static constexpr size_t kMaxAddressesPerHost = 64;
    static constexpr size_t kMaxKnownAddressesPerHost = 64;
    // Per host and namer: ports only others named, and its share of their budget.
    static constexpr size_t kMaxAddressesPerNamer = kMaxAddressesPerHost / 4;
    static constexpr int64_t kNamerRefillMs = 4 * kHostRefillMs;
    static constexpr size_t kMaxVouched = 4096;

    // The target of a numeric IPv4 (host-order UINT32) or IPv6 (UINT128) address;
    // false for any other value or a port of 0. An IPv4-mapped IPv6 address gives
    // the target of its IPv4 address.
    static bool MakeTarget(const CZnVariant& address, int32_t port, bool udp, ZnPeerAttemptTarget& target);
    // How many hosts the targets name.
    static size_t CountHosts(const std::vector<ZnPeerAttemptTarget>& targets);

    // Whether an attempt to `target` may start at `nowMs`; one that may is booked.
    // `namer` is the host key (family byte and address bytes) of the peer that
    // named the target, empty when none did.
    bool TryBegin(const ZnPeerAttemptTarget& target, int64_t nowMs, const std::string& namer = {});
    // Marks `target` as named by Kad's index or by its own host: its attempts draw
    // on the host's budget for such addresses. Creates no host and forgets no
    // back-off: the marks are kept apart, the oldest forgotten first.
    void Vouch(const ZnPeerAttemptTarget& target, int64_t nowMs);
    // How an attempt ended (`namer` as for TryBegin).
    void NoteEnd(const ZnPeerAttemptTarget& target, ZnPeerAttemptEnd end, int64_t nowMs,
                 const std::string& namer = {});

    size_t GetHostCount() const { return m_hosts.size(); }
    size_t GetAddressCount() const { return m_addressCount; }

private:
    struct Address {
        bool admitted = false;     // its last attempt was admitted
        bool everAnswered = false; // some attempt got a bind answer
        bool vouched = false;      // named by Kad or by its own host
        int32_t silent = 0;        // attempts in a row without an answer
        int32_t refused = 0;       // binds in a row refused
        int64_t retryAtMs = 0;
        int64_t lastUseMs = 0;
        std::string namer;         // HostShareKey of who named it first; empty for none
        // Ports others named, without an answer: they share the host's smaller table.
        bool IsStrangers() const { return !vouched && !everAnswered; }
    };
    struct Host {
        ZnCreditBucket budget;        // addresses only other peers named
        ZnCreditBucket vouchedBudget; // addresses Kad or the host itself named
        std::map<uint32_t, Address> addresses; // by port, UDP ones above 0xFFFF
        // Each namer's share of `budget`, by HostShareKey (net/ZnMappedIpv4.h); only shares not yet refilled.
        std::map<std::string, ZnCreditBucket> namerBudgets;
        int64_t lastUseMs = 0;
    };

    static std::string VouchKey(const ZnPeerAttemptTarget& target);
    bool IsVouched(const ZnPeerAttemptTarget& target) const;
    // Whether forgetting the host would free anything: an address waits, or a
    // budget has not refilled.
    static bool IsHolding(const Host& host, int64_t nowMs);
    // Forgets the quietest hosts that hold nothing, up to kHostsFreedAtOnce;
    // false when every host holds.
    bool MakeRoomForHosts(int64_t nowMs);
    // Room for a new address when the addresses of all hosts are at their bound:
    // forgets idle hosts, then the addresses of the others that neither wait nor
    // took a bind; false when none may go.
    bool MakeRoomForAddresses(int64_t nowMs);
    // The host's entry; null when the table is full of hosts that hold.
    Host* FindHost(const std::string& key, int64_t nowMs);
    // The host's entry of the address, made for `namer` (a HostShareKey) when new;
    // null when there is no room for it.
    Address* FindAddress(Host& host, uint32_t key, bool vouched, const std::string& namer, int64_t nowMs);
    // The entry of `target` and its host, made when there is room for them
    // (`namerKey` as for FindAddress); null when there is none.
    Address* FindEntry(const ZnPeerAttemptTarget& target, const std::string& namerKey, int64_t nowMs,
                       Host*& host);
    // Room for a new entry: forgets the quietest entry that may make room for
    // it, when there must be room; false when none may.
    static bool MakeRoom(Host& host, bool vouched, const std::string& namer, int64_t nowMs);
    // The namer's share of the host's budget, made when new (forgetting the
    // shares that have refilled); null for no namer.
    static ZnCreditBucket* FindNamerBudget(Host& host, const std::string& namer, int64_t nowMs);

    std::unordered_map<std::string, Host> m_hosts;
    std::unordered_map<std::string, int64_t> m_vouched; // VouchKey -> when
    ZnCreditBucket m_nodeBudget; // attempts to addresses that never answered
    size_t m_addressCount = 0;     // entries of all hosts' address tables
};
