#pragma once
// What this node's active peers may still try: every connection attempt to a peer
// address goes through here first. The addresses come from contact records that
// peers (or Kad) hand over, so they may name any host at all; a node that tried
// them all as often as its servents like would knock on a third party's ports
// for whoever wrote the records. So:
//
// - an address (host, port, transport) that answered its last attempt with a
//   bind answer (admitted or refused) is a peer and is tried freely;
// - any other address waits after each unanswered attempt, twice as long each
//   time in a row (30 s, 1 min, 2 min ... 30 min);
// - attempts to addresses of one host that have not answered share the host's
//   budget: 4 at once, one more every 20 s, whatever their ports and transports;
// - addresses named by a party that speaks for them (Kad's index, or the host in
//   its own record) have a second budget of the same size, so that ports other
//   peers name for a host cannot use up its allowance and hold off the address
//   it is really at.
//
// The records' contact ids play no part: an address that comes back under
// another id keeps its back-off. The table is bounded: hosts and addresses
// that have been quiet longest make room for new ones.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "transceiver/ZnFtCreditBucket.h"

class CZnVariant;

// The transmit error code of an active peer none of whose attempts may start now:
// the contact was not tried, so its end says nothing of whether it is up.
inline constexpr int32_t kPeerAttemptHeldBack = 20031;

// One address an active peer connects to.
struct ZnFtPeerAttemptTarget {
    std::string host; // family byte and address bytes
    uint16_t port = 0;
    bool udp = false;
};

class CZnFtPeerAttemptLedger {
public:
    static constexpr int32_t kHostBurst = 4;
    static constexpr int64_t kHostRefillMs = 20000;
    static constexpr int64_t kFirstWaitMs = 30000;
    static constexpr int64_t kLongestWaitMs = 30 * 60 * 1000;
    static constexpr size_t kMaxHosts = 4096;
    static constexpr size_t kMaxAddressesPerHost = 64;

    // The target of a numeric IPv4 (host-order UINT32) or IPv6 (UINT128) address;
    // false for any other value or a port of 0.
    static bool MakeTarget(const CZnVariant& address, int32_t port, bool udp, ZnFtPeerAttemptTarget& target);

    // Whether an attempt to `target` may start at `nowMs`; one that may is booked.
    bool TryBegin(const ZnFtPeerAttemptTarget& target, int64_t nowMs);
    // Marks `target` as named by Kad's index or by its own host: its attempts draw
    // on the host's budget for such addresses.
    void Vouch(const ZnFtPeerAttemptTarget& target, int64_t nowMs);
    // How an attempt ended: the peer answered the bind (either way), or not.
    void NoteEnd(const ZnFtPeerAttemptTarget& target, bool answered, int64_t nowMs);

    size_t GetHostCount() const { return m_hosts.size(); }

private:
    struct Address {
        bool answered = false; // its last attempt was answered
        bool vouched = false;  // named by Kad or by its own host
        int32_t unanswered = 0; // attempts in a row that were not
        int64_t retryAtMs = 0;
        int64_t lastUseMs = 0;
    };
    struct Host {
        ZnFtCreditBucket budget;        // addresses only other peers named
        ZnFtCreditBucket vouchedBudget; // addresses Kad or the host itself named
        std::map<uint32_t, Address> addresses; // by port, UDP ones above 0xFFFF
        int64_t lastUseMs = 0;
    };

    Host* FindHost(const std::string& key, int64_t nowMs);
    // The host's entry of the address; null when the host's table is full of
    // addresses still waiting.
    static Address* FindAddress(Host& host, uint32_t key, int64_t nowMs);

    std::unordered_map<std::string, Host> m_hosts;
};
