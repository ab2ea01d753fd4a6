/*
 * Turns the packet groups of a live file's active input cache into a string of letters and derives
 * figures from it. FindActiveInputCache picks the cache, its stream header measures positions on
 * the sequence ring, and ForEachGroupInWindow hands each group in range to a callback.
 * BuildLiveStreamBufferMap writes this node's own groups first and lets AddPeerOffers fill what is
 * still blank, so that order matters. ComputeBufferQualityMulti1000 walks the same window but
 * counts completed groups only, and PutBufferMapParams copies a built map into a message.
 */
#include "transceiver/ZnFtBufferMap.h"

#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"

#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

// A shorter cache is still drawn over 120 positions, the rest staying 'B'. The distance limit
// excludes the first position, so 359 allows 360 groups.
constexpr int32_t kMinGroups = 120;
constexpr int32_t kMaxDistance = 359;
constexpr int32_t kStaleAge = 300;
constexpr int64_t kRecentSeconds = 5;

const CZnFtBaseStreamPacketGroupGroup* PacketGroupsOf(const CZnFtBaseStreamCache* cache) {
    return FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(cache);
}

// Calls fn(position, group) for each packet group of the cache that lies within
// [0, n) of `first` on the header's ring.
template <class Fn>
void ForEachGroupInWindow(const CZnFtBaseStreamCache* cache, const CZnFtBaseStreamHeader& header, int32_t first,
                          int32_t n, Fn&& fn) {
    const CZnFtBaseStreamPacketGroupGroup* groups = PacketGroupsOf(cache);
    if (!groups)
        return;
    for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
        auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        if (!group)
            continue;
        // The distance is taken on the ring, so plain subtraction of sequences would go wrong
        // where they wrap. Groups before `first` or past the window are skipped here, which also
        // keeps callbacks that index the letters by position within bounds.
        const int32_t position =
            header.SequenceDistance(static_cast<uint32_t>(first), static_cast<uint32_t>(group->GetSequence()));
        if (position >= 0 && position < n)
            fn(position, *group);
    }
}

// The tests run in order of precedence: a stale cache gives 'O' even for a group already sent to a
// player, and 'I' in turn hides where the group came from. A group that is not a media group ends
// as 'H'.
char CompletedLetter(const CZnFtBaseStreamPacketGroup& group, bool stale) {
    if (stale)
        return 'O';
    const auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(const_cast<CZnFtBaseStreamPacketGroup*>(&group));
    if (media && media->playerSendCount != 0)
        return 'I';
    return media && media->origin == PACKET_GROUP_ORIGIN_SOURCE_STREAM ? 'G' : 'H';
}

// Peers that offer groups of the same stream raise 'B' to 'S' and 'S'.. by one up to '\'.
void AddPeerOffers(const CZnFtBaseFile& file, const CZnFtStreamCache_In& active, const CZnFtBaseStreamHeader& header,
                   int32_t n, std::string& letters) {
    // The path runs from the file through its servent groups to the peers, then to each peer's
    // input caches. A missing link on the way means no offers, not an error.
    const auto* servents = FirstChildOf<CZnFtBaseServentGroupGroup>(&file);
    const auto* peers = servents ? FirstChildOf<CZnFtServentGroup_Peer>(servents) : nullptr;
    if (!peers)
        return;
    for (CZnObject* child = peers->GetFirstChild(); child; child = peers->GetNextChild(child)) {
        const auto* peer = DynamicDownCast<CZnFtServent_Peer>(child);
        const auto* caches = peer ? FirstChildOf<CZnFtStreamCacheGroup_In>(peer) : nullptr;
        // Matching by hash id keeps to caches of the same stream, which is why the active cache's
        // header and first sequence can place the peer's groups too.
        const auto* cache = caches ? DynamicDownCast<CZnFtBaseStreamCache>(FindChildByHashId(caches, active.hashId))
                                   : nullptr;
        if (!cache)
            continue;
        ForEachGroupInWindow(cache, header, active.firstSequence, n,
                             [&](int32_t position, const CZnFtBaseStreamPacketGroup& group) {
                                 if (group.GetState() != PACKET_GROUP_STATE_READY)
                                     return;
                                 char& letter = letters[static_cast<size_t>(position)];
                                 // Only blank positions and earlier offers change, as the letters
                                 // of this node's own groups all lie outside 'S' to '['. Three
                                 // peers with the group take 'B' to 'S', 'T' and then 'U'; the
                                 // tenth reaches '\' and later ones leave it there.
                                 if (letter == 'B')
                                     letter = 'S';
                                 else if (letter >= 'S' && letter <= '[')
                                     ++letter;
                             });
    }
}

} // namespace

CZnFtStreamCacheGroup_LiveStream_In* FindLiveInputCacheGroup(const CZnFtBaseFile* file) {
    return file ? FirstChildOf<CZnFtStreamCacheGroup_LiveStream_In>(file) : nullptr;
}

// Null when there is no file, no live input group, no cache for the current alias id, or a cache
// of another type.
CZnFtStreamCache_In* FindActiveInputCache(const CZnFtBaseFile* file) {
    CZnFtStreamCacheGroup_LiveStream_In* group = FindLiveInputCacheGroup(file);
    return group ? DynamicDownCast<CZnFtStreamCache_In>(group->FindCacheByAliasId(group->currentStreamAliasId))
                 : nullptr;
}

void PutBufferMapParams(const ZnFtBufferMap& map, CZnParamMessage& message) {
    const auto n = static_cast<int32_t>(map.letters.size());
    message.SetParamUInt(PARAM_BUFFER_MAP_GROUPS, static_cast<uint32_t>(n));
    message.SetParamBinary(PARAM_BUFFER_MAP, map.letters.data(), n);
    // PARAM_BUFFER_MAP_LENGTH carries the percentage; the number of letters goes in
    // PARAM_BUFFER_MAP_GROUPS.
    message.SetParamUInt(PARAM_BUFFER_MAP_LENGTH, static_cast<uint32_t>(map.percent));
    message.SetParamUInt(PARAM_BUFFER_MAP_READY, static_cast<uint32_t>(map.held));
    message.SetParamUInt(PARAM_BUFFERED_SECONDS, static_cast<uint32_t>(map.bufferedSeconds));
}

bool BuildLiveStreamBufferMap(const CZnFtBaseFile& file, int64_t now, ZnFtBufferMap& out) {
    const CZnFtStreamCache_In* active = FindActiveInputCache(&file);
    const CZnFtBaseStreamHeader* header = active && active->IsReady() ? active->GetStreamHeader() : nullptr;
    if (!header)
        return false;
    // Both ends belong to the window: a distance of 299 means 300 positions, and a distance of 0
    // means one. A negative distance is refused before it can size the string.
    const int32_t d = header->SequenceDistance(static_cast<uint32_t>(active->firstSequence),
                                               static_cast<uint32_t>(active->lastSequence));
    if (d < 0 || d > kMaxDistance)
        return false;
    const int32_t n = d + 1 < kMinGroups ? kMinGroups : d + 1;
    const bool stale = active->age > kStaleAge;
    // Reset only after the checks have passed, so a false return leaves the caller's map as it
    // was.
    out = {};
    out.letters.assign(static_cast<size_t>(n), 'B');
    int32_t lastCompleted = -2;
    int32_t run = 0;
    ForEachGroupInWindow(active, *header, active->firstSequence, n,
                         [&](int32_t position, const CZnFtBaseStreamPacketGroup& group) {
        char& letter = out.letters[static_cast<size_t>(position)];
        // Strictly less than 5 s old: with `now` at 100, a state time of 96 still counts and 95
        // does not. An older denial or cancellation leaves 'B', so peer offers can show there
        // again.
        const bool recent = group.GetStateTime() > now - kRecentSeconds;
        const auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(const_cast<CZnFtBaseStreamPacketGroup*>(&group));
        switch (group.GetState()) {
        case PACKET_GROUP_STATE_INCOMPLETE:
            letter = media && media->playerSendCount != 0 ? 'M' : 'L';
            ++out.held;
            break;
        case PACKET_GROUP_STATE_COMPLETED:
            letter = CompletedLetter(group, stale);
            ++out.held;
            // A run grows only if the previous completed group sat one position earlier, so this
            // relies on the groups being visited in ascending sequence. Completed groups at 3, 4,
            // 5 and 9 give runs of 1, 2, 3 and 1, hence 3 buffered seconds.
            run = position == lastCompleted + 1 ? run + 1 : 1;
            lastCompleted = position;
            if (run > out.bufferedSeconds)
                out.bufferedSeconds = run;
            break;
        case PACKET_GROUP_STATE_REQUESTED: letter = 'E'; break;
        case PACKET_GROUP_STATE_ACCEPTED: letter = 'N'; break;
        case PACKET_GROUP_STATE_DENIED:
            if (recent)
                letter = 'R';
            break;
        case PACKET_GROUP_STATE_CANCELLED:
            if (recent)
                letter = 'Q';
            break;
        default: break;
        }
    });
    AddPeerOffers(file, *active, *header, n, out.letters);
    // Adding n / 2 rounds to the nearest percent. The divisor includes the padding: a cache of 30
    // groups, all held, gives (3000 + 60) / 120 = 25, not 100.
    const int32_t percent = (out.held * 100 + n / 2) / n;
    out.percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    return true;
}

// `quality` is written only when the result is true. Unlike the map, this refuses a stale cache
// and does not pad the window.
bool ComputeBufferQualityMulti1000(const CZnFtBaseFile& file, int64_t now, uint32_t& quality) {
    if (now - file.stateTime < 120)
        return false;
    const CZnFtStreamCache_In* active = FindActiveInputCache(&file);
    const CZnFtBaseStreamHeader* header =
        active && active->IsReady() && active->age <= kStaleAge ? active->GetStreamHeader() : nullptr;
    if (!header)
        return false;
    const int32_t d = header->SequenceDistance(static_cast<uint32_t>(active->firstSequence),
                                               static_cast<uint32_t>(active->lastSequence));
    const int32_t n = d + 1;
    if (d < 0 || d > kMaxDistance || n < 60)
        return false;
    int32_t completed = 0;
    ForEachGroupInWindow(active, *header, active->firstSequence, n,
                         [&](int32_t, const CZnFtBaseStreamPacketGroup& group) {
                             if (group.GetState() == PACKET_GROUP_STATE_COMPLETED)
                                 ++completed;
                         });
    // Rounded down: 45 completed groups over 60 positions give 750. The lower bound of 60 on n
    // also rules out a division by zero.
    quality = static_cast<uint32_t>(completed * 1000 / n);
    return true;
}
