#pragma once
// How many candidate peers one peer may hand this node for one channel: the
// records of its binds, refusals and source lists each take one from a budget
// kept per channel and sending host, 64 at once and one more every 5 s. The
// records' contact ids play no part, so a fresh id per record buys nothing; an
// honest peer names each swarm member once per connection, well within it. The
// table is bounded: the budgets used least recently make room for new ones.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/Uint128.h"
#include "transceiver/ZnFtCreditBucket.h"

class CZnFtCandidateIntake {
public:
    static constexpr int32_t kBurst = 64;
    static constexpr int64_t kRefillMs = 5000;
    static constexpr size_t kMaxSenders = 4096;

    // Whether one more record of `sender` (a host key, family and address bytes)
    // may become a candidate of `channel` at `nowMs`; one that may is counted.
    bool TryTake(const UINT128& channel, const std::string& sender, int64_t nowMs);

    size_t GetSenderCount() const { return m_budgets.size(); }

private:
    std::unordered_map<std::string, ZnFtCreditBucket> m_budgets;
};
