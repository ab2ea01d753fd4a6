// The checks of the live-stream tick that keep the swarm's model: the ageing of
// stream caches and of swarm messages, the window of the active cache, and the
// time-outs of this node's packet-group requests.
#include "transceiver/ZnFileTransceiverThread.h"

#include <vector>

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

// Interval for the message ageing, which itself works with the elapsed time TakePeriodicPass fills
// in, so a late pass is not counted as a plain 5 seconds.
constexpr int64_t kMessageIterationSeconds = 5;

// The caches of the active stream that media servers and peers in state 8 with
// a streaming connection offer, in the order of the file's servents.
std::vector<ZnFtWindowOffer> CollectWindowOffers(const CZnFtBaseFile& file, const CZnFtStreamCache_In& active)
{
    // Each offer points at a servent's own cache instead of copying it, so the list is good only
    // while those caches stay in place. The caller hands it straight to the estimate and does not
    // keep it.
    std::vector<ZnFtWindowOffer> offers;
    ForEachSwarmServent(file, true, [&](CZnFtBaseServent& servent) {
        // Both conditions count: a servent in the right state whose streaming connection is gone
        // offers nothing.
        if (servent.state != SERVENT_STATE_TRANSMIT_PROCESSING || !HasStreamingConnection(servent))
            return;
        const bool media = DynamicDownCast<CZnFtServent_MediaServer>(&servent) != nullptr;
        if (!media && !DynamicDownCast<CZnFtServent_Peer>(&servent))
            return;
        // The match is by the active cache's hash id, so a servent that carries only other streams
        // adds no offer.
        const auto* caches = FirstChildOf<CZnFtStreamCacheGroup_In>(&servent, false);
        if (const auto* cache = caches ? DynamicDownCast<CZnFtStreamCache_In>(FindChildByHashId(caches, active.hashId)) : nullptr)
            offers.push_back({cache, media});
    });
    return offers;
}

} // namespace

// Returns 0 when there was nothing to adjust: no file, the clock gate closed, or no active cache
// with a stream header. Returns 1 when no window could be estimated, otherwise whatever
// AdjustActiveCacheWindow reports.
int32_t CZnFileTransceiverThread::RunLiveStream_CheckAdjustCache(CZnFtFile_LiveStream* file)
{
    if (!file || !PassAdjustClockGate(file->adjustCacheClock, platform::GetTickCount()))
        return 0;
    CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(file);
    CZnFtStreamCache_In* active = FindActiveInputCache(file);
    if (!caches || !active || !active->GetStreamHeader())
        return 0;
    // Runs ahead of the estimate, so the inactive caches are filtered even on a tick where no
    // servent offers a window.
    for (CZnObject* child = caches->GetFirstChild(); child; child = caches->GetNextChild(child))
        if (auto* other = DynamicDownCast<CZnFtStreamCache_In>(child); other && other != active)
            FilterInactiveCache(*other);
    ZnFtWindowEstimate estimate;
    if (!EstimateActiveWindow(*active, CollectWindowOffers(*file, *active), estimate))
        return 1;
    return AdjustActiveCacheWindow(*active, estimate, platform::Time64(), caches->changeTime);
}

// The result 1 says that the servents were gone through, not that a request was cancelled. Without
// a peer group there is nobody to have asked, and the result is 0.
int32_t CZnFileTransceiverThread::RunLiveStream_CheckCancelStreamPacketGroupRequest(CZnFtFile_LiveStream* file)
{
    const auto* groups = file ? FirstChildOf<CZnFtBaseServentGroupGroup>(file) : nullptr;
    if (!groups || !FirstChildOf<CZnFtServentGroup_Peer>(groups))
        return 0;
    CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(file);
    // Two clocks are read once for the whole pass, so that all peers are judged at the same
    // moment: the tick count goes to the request time-outs, the wall time to the age of a partly
    // received message.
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

// Has no interval and no slow-pass condition of its own, so the caches age at each call.
int32_t CZnFileTransceiverThread::RunLiveStream_CheckTime(CZnFtFile_LiveStream* file)
{
    if (!file)
        return 0;
    if (auto* caches = FirstChildOf<CZnFtStreamCacheGroup_LiveStream_In>(file))
        AgeStreamCaches(*caches);
    // The servents' caches are the ones CollectWindowOffers compares with the active cache, so
    // they are aged in the same pass as the file's.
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
    // A pass that is not due yet still returns 1; 0 is kept for a missing file or a tick that is
    // not a slow pass.
    if (!TakePeriodicPass(file->messageIteration, kMessageIterationSeconds, elapsed))
        return 1;
    if (auto* messages = FirstChildOf<CZnFtBaseMessageGroup>(file))
        AgeSwarmMessages(*messages, elapsed);
    // The file's messages and the servents' messages share one clock, messageIteration, and so age
    // by the same elapsed time.
    ForEachSwarmServent(*file, false, [elapsed](CZnFtBaseServent& servent) {
        if (auto* messages = FirstChildOf<CZnFtBaseMessageGroup>(&servent))
            AgeSwarmMessages(*messages, elapsed);
    });
    return 1;
}
