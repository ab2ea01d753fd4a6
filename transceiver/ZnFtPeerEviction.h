#pragma once
// The choice a full peer group makes when a node it has no servent of asks for a
// place: which servent, if any, makes way. Only a second (or later) servent of
// another node is ever stopped, so every node keeps one. Servents of nodes that
// have exchanged no packet groups with this one go first, as they cost it
// nothing. A serving node's servents (it served this node groups, or was served
// by it, over any of them) make way for newcomers only within a share per
// minute: newcomers, honest or hostile, never take the places of the peers that
// carry the stream faster than that.
#include <cstdint>
#include <deque>
#include <vector>

#include "core/Uint128.h"

class CZnFtServent_Peer;

// One streaming servent of the group, in group order (the oldest first);
// `serving` when packet groups went over it either way.
struct ZnFtEvictionCandidate {
    CZnFtServent_Peer* servent = nullptr;
    UINT128 contact;
    bool passive = false;
    bool serving = false;
};

// The servents of serving nodes that a group may give up to newcomers within a
// minute: this percent of those it holds, one at least.
inline constexpr int32_t kServingEvictionPercent = 10;
inline constexpr int64_t kServingEvictionWindowSeconds = 60;

class CZnFtPeerEviction {
public:
    // The servent to stop for `newcomer` (a passive one only with `passiveOnly`),
    // or null: when the newcomer already streams here, when no node holds two,
    // or when only a serving node's servents could go and this minute's share of
    // them is spent. Such a servent chosen counts against the share from `now`
    // (seconds) on. Of one node, a servent that carried no groups goes first.
    CZnFtServent_Peer* Choose(const std::vector<ZnFtEvictionCandidate>& servents, const UINT128& newcomer,
                              bool passiveOnly, int64_t now);

private:
    // When servents of serving nodes were given up, within the last window.
    std::deque<int64_t> m_servingEvictions;
};
