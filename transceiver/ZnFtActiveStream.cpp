#include "transceiver/ZnFtActiveStream.h"

#include <algorithm>

#include "core/ZnByteBuffer.h"
#include "core/ZnTextId.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace {

constexpr int32_t kStale = CZnFtStreamCache_In::kStaleAge;
constexpr int64_t kFedWithin = 30;
constexpr int64_t kRequestedWithin = 30;
constexpr int64_t kHeaderWait = 15;
// A stream whose origin has sent nothing new for this long (its age) has ended
// when a younger live broadcast of the channel is offered: the source looped or
// restarted and goes on under a new header.
constexpr int32_t kEndedAge = 8;
// How long such an ended stream must have been neither fed nor asked for before
// the file moves on to the newer one.
constexpr int64_t kEndedQuiet = 5;
// The seconds before the end of a stream that a file fetches before it follows its
// peers to the stream after it.
constexpr int32_t kTailSpan = 30;

CZnFtStreamCache_In* CacheByHash(const CZnFtStreamCacheGroup_In& group, const UINT128& hash)
{
    return DynamicDownCast<CZnFtStreamCache_In>(FindChildByHashId(&group, hash));
}

bool IsLiveBroadcast(const CZnFtStreamCache_In& cache) { return cache.isBroadcast && !cache.isArchive; }

uint32_t CacheFlags(const CZnFtStreamCache_In& cache)
{
    return (cache.isArchive ? 1u : 0u) | (cache.isBroadcast ? 2u : 0u) | (cache.isSeekable ? 4u : 0u);
}

bool Within(int64_t stamp, int64_t now, int64_t seconds) { return stamp != 0 && now - stamp < seconds; }

bool IsFed(const CZnFtStreamCache_In& cache, int64_t now, int64_t seconds)
{
    return Within(cache.lastReceivedTime, now, seconds) || Within(cache.lastSourceInsertTime, now, seconds);
}

// Whether the offer is the channel's stream after a loop or restart of its source:
// another live broadcast, younger than a current stream whose origin has ended it.
bool IsNewerStream(const CZnFtStreamCache_In& current, const ZnFtStreamOffer* offer)
{
    return offer && offer->cache && !UINT128::IsEqual(offer->cache->hashId, current.hashId)
        && IsLiveBroadcast(*offer->cache) && current.age >= kEndedAge && offer->cache->age < current.age;
}

// How long the current stream must have been quiet before the offer replaces it.
int64_t QuietBeforeSwitch(const CZnFtStreamCache_In& current, const ZnFtStreamOffer* offer)
{
    return IsNewerStream(current, offer) ? kEndedQuiet : kFedWithin;
}

bool IsOutstanding(int32_t state) { return state == PACKET_GROUP_STATE_REQUESTED || state == PACKET_GROUP_STATE_ACCEPTED; }

// Whether a player of the file has had any group of the cache.
bool WasStreamPlayed(const CZnFtBaseStreamCache* cache)
{
    const auto* groups = cache ? FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(cache) : nullptr;
    for (CZnObject* child = groups ? groups->GetFirstChild() : nullptr; child; child = groups->GetNextChild(child))
        if (const auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(child); media && media->playerSendCount > 0)
            return true;
    return false;
}

// Whether the file has the end of its current stream, which its players have yet
// to play: no player has had any of the stream, or none of its requests for the
// stream is outstanding and no peer offers a group of the stream's last kTailSpan
// seconds that the file has not completed (groups before its first active
// sequence, which it never asks for, aside).
bool HoldsStreamEnd(const CZnFtStreamCache_In& current, const std::vector<ZnFtStreamOffer>& offers)
{
    const CZnFtBaseStreamHeader* header = current.GetStreamHeader();
    const auto* own = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(&current);
    if (!header)
        return true;
    // No player has had any of it (a node that only relays, or one that joined in
    // the seconds before the loop): there is nothing to finish.
    if (!WasStreamPlayed(&current))
        return true;
    for (CZnObject* child = own ? own->GetFirstChild() : nullptr; child; child = own->GetNextChild(child))
        if (const auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child); group && IsOutstanding(group->GetState()))
            return false;
    for (const ZnFtStreamOffer& offer : offers) {
        if (!offer.cache || !UINT128::IsEqual(offer.cache->hashId, current.hashId))
            continue;
        const auto* offered = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(offer.cache);
        for (CZnObject* child = offered ? offered->GetFirstChild() : nullptr; child; child = offered->GetNextChild(child)) {
            const auto* q = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
            if (!q || q->GetState() != PACKET_GROUP_STATE_READY)
                continue;
            const int32_t behind = header->SequenceDistance(uint32_t(q->GetSequence()), uint32_t(current.lastSequence));
            const CZnFtBaseStreamPacketGroup* mine = own ? own->FindGroup(q->GetSequence()) : nullptr;
            const bool asked = header->CompareSequence(uint32_t(q->GetSequence()), uint32_t(current.firstActiveSequence)) >= 0;
            if (asked && behind >= 0 && behind < kTailSpan && (!mine || mine->GetState() != PACKET_GROUP_STATE_COMPLETED))
                return false;
        }
    }
    return true;
}

// The offer of the stream that a peer's cache list names as the peer's own, when
// that is a live broadcast other than the peer's cache `ofCurrent` (the file's
// current stream, which the peer then lists after it) and the peer offers it.
ZnFtStreamOffer* MovedOn(std::vector<ZnFtStreamOffer>& offers, const ZnFtStreamOffer& ofCurrent)
{
    const auto* mirror = DynamicDownCast<CZnFtStreamCacheGroup_In>(ofCurrent.cache->GetParent());
    const CZnFtStreamCache_In* own = mirror ? InputCacheByAlias(*mirror, mirror->announcedCurrentAliasId) : nullptr;
    if (!own || own == ofCurrent.cache || !IsLiveBroadcast(*own))
        return nullptr;
    for (ZnFtStreamOffer& offer : offers)
        if (offer.servent == ofCurrent.servent && offer.cache == own)
            return &offer;
    return nullptr;
}

// Whether the offering peer names the offered stream as its own (the first of
// its cache list).
bool NamesAsOwn(const ZnFtStreamOffer& offer)
{
    const auto* mirror = offer.cache ? DynamicDownCast<CZnFtStreamCacheGroup_In>(offer.cache->GetParent()) : nullptr;
    return mirror && mirror->announcedCurrentAliasId == offer.cache->aliasId;
}

// How many of the offering peers name the stream `hash` as their own.
int32_t NamedOwnBy(const std::vector<ZnFtStreamOffer>& offers, const UINT128& hash)
{
    int32_t named = 0;
    for (const ZnFtStreamOffer& offer : offers)
        if (NamesAsOwn(offer) && UINT128::IsEqual(offer.cache->hashId, hash))
            ++named;
    return named;
}

void MakeCurrent(CZnFtStreamCacheGroup_LiveStream_In& group, CZnFtStreamCache_In& cache, int32_t age, bool keepPrevious,
                 int64_t now)
{
    if (keepPrevious)
        group.previousStreamAliasId = group.currentStreamAliasId;
    group.currentStreamAliasId = cache.aliasId;
    cache.age = age;
    group.changeTime = std::max(group.changeTime, now);
}

} // namespace

bool OffersAgree(const std::vector<ZnFtStreamOffer>& offers)
{
    const CZnFtStreamCache_In* named = nullptr;
    int32_t peers = 0;
    for (const ZnFtStreamOffer& offer : offers) {
        if (!NamesAsOwn(offer))
            continue;
        if (named && !UINT128::IsEqual(named->hashId, offer.cache->hashId))
            return false;
        named = offer.cache;
        ++peers;
    }
    return peers >= kAgreeingPeers;
}

int32_t TakeNextStreamAliasId(CZnFtStreamCacheGroup_LiveStream_In& group)
{
    int32_t next = static_cast<int32_t>(static_cast<uint32_t>(group.lastStreamAliasId) + 1);
    if (next == 0)
        next = 1;
    group.lastStreamAliasId = next;
    return next;
}

CZnFtStreamCache_In* FileStreamHeader(CZnFtStreamCacheGroup_LiveStream_In& fileCaches, const ZnByteBuffer& header,
                                      const CZnFtStreamCacheGroup_In* announcedBy, int64_t now)
{
    ZnByteBuffer bytes = header;
    ZnAsfHeaderInfo info;
    if (AsfHeaderParser(bytes, info) <= 0)
        return nullptr;
    UINT128 hash;
    ComputeMd5Id(hash, bytes.GetReadPointer(), bytes.GetUnreadCount());
    if (CZnFtStreamCache_In* known = CacheByHash(fileCaches, hash))
        return known;
    const CZnFtStreamCache_In* announced = announcedBy ? CacheByHash(*announcedBy, hash) : nullptr;
    if (announcedBy && !announced)
        return nullptr;

    auto* cache = static_cast<CZnFtStreamCache_In*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &fileCaches));
    cache->hashId = hash;
    cache->isArchive = IsAsfArchive(info) ? 1 : 0;
    cache->isBroadcast = info.flags & ZnAsfHeaderInfo::kFlagBroadcast ? 1 : 0;
    cache->isSeekable = info.flags & ZnAsfHeaderInfo::kFlagSeekable ? 1 : 0;
    if (announced)
        cache->age = announced->age;
    cache->aliasId = TakeNextStreamAliasId(fileCaches);
    auto* asf = static_cast<CZnFtStreamHeader_Asf*>(cache->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass()));
    ZnByteBuffer again = header;
    if (!asf || AsfHeaderParser(again, asf->GetInfo()) <= 0) {
        fileCaches.DeleteChild(cache);
        return nullptr;
    }
    cache->GetPacketGroups();
    fileCaches.changeTime = now;
    return cache;
}

void BuildStreamCacheList(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches, ZnByteBuffer& out)
{
    const auto append = [&out](const CZnFtStreamCache_In* cache) {
        if (cache && cache->age < kStale)
            AppendStreamCacheListEntry(out, {cache->hashId, cache->aliasId, CacheFlags(*cache)});
    };
    const int32_t current = fileCaches.currentStreamAliasId;
    const int32_t previous = fileCaches.previousStreamAliasId;
    const int32_t last = fileCaches.lastStreamAliasId;
    append(InputCacheByAlias(fileCaches, current));
    // The stream before, which peers that follow later still fetch (the group
    // server still serves it): without it in the list they would drop it at once.
    if (previous != current)
        append(InputCacheByAlias(fileCaches, previous));
    if (last != current && last != previous)
        append(InputCacheByAlias(fileCaches, last));
}

bool TakeChangedCacheList(ZnByteBuffer& lastSent, const ZnByteBuffer& fresh)
{
    if (lastSent.IsEqual(fresh))
        return false;
    lastSent = fresh;
    return true;
}

bool WaitForPendingHeader(CZnFtStreamCacheGroup_LiveStream_In& fileCaches, bool cacheAndConnectionAlive, int64_t now)
{
    const bool cacheSet = fileCaches.headerRequestCacheIndex != 0;
    const bool connectionSet = fileCaches.headerRequestConnectionIndex != 0;
    if (cacheSet && connectionSet && cacheAndConnectionAlive && now - fileCaches.headerRequestTime < kHeaderWait)
        return true;
    fileCaches.headerRequestCacheIndex = 0;
    fileCaches.headerRequestConnectionIndex = 0;
    return false;
}

void ApplyStreamCacheList(CZnFtStreamCacheGroup_In& peerCaches, const std::vector<ZnFtStreamCacheListEntry>& entries)
{
    for (const ZnFtStreamCacheListEntry& entry : entries) {
        if (CacheByHash(peerCaches, entry.hashId))
            continue;
        auto* cache = static_cast<CZnFtStreamCache_In*>(
            CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &peerCaches));
        cache->hashId = entry.hashId;
        cache->aliasId = entry.aliasId;
        cache->isArchive = entry.flags & 1 ? 1 : 0;
        cache->isBroadcast = entry.flags & 2 ? 1 : 0;
        cache->isSeekable = entry.flags & 4 ? 1 : 0;
        cache->age = kAnnouncedCacheAge;
    }
    const CZnFtStreamCache_In* first = entries.empty() ? nullptr : CacheByHash(peerCaches, entries.front().hashId);
    peerCaches.announcedCurrentAliasId = first ? first->aliasId : 0;
    for (CZnObject* child = peerCaches.GetFirstChild(); child;) {
        CZnObject* next = peerCaches.GetNextChild(child);
        auto* cache = DynamicDownCast<CZnFtStreamCache_In>(child);
        bool listed = false;
        for (const ZnFtStreamCacheListEntry& entry : entries)
            listed = listed || (cache && UINT128::IsEqual(cache->hashId, entry.hashId));
        if (!listed)
            peerCaches.DeleteChild(child);
        child = next;
    }
}

const ZnFtStreamOffer* ChooseStreamOffer(const std::vector<ZnFtStreamOffer>& offers, bool joining)
{
    const ZnFtStreamOffer* youngestLive = nullptr;
    const ZnFtStreamOffer* youngest = nullptr;
    bool mediaServer = false;
    for (const ZnFtStreamOffer& offer : offers) {
        if (!offer.cache)
            continue;
        mediaServer = mediaServer || offer.fromMediaServer;
        if (!youngest || offer.cache->age < youngest->cache->age)
            youngest = &offer;
        if (IsLiveBroadcast(*offer.cache) && (!youngestLive || offer.cache->age < youngestLive->cache->age))
            youngestLive = &offer;
    }
    if (!joining || mediaServer || !youngestLive)
        return youngestLive ? youngestLive : youngest;
    const ZnFtStreamOffer* played = youngestLive;
    int32_t mostNamed = NamedOwnBy(offers, youngestLive->cache->hashId);
    for (const ZnFtStreamOffer& offer : offers) {
        if (!offer.cache || !IsLiveBroadcast(*offer.cache))
            continue;
        const int32_t named = NamedOwnBy(offers, offer.cache->hashId);
        if (named > mostNamed || (named == mostNamed && UINT128::IsEqual(offer.cache->hashId, played->cache->hashId)
                                  && offer.cache->age < played->cache->age)) {
            played = &offer;
            mostNamed = named;
        }
    }
    return played;
}

ZnFtStreamOffer* MarkSourceSwitch(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                  std::vector<ZnFtStreamOffer>& offers, int64_t now)
{
    const CZnFtStreamCache_In* current = InputCacheByAlias(fileCaches, fileCaches.currentStreamAliasId);
    if (!current)
        return nullptr;
    const auto offersCurrent = [&current](const ZnFtStreamOffer& offer) {
        return DynamicDownCast<CZnFtServent_Peer>(offer.servent) && offer.cache
            && UINT128::IsEqual(offer.cache->hashId, current->hashId);
    };
    const auto fed = [now](const ZnFtStreamOffer& offer) {
        return Within(static_cast<const CZnFtServent_Peer*>(offer.servent)->lastBlockDataTime, now, kFedWithin);
    };
    // The peers that fed the stream decide; a file that has had no data of it yet
    // goes by all the peers that offer it.
    bool anyFed = false;
    for (const ZnFtStreamOffer& offer : offers)
        anyFed = anyFed || (offersCurrent(offer) && fed(offer));
    int32_t voters = 0;
    int32_t moved = 0;
    ZnFtStreamOffer* target = nullptr;
    for (const ZnFtStreamOffer& offer : offers) {
        if (!offersCurrent(offer) || (anyFed && !fed(offer)))
            continue;
        ++voters;
        ZnFtStreamOffer* next = MovedOn(offers, offer);
        if (!next)
            continue;
        // Peers that moved to different streams do not agree on where to go.
        if (target && !UINT128::IsEqual(target->cache->hashId, next->cache->hashId))
            return nullptr;
        if (!target)
            target = next;
        ++moved;
    }
    if (!target || moved * 2 <= voters)
        return nullptr;
    target->sourceSwitch = true;
    return target;
}

bool IsCurrentStreamHeld(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches, const ZnFtStreamOffer* chosen,
                         int64_t now, bool regroups)
{
    const CZnFtStreamCache_In* current = InputCacheByAlias(fileCaches, fileCaches.currentStreamAliasId);
    return current && current->age < kStale && !(chosen && chosen->sourceSwitch) && !regroups
        && IsFed(*current, now, QuietBeforeSwitch(*current, chosen));
}

bool RegroupsElsewhere(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                       const std::vector<ZnFtStreamOffer>& offers, const ZnFtStreamOffer* chosen)
{
    const CZnFtStreamCache_In* current = InputCacheByAlias(fileCaches, fileCaches.currentStreamAliasId);
    return current && chosen && chosen->cache && IsJoiningStream(fileCaches)
        && !UINT128::IsEqual(chosen->cache->hashId, current->hashId)
        && NamedOwnBy(offers, chosen->cache->hashId) > NamedOwnBy(offers, current->hashId);
}

bool IsJoiningStream(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches)
{
    const CZnFtStreamCache_In* current = InputCacheByAlias(fileCaches, fileCaches.currentStreamAliasId);
    return !current || (!InputCacheByAlias(fileCaches, fileCaches.previousStreamAliasId) && !WasStreamPlayed(current));
}

bool FollowSourceStream(CZnFtStreamCacheGroup_LiveStream_In& fileCaches, CZnFtStreamCache_In& cache)
{
    if (fileCaches.currentStreamAliasId == 0 || fileCaches.currentStreamAliasId == cache.aliasId
        || !InputCacheByAlias(fileCaches, fileCaches.currentStreamAliasId))
        return false;
    MakeCurrent(fileCaches, cache, cache.age, true, fileCaches.changeTime);
    return true;
}

ZnFtActiveStreamStep TryStreamOffer(CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                    const std::vector<ZnFtStreamOffer>& offers, const ZnFtStreamOffer& chosen,
                                    int64_t now, bool regroups)
{
    ZnFtActiveStreamStep step;
    const CZnFtStreamCache_In& x = *chosen.cache;
    CZnFtStreamCache_In* current = InputCacheByAlias(fileCaches, fileCaches.currentStreamAliasId);
    CZnFtStreamCache_In* mine = CacheByHash(fileCaches, x.hashId);
    if (mine) {
        if (current == mine) {
            mine->age = x.age;
        } else if (!current || regroups) {
            // Nothing of the stream left was played: it is not kept as the one before.
            MakeCurrent(fileCaches, *mine, x.age, false, now);
            step.result = 1;
        } else if (current->age > kStale) {
            MakeCurrent(fileCaches, *mine, x.age, true, now);
            step.result = 1;
        } else {
            // A live current stream gives way only once nothing feeds it (sooner
            // to the stream that follows it after a loop of its source; to the
            // stream its feeding peers moved to as soon as the file has the end of
            // its own), and a media server's stream never to a peer's.
            const int64_t quiet = QuietBeforeSwitch(*current, &chosen);
            const bool sourceFed = Within(current->lastSourceInsertTime, now, kFedWithin);
            const bool asked = Within(current->lastRequestTime, now, std::min(quiet, kRequestedWithin));
            const bool followed = chosen.sourceSwitch && HoldsStreamEnd(*current, offers);
            if ((followed || (!asked && !IsFed(*current, now, quiet))) && (chosen.fromMediaServer || !sourceFed)) {
                MakeCurrent(fileCaches, *mine, x.age, true, now);
                step.result = 1;
            }
        }
        return step;
    }
    // Ask the peer that was asked least often for the stream's header.
    CZnFtStreamCache_In* least = nullptr;
    for (const ZnFtStreamOffer& offer : offers) {
        if (offer.fromMediaServer || !offer.cache || !UINT128::IsEqual(offer.cache->hashId, x.hashId)
            || !DynamicDownCast<CZnFtServent_Peer>(offer.servent))
            continue;
        if (!least || offer.cache->requestedTimes < least->requestedTimes) {
            least = offer.cache;
            step.headerFrom = offer.servent;
        }
    }
    if (!least)
        return step;
    ++least->requestedTimes;
    step.peerAliasId = least->aliasId;
    fileCaches.headerRequestTime = now;
    step.result = 1;
    return step;
}

CZnFtStreamCache_In* InputCacheByAlias(const CZnFtStreamCacheGroup_In& group, int32_t aliasId)
{
    return aliasId == 0 ? nullptr : DynamicDownCast<CZnFtStreamCache_In>(group.FindCacheByAliasId(aliasId));
}

ZnFtActiveStreamPass RunActiveStreamChoice(CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                           std::vector<ZnFtStreamOffer>& offers, int64_t now,
                                           const std::function<bool(const ZnFtStreamOffer*)>& pendingHeaderAlive,
                                           const std::function<bool()>& settling)
{
    ZnFtActiveStreamPass pass;
    const ZnFtStreamOffer* followed = MarkSourceSwitch(fileCaches, offers, now);
    const bool joining = IsJoiningStream(fileCaches);
    const ZnFtStreamOffer* chosen = followed ? followed : ChooseStreamOffer(offers, joining);
    bool regroups = false;
    if (InputCacheByAlias(fileCaches, fileCaches.currentStreamAliasId)) {
        for (int32_t* alias : {&fileCaches.previousStreamAliasId, &fileCaches.nextStreamAliasId})
            if (!InputCacheByAlias(fileCaches, *alias))
                *alias = 0;
        regroups = !followed && RegroupsElsewhere(fileCaches, offers, chosen);
        if (IsCurrentStreamHeld(fileCaches, chosen, now, regroups))
            return pass;
        if (regroups && WaitForPendingHeader(fileCaches, pendingHeaderAlive(chosen), now)) {
            pass.result = 1;
            return pass;
        }
    } else {
        fileCaches.previousStreamAliasId = 0;
        fileCaches.currentStreamAliasId = 0;
        fileCaches.nextStreamAliasId = 0;
        if (WaitForPendingHeader(fileCaches, pendingHeaderAlive(chosen), now)) {
            pass.result = 1;
            return pass;
        }
        if (settling() && !OffersAgree(offers))
            return pass;
    }
    if (!chosen)
        return pass;
    pass.stepped = true;
    pass.step = TryStreamOffer(fileCaches, offers, *chosen, now, regroups);
    return pass;
}
