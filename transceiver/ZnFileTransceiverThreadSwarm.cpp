// The checks of the live-stream tick that keep the swarm's model: the ageing of
// stream caches and of swarm messages, the window of the active cache, and the
// time-outs of this node's packet-group requests.
#include "transceiver/ZnFileTransceiverThread.h"

#include "platform/Clock.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtGroupScheduler.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtPeriodicPass.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtSwarmMessages.h"
#include "transceiver/ZnFtSwarmServents.h"
#include "transceiver/ZnFtSwarmUpkeep.h"

namespace {

constexpr int64_t kMessageIterationSeconds = 5;
constexpr int32_t kMediaServerFreshAge = 30;

bool IsOfferedGroup(const CZnFtBaseStreamPacketGroup* group)
{
    return group && (group->GetState() == PACKET_GROUP_STATE_READY || group->GetState() == PACKET_GROUP_STATE_COMPLETED);
}

bool OffersAnyGroup(const CZnFtStreamCache_In& cache)
{
    const auto* groups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(&cache);
    for (CZnObject* child = groups ? groups->GetFirstChild() : nullptr; child; child = groups->GetNextChild(child))
        if (IsOfferedGroup(DynamicDownCast<CZnFtBaseStreamPacketGroup>(child)))
            return true;
    return false;
}

// The window of the best neighbour's cache of the active stream that offers any
// group: a media server's with an age below 30 at once, else the youngest (the
// first of equals). A neighbour that offers none (all its groups at their quota,
// as the source's node after a loop has the stream before) tells nothing of
// where the stream's groups are, and would keep the file from ever starting it.
bool EstimateActiveWindow(const CZnFtBaseFile& file, const CZnFtStreamCache_In& active, ZnFtWindowEstimate& out)
{
    const CZnFtBaseStreamHeader* header = active.GetStreamHeader();
    if (!header)
        return false;
    const CZnFtStreamCache_In* best = nullptr;
    bool bestFromMedia = false;
    bool settled = false;
    ForEachSwarmServent(file, true, [&](CZnFtBaseServent& servent) {
        if (settled || servent.state != SERVENT_STATE_TRANSMIT_PROCESSING || !HasStreamingConnection(servent))
            return;
        const bool media = DynamicDownCast<CZnFtServent_MediaServer>(&servent) != nullptr;
        if (!media && !DynamicDownCast<CZnFtServent_Peer>(&servent))
            return;
        const auto* caches = FirstChildOf<CZnFtStreamCacheGroup_In>(&servent, false);
        const auto* cache = caches ? DynamicDownCast<CZnFtStreamCache_In>(FindChildByHashId(caches, active.hashId)) : nullptr;
        if (!cache || !cache->IsReady() || cache->age > CZnFtStreamCache_In::kStaleAge || !OffersAnyGroup(*cache))
            return;
        if (media && cache->age < kMediaServerFreshAge) {
            best = cache;
            bestFromMedia = true;
            settled = true;
        } else if (!best || cache->age < best->age) {
            best = cache;
            bestFromMedia = media;
        }
    });
    const auto* groups = best ? FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(best) : nullptr;
    if (!groups)
        return false;
    bool found = false;
    for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
        const auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        if (!IsOfferedGroup(group))
            continue;
        const auto sequence = static_cast<uint32_t>(group->GetSequence());
        if (!found || header->CompareSequence(sequence, static_cast<uint32_t>(out.lowest)) < 0)
            out.lowest = group->GetSequence();
        if (!found || header->CompareSequence(sequence, static_cast<uint32_t>(out.highest)) > 0)
            out.highest = group->GetSequence();
        found = true;
    }
    if (!found)
        return false;
    out.first = best->firstSequence;
    out.last = best->lastSequence;
    out.age = best->age + 1;
    out.fromMediaServer = bestFromMedia;
    return true;
}

} // namespace

int32_t CZnFileTransceiverThread::RunLiveStream_CheckAdjustCache(CZnFtFile_LiveStream* file)
{
    if (!file || !PassAdjustClockGate(file->adjustCacheClock, platform::GetTickCount()))
        return 0;
    CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(file);
    CZnFtStreamCache_In* active = FindActiveInputCache(file);
    if (!caches || !active || !active->GetStreamHeader())
        return 0;
    for (CZnObject* child = caches->GetFirstChild(); child; child = caches->GetNextChild(child))
        if (auto* other = DynamicDownCast<CZnFtStreamCache_In>(child); other && other != active)
            FilterInactiveCache(*other);
    ZnFtWindowEstimate estimate;
    if (!EstimateActiveWindow(*file, *active, estimate))
        return 1;
    return AdjustActiveCacheWindow(*active, estimate, platform::Time64(), caches->changeTime);
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckCancelStreamPacketGroupRequest(CZnFtFile_LiveStream* file)
{
    const auto* groups = file ? FirstChildOf<CZnFtBaseServentGroupGroup>(file) : nullptr;
    if (!groups || !FirstChildOf<CZnFtServentGroup_Peer>(groups))
        return 0;
    CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(file);
    const int64_t now = platform::Time64();
    const uint32_t tick = platform::GetTickCount();
    ForEachSwarmServent(*file, false, [&](CZnFtBaseServent& servent) {
        auto* peer = DynamicDownCast<CZnFtServent_Peer>(&servent);
        CZnFtConnection_ShareStream* connection = peer ? FindStreamingConnection(*peer) : nullptr;
        if (connection)
            CancelTimedOutRequests(*peer, caches, tick, PartialMessageAgeMs(*connection, now));
    });
    return 1;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckTime(CZnFtFile_LiveStream* file)
{
    if (!file)
        return 0;
    if (auto* caches = FirstChildOf<CZnFtStreamCacheGroup_LiveStream_In>(file))
        AgeStreamCaches(*caches);
    ForEachSwarmServent(*file, true, [](CZnFtBaseServent& servent) {
        if (auto* caches = FirstChildOf<CZnFtStreamCacheGroup_In>(&servent, false))
            AgeStreamCaches(*caches);
    });
    return 1;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckIterateMessage(CZnFtFile_LiveStream* file)
{
    if (!file || !file->slowPass)
        return 0;
    int64_t elapsed = 0;
    if (!TakePeriodicPass(file->messageIteration, kMessageIterationSeconds, elapsed))
        return 1;
    if (auto* messages = FirstChildOf<CZnFtBaseMessageGroup>(file))
        AgeSwarmMessages(*messages, elapsed);
    ForEachSwarmServent(*file, false, [elapsed](CZnFtBaseServent& servent) {
        if (auto* messages = FirstChildOf<CZnFtBaseMessageGroup>(&servent))
            AgeSwarmMessages(*messages, elapsed);
    });
    return 1;
}
