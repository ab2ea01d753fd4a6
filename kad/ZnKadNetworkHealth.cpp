/*
 * Rates the network from a contact count, decides what a bootstrap pass starts, and measures the
 * node's uptime, all from values passed in, the current time included. The rating and planning
 * functions keep no state. The uptime clock holds the time of its last update, while its caller
 * keeps the start of the uptime.
 */
#include "kad/ZnKadNetworkHealth.h"

int32_t KadHealthLevel(int64_t contactCount)
{
    if (contactCount <= 0)
        return 1;
    int32_t bits = 0;
    // Counts significant bits: 3 contacts take two bits and give level 3, 4 take three and give
    // level 4, and from 512 on the level stays at 11.
    for (uint64_t n = static_cast<uint64_t>(contactCount); n != 0; n >>= 1)
        ++bits;
    const int32_t level = bits + 1;
    return level > 11 ? 11 : level;
}

std::string DescribeKadHealthChange(int32_t levelBefore, int32_t levelNow, int64_t contactCount)
{
    const bool healthy = IsKadHealthLevelHealthy(levelNow);
    if (IsKadHealthLevelHealthy(levelBefore) == healthy)
        return {};
    const std::string contacts = std::to_string(contactCount) + (contactCount == 1 ? " contact" : " contacts");
    return healthy ? "Kad: the network is healthy: " + contacts + " in the routing table"
                   : "Kad: the network is no longer healthy: " + contacts +
                         " in the routing table (a healthy network takes 4)";
}

namespace {

// True when `since` is 0 or lies at least `seconds` before `now`.
bool AtLeastAgo(int64_t now, int64_t since, int64_t seconds) { return since == 0 || now - since >= seconds; }

} // namespace

ZnKadBootstrapPlan PlanKadBootstrap(const ZnKadBootstrapInputs& in)
{
    using R = ZnKadBootstrapRules;
    ZnKadBootstrapPlan plan;
    if (!in.localNetworkAvailable)
        return plan;
    // A last success of 0 counts as long ago: with 200 contacts, 40 seconds of uptime and no
    // connect so far, the node still bootstraps.
    const bool bootstrap = in.contactCount <= R::kThinTable ||
                           (AtLeastAgo(in.now, in.upSinceTime, R::kMinUptime) &&
                            AtLeastAgo(in.now, in.lastConnectSuccess, R::kQuietConnectSeconds));
    if (bootstrap) {
        plan.tryCandidates = true;
        plan.tryHosts = in.candidateCount < R::kFewCandidates || AtLeastAgo(in.now, in.upSinceTime, R::kHostUptime);
    }
    // Decided apart from the choice above, so it can be set when tryCandidates is not.
    plan.extraCandidatePass = AtLeastAgo(in.now, in.lastBootAttempt, R::kExtraPassSeconds) &&
                              in.candidateCount > 0 && !in.hasLocalOuterAddress;
    return plan;
}

int32_t CZnKadUptimeClock::Update(int64_t now, int64_t& upSince, uint32_t& ttl)
{
    // The first update measures its gap from upSince: with upSince 1000, an update at 1100 gives a
    // TTL of 100, while one at 1700 exceeds the 600 allowed and restarts.
    if (!m_valid) {
        m_previous = upSince;
        m_valid = true;
    }
    const int64_t gap = now - m_previous;
    // On a restart ttl is left as it was, so the caller must check the result before using it.
    if (gap < 0 || gap > kMaxGap) {
        m_previous = now;
        upSince = now;
        return 0;
    }
    const int64_t uptime = now - upSince;
    // Up-since in the future (the clock was set back) announces no uptime rather than a day.
    ttl = uptime < 0 ? 0 : (uptime > kMaxTtl ? kMaxTtl : static_cast<uint32_t>(uptime));
    m_previous = now;
    return 1;
}
