#pragma once
// How many candidate peers one sender may hand this node for one channel: the
// records of its binds, refusals and source lists each take one from a budget
// kept per channel and sending host, 64 at once and one more every 5 s, and the
// hosts each record names take as many from a second budget, 256 at once and
// one more every 1.25 s. A record names the few hosts one node is at, so an
// honest peer that names each swarm member once per connection stays well
// within both; records that name one host after host spend the second budget
// four times as fast as they would spend the first. Records Kad's index hands
// over count against the host Kad saw their sender at, as if it had sent them.
// The records' contact ids play no part, so a fresh id per record buys nothing.
// A sender counts by its party's key (HostShareKey): all of one IPv6 /64 shares
// one pair of budgets, as one party easily holds all of its addresses.
// The table is bounded: the budgets used least recently make room for new ones.
// Times are milliseconds on the monotonic clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/Uint128.h"
#include "net/ZnCreditBucket.h"

class CZnFtCandidateIntake {
public:
    static constexpr int32_t kBurst = 64;
    static constexpr int64_t kRefillMs = 5000;
    static constexpr int32_t kHostBurst = 256;
    static constexpr int64_t kHostRefillMs = 1250;
    static constexpr size_t kMaxSenders = 4096;

    // Whether one more record of `sender` (a host key, family and address bytes,
    // counted by its HostShareKey) that names `hosts` hosts may become a
    // candidate of `channel` at `nowMs`; one that may is counted.
    bool TryTake(const UINT128& channel, const std::string& sender, size_t hosts, int64_t nowMs);

    size_t GetSenderCount() const { return m_budgets.size(); }

private:
    struct Budgets {
        ZnCreditBucket records;
        ZnCreditBucket hosts;
    };
    std::unordered_map<std::string, Budgets> m_budgets;
};
