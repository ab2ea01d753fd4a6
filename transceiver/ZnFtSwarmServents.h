#pragma once
// Walks over the servents of a file that take part in the swarm (transceiver
// internal).
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"

// Calls fn(servent) for each servent of the file's peer group and, when asked,
// of its media-server group.
template <class Fn>
void ForEachSwarmServent(const CZnFtBaseFile& file, bool withMediaServers, Fn&& fn)
{
    const auto* groups = static_cast<const CZnFtBaseServentGroupGroup*>(
        file.FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), true));
    if (!groups)
        return;
    for (CZnObject* g = groups->GetFirstChild(); g; g = groups->GetNextChild(g)) {
        const bool peers = DynamicDownCast<CZnFtServentGroup_Peer>(g) != nullptr;
        const bool media = withMediaServers && DynamicDownCast<CZnFtServentGroup_MediaServer>(g) != nullptr;
        if (!peers && !media)
            continue;
        auto* group = static_cast<CZnContainerObject*>(g);
        for (CZnObject* s = group->GetFirstChild(); s;) {
            CZnObject* next = group->GetNextChild(s);
            if (auto* servent = DynamicDownCast<CZnFtBaseServent>(s))
                fn(*servent);
            s = next;
        }
    }
}

// Whether the file has a non-empty peer group.
inline bool HasPeerServents(const CZnFtBaseFile& file)
{
    const auto* groups = static_cast<const CZnFtBaseServentGroupGroup*>(
        file.FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), true));
    const auto* peers = groups ? static_cast<const CZnFtServentGroup_Peer*>(
                                     groups->FindFirstChild(CZnFtServentGroup_Peer::GetThisClass(), true))
                               : nullptr;
    return peers && !peers->IsEmpty();
}
