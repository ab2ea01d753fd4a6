/*
 * Picks the servent a full group gives up, in two tries over one tally of servents per node:
 * duplicates of nodes that exchanged no groups first, then those of serving nodes. Only the second
 * try is rationed, by the eviction times kept between calls.
 */
#include "transceiver/ZnFtPeerEviction.h"

#include <algorithm>
#include <map>

namespace {

struct ContactShare {
    size_t servents = 0;
    bool serving = false;
};

// Of the nodes of the wanted standing holding two servents or more, the one
// holding the most: its newest servent of the wanted kind, one that carried no
// groups before one that did. Null when there is none.
const ZnFtEvictionCandidate* NewestDuplicate(const std::vector<ZnFtEvictionCandidate>& servents,
                                             const std::map<UINT128, ContactShare>& contacts, bool passiveOnly,
                                             bool servingNode) {
    const ZnFtEvictionCandidate* chosen = nullptr;
    // Starting at 1 means a node must hold two to win; the count covers its active servents even
    // when only passive ones may be chosen.
    size_t most = 1;
    for (auto it = servents.rbegin(); it != servents.rend(); ++it) {
        const ContactShare& share = contacts.at(it->contact);
        if (share.serving != servingNode || (passiveOnly && !it->passive))
            continue;
        // The walk runs newest first and needs a strictly larger count, so the newest servent
        // stands on a tie. The second case swaps it for an older one of the same node that carried
        // no groups.
        const bool better = share.servents > most ||
                            (chosen && chosen->contact == it->contact && chosen->serving && !it->serving);
        if (better) {
            chosen = &*it;
            most = share.servents;
        }
    }
    return chosen;
}

} // namespace

CZnFtServent_Peer* CZnFtPeerEviction::Choose(const std::vector<ZnFtEvictionCandidate>& servents,
                                            const UINT128& newcomer, bool passiveOnly, int64_t now) {
    std::map<UINT128, ContactShare> contacts;
    for (const ZnFtEvictionCandidate& candidate : servents) {
        ContactShare& share = contacts[candidate.contact];
        ++share.servents;
        share.serving = share.serving || candidate.serving;
    }
    if (contacts.count(newcomer))
        return nullptr;
    if (const ZnFtEvictionCandidate* idle = NewestDuplicate(servents, contacts, passiveOnly, false))
        return idle->servent;
    size_t ofServingNodes = 0;
    for (const auto& [id, share] : contacts)
        ofServingNodes += share.serving ? share.servents : 0;
    while (!m_servingEvictions.empty() && now - m_servingEvictions.front() >= kServingEvictionWindowSeconds)
        m_servingEvictions.pop_front();
    // Integer division: 35 such servents allow 3 evictions per window, while 9 give 0, which is
    // raised to 1.
    if (m_servingEvictions.size() >= std::max<size_t>(1, ofServingNodes * kServingEvictionPercent / 100))
        return nullptr;
    const ZnFtEvictionCandidate* chosen = NewestDuplicate(servents, contacts, passiveOnly, true);
    if (!chosen)
        return nullptr;
    // Booked only once a servent is found, so a fruitless search costs no share.
    m_servingEvictions.push_back(now);
    return chosen->servent;
}
