#include "transceiver/ZnFtStartOnDemand.h"

#include <algorithm>

ZnFtOnDemandDecision DecideOnDemandShare(const ZnFtOnDemandView& view) {
    constexpr ZnFtOnDemandDecision kStop{};
    if (!view.hideSource || *view.hideSource == 2 || view.hasMediaServer)
        return kStop;
    const bool fewDetails = view.detailResults < 2;
    const bool young = !view.runningOneMinute;
    // A young watcher first hears from a peer: a count of announcements taken
    // before any peer relayed them is 0 whatever the swarm holds, and a whole
    // audience arriving within seconds would then connect to the source.
    if (young && view.awaitingPeers)
        return kStop;
    if (!view.freshAudience && fewDetails && young)
        return kStop;
    const int32_t s = view.announcements;
    if (!view.hasSourceLocation || s >= kOnDemandSourceTarget)
        return kStop;
    const uint32_t a = std::max({view.freshAudience.value_or(0), view.previousRoundSources, view.currentRoundSources,
                                 view.swarmContacts});
    if (a == 0 && fewDetails && young)
        return kStop;
    if (s == 0 && a >= uint32_t(kOnDemandSourceTarget) && view.shareStarts < 2 && young)
        return kStop;
    bool gated = false;
    if (view.streamAlive || s > 0)
        gated = s >= 10 || young;
    else if (!view.freshAudience)
        gated = fewDetails && young;
    else
        gated = young;
    const bool draw = gated && a > uint32_t(kOnDemandSourceTarget);
    return {draw ? ZnFtOnDemandStep::Draw : ZnFtOnDemandStep::Connect, a};
}

bool PassesOnDemandDraw(uint32_t r, int32_t announcements, uint32_t audience) {
    if (announcements >= kOnDemandSourceTarget)
        return false;
    if (audience == 0)
        return true;
    const auto share = static_cast<uint32_t>(kOnDemandSourceTarget - std::max(announcements, 0));
    return uint64_t{r} <= uint64_t{share} * (uint32_t{4294967295u} / audience);
}
