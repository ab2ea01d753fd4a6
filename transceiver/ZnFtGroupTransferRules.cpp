/*
 * Turns rates, counters and clocks passed in by the caller into the decisions of group transfers,
 * keeping no state of its own. RequestRateBase supplies the rate that ComputeRequestCost expects,
 * and HasRoomForRequest weighs that cost against a group's place in the window. The other
 * functions stand alone and bound their results, so odd counters cannot push a quota or score out
 * of range.
 */
#include "transceiver/ZnFtGroupTransferRules.h"

#include <algorithm>
#include <limits>

#include "transceiver/ZnFtBaseStreamPacketGroup.h"

uint32_t RequestRateBase(uint32_t maxBitRate)
{
    if (maxBitRate == kTransferUnknownBitRate)
        return kTransferMinRateBase;
    return std::max(maxBitRate, kTransferMinRateBase);
}

uint64_t ComputeRequestCost(uint32_t rateBase, int32_t requestsSent, int32_t blocksReceived, uint32_t receiveRate)
{
    // A peer not asked yet starts at the worst ratio, which adds 900 * 5000 / 100 = 45000 ms.
    uint64_t ratio = 100;
    if (requestsSent > 0) {
        const uint64_t received = blocksReceived > 0 ? static_cast<uint64_t>(blocksReceived) : 0;
        ratio = std::clamp<uint64_t>(received * 1000 / static_cast<uint64_t>(requestsSent), 100, 1000);
    }
    const uint64_t rate = std::clamp(receiveRate, kTransferMinReceiveRate, kTransferMaxReceiveRate);
    // With rateBase 800000, 80 blocks for 100 requests and 125000 bytes per second: 800 + 200 *
    // 5000 / 800 = 2050 ms.
    return uint64_t{rateBase} * 1000 / (rate * 8) + (1000 - ratio) * 5000 / ratio;
}

bool HasRoomForRequest(int32_t index, int32_t windowSize, uint64_t cost)
{
    const int64_t adjusted = windowSize < kTransferShortWindow ? int64_t{index} + kTransferShortWindow - windowSize : index;
    // The sign test comes first because a negative value cast to unsigned would pass as enormous
    // room.
    return adjusted >= 0 && static_cast<uint64_t>(adjusted) * 1000 >= cost + kTransferRequestSlackMs;
}

int64_t RequestWaitSeconds(int32_t transferCapacity)
{
    if (transferCapacity < 500)
        return 8;
    if (transferCapacity < 1000)
        return 6;
    return transferCapacity < 2000 ? 4 : 0;
}

int32_t ComputeUploadQuota(int32_t behindEdge, int32_t transferCapacity)
{
    if (behindEdge >= kTransferFullQuotaBehindEdge)
        return kTransferMaxUploadQuota;
    const uint64_t u = behindEdge > 0 ? static_cast<uint64_t>(behindEdge) : 0;
    const uint64_t capacity = transferCapacity > 0 ? static_cast<uint64_t>(transferCapacity) : 0;
    // 15 behind at capacity 2000 gives (75000 + 30000 + 500) / 30000 = 3. Here u is below 30, so
    // the unsigned subtraction cannot wrap.
    const uint64_t quota = (u * 5000 + (kTransferFullQuotaBehindEdge - u) * capacity + 500) / 30000;
    return static_cast<int32_t>(std::clamp<uint64_t>(quota, 1, kTransferMaxUploadQuota));
}

bool IsFedByMediaServer(int64_t lastSourceInsertTime, int64_t now)
{
    return lastSourceInsertTime != 0 && now - lastSourceInsertTime < kTransferSourceFedSeconds;
}

int32_t ComputeTransferScore(uint32_t peerReceiveRate, int32_t peerTransferCapacity)
{
    const uint64_t capacity = peerTransferCapacity > 0 ? static_cast<uint64_t>(peerTransferCapacity) : 0;
    // Dividing first makes any rate under 1024 score 0, whatever the capacity.
    const uint64_t score = uint64_t{peerReceiveRate / 1024} * capacity / 1000;
    return static_cast<int32_t>(std::min<uint64_t>(score, std::numeric_limits<int32_t>::max()));
}

bool IsRequestTimedOut(int32_t state, uint32_t stateElapsedMs, int32_t peerBuild, int64_t partialAgeMs)
{
    if (state == PACKET_GROUP_STATE_REQUESTED)
        return stateElapsedMs >= (peerBuild < kTransferRequestTimeoutBuild ? kTransferOldPeerRequestTimeoutMs : kTransferRequestTimeoutMs);
    if (state != PACKET_GROUP_STATE_ACCEPTED || stateElapsedMs < kTransferAcceptedTimeoutMs)
        return false;
    if (stateElapsedMs >= kTransferAcceptedHardTimeoutMs)
        return true;
    return partialAgeMs < 0 || partialAgeMs >= kTransferAcceptedTimeoutMs;
}
