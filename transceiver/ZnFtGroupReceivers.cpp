#include "transceiver/ZnFtGroupReceivers.h"

#include <algorithm>

#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBlockMap.h"
#include "transceiver/ZnFtGroupPayload.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

bool IsRunning(const CZnFtBaseStreamPacketGroup* group)
{
    return group && IsRunningGroupState(group->GetState());
}

// Whether an acceptance of a request for the file's group h is taken: h is
// neither complete nor coming from another peer that accepted first. A group
// asked of two peers (the first was slow) and refused by one, at its upload
// quota because the other served it, is DENIED by that refusal; the other's
// acceptance, arriving after it, still brings the group.
bool IsStillWanted(const CZnFtBaseStreamPacketGroup* h)
{
    const int32_t state = h->GetState();
    return state == PACKET_GROUP_STATE_REQUESTED || state == PACKET_GROUP_STATE_DENIED
        || state == PACKET_GROUP_STATE_CANCELLED;
}

// The peer's mirror b and the file's own group g of one sequence.
struct GroupPair {
    CZnFtStreamCache_In* peerCache = nullptr;
    CZnFtBaseStreamPacketGroup* b = nullptr;
    CZnFtStreamCache_In* fileCache = nullptr;
    CZnFtBaseStreamPacketGroup* g = nullptr;
};

// A copy the receiver refused (it no longer wanted the group, or could not read
// it) did not enter the swarm: it no longer counts against the group's upload
// quota. Counted, a group near the live edge (quota 1) was never offered again
// after its one refused copy, and a peer with no other source lacked it for good.
void GiveUploadBack(CZnFtStreamCacheGroup_LiveStream_In* fileCaches, int32_t aliasId, int32_t sequence)
{
    CZnFtBaseStreamCache* cache = fileCaches ? fileCaches->FindCacheByAliasId(aliasId) : nullptr;
    CZnFtBaseStreamPacketGroupGroup* groups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(cache);
    auto* media = groups ? DynamicDownCast<CZnFtStreamPacketGroup_Media>(groups->FindGroup(sequence)) : nullptr;
    if (media && media->uploadCount > 0)
        --media->uploadCount;
}

} // namespace

int32_t TakeStreamBlockResponse(CZnFtStreamCacheGroup_LiveStream_In* fileCaches, CZnFtServent_Peer& peer,
                                int32_t peerAliasId, int32_t sequence, int32_t code, int64_t now)
{
    if (code != 0) {
        ++peer.stats.refusalsReceived;
        peer.lastRefusalTime = now;
    }
    auto* inputs = FirstChildOf<CZnFtStreamCacheGroup_In>(peer, false);
    auto* peerCache = inputs ? DynamicDownCast<CZnFtStreamCache_In>(inputs->FindCacheByAliasId(peerAliasId)) : nullptr;
    CZnFtBaseStreamPacketGroupGroup* peerGroups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(peerCache);
    CZnFtBaseStreamPacketGroup* b = peerGroups ? peerGroups->FindGroup(sequence) : nullptr;
    auto* fileCache = fileCaches && peerCache
        ? DynamicDownCast<CZnFtStreamCache_In>(FindChildByHashId(fileCaches, peerCache->hashId))
        : nullptr;
    CZnFtBaseStreamPacketGroupGroup* fileGroups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(fileCache);
    CZnFtBaseStreamPacketGroup* h = fileGroups ? fileGroups->FindGroup(sequence) : nullptr;
    if (!b || !h)
        return 0;
    if (b->GetState() != PACKET_GROUP_STATE_REQUESTED)
        return 1;
    if (code != 0) {
        b->SetState(PACKET_GROUP_STATE_DENIED);
        if (h->GetState() == PACKET_GROUP_STATE_REQUESTED)
            h->SetState(PACKET_GROUP_STATE_DENIED);
    } else if (IsStillWanted(h)) {
        b->SetState(PACKET_GROUP_STATE_ACCEPTED);
        h->SetState(PACKET_GROUP_STATE_ACCEPTED);
    } else {
        b->SetState(PACKET_GROUP_STATE_DENIED);
    }
    return 1;
}

int32_t TakeStreamBlockData(CZnFtStreamCacheGroup_LiveStream_In* fileCaches, CZnFtServent_Peer& peer,
                            int32_t peerAliasId, int32_t sequence, int32_t age, const ZnByteBuffer& packets,
                            int64_t now)
{
    GroupPair pair;
    auto* inputs = FirstChildOf<CZnFtStreamCacheGroup_In>(peer, false);
    pair.peerCache = inputs ? DynamicDownCast<CZnFtStreamCache_In>(inputs->FindCacheByAliasId(peerAliasId)) : nullptr;
    if (!pair.peerCache)
        return GROUP_ACK_UNKNOWN_CACHE;
    CZnFtBaseStreamPacketGroupGroup* peerGroups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(pair.peerCache);
    pair.b = peerGroups ? peerGroups->FindGroup(sequence) : nullptr;
    if (!pair.b)
        return GROUP_ACK_NO_GROUP;
    if (!fileCaches)
        return GROUP_ACK_NOT_LIVE;
    pair.fileCache = DynamicDownCast<CZnFtStreamCache_In>(FindChildByHashId(fileCaches, pair.peerCache->hashId));
    CZnFtBaseStreamPacketGroupGroup* fileGroups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(pair.fileCache);
    if (!fileGroups)
        return GROUP_ACK_UNKNOWN_CACHE;
    pair.g = fileGroups->FindGroup(sequence);
    if (!pair.g)
        return GROUP_ACK_NO_GROUP;

    if (pair.g->GetState() == PACKET_GROUP_STATE_COMPLETED)
        return GROUP_ACK_ALREADY_COMPLETE;
    if (!IsRunning(pair.b)) {
        if (IsRunning(pair.g))
            pair.g->SetState(PACKET_GROUP_STATE_CANCELLED);
        return GROUP_ACK_UNEXPECTED;
    }
    if (!ExtractStreamPacketGroup_Asf(*pair.g, packets)) {
        if (IsRunning(pair.g))
            pair.g->SetState(PACKET_GROUP_STATE_CANCELLED);
        pair.b->SetState(PACKET_GROUP_STATE_CANCELLED);
        return GROUP_ACK_UNREADABLE;
    }
    pair.fileCache->lastReceivedTime = now;
    ++peer.stats.blocksReceived;
    peer.lastBlockDataTime = now;
    pair.g->SetAge(std::clamp(age, 0, kMaxClaimedCacheAge));
    if (auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(pair.g))
        media->origin = PACKET_GROUP_ORIGIN_SHARE_STREAM;
    pair.b->SetState(PACKET_GROUP_STATE_COMPLETED);
    pair.g->SetState(PACKET_GROUP_STATE_COMPLETED);
    return GROUP_ACK_OK;
}

int32_t TakeStreamBlockAck(CZnFtStreamCacheGroup_LiveStream_In* fileCaches, CZnFtServent_Peer& peer, int32_t aliasId,
                           int32_t sequence, int32_t code)
{
    if (code != 0)
        ++peer.stats.sendsFailed;
    else
        ++peer.stats.acksReceived;
    auto* outputs = FirstChildOf<CZnFtStreamCacheGroup_Out>(peer, false);
    CZnFtBaseStreamCache* cache = outputs ? outputs->FindCacheByAliasId(aliasId) : nullptr;
    CZnFtBaseStreamPacketGroupGroup* groups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(cache);
    CZnFtBaseStreamPacketGroup* group = groups ? groups->FindGroup(sequence) : nullptr;
    if (!group)
        return 0;
    if (code != 0 && group->GetState() == PACKET_GROUP_STATE_TRANSFERRING)
        GiveUploadBack(fileCaches, aliasId, sequence);
    groups->DeleteChild(group);
    return 1;
}
