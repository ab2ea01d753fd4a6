#include "transceiver/ZnFtActiveStream.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnTextId.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace {

constexpr int32_t kStale = CZnFtStreamCache_In::kStaleAge;
constexpr int64_t kFedWithin = 30;
constexpr int64_t kRequestedWithin = 30;
constexpr int64_t kHeaderWait = 15;

CZnFtStreamCache_In* CacheByHash(const CZnFtStreamCacheGroup_In& group, const UINT128& hash)
{
    return DynamicDownCast<CZnFtStreamCache_In>(FindChildByHashId(&group, hash));
}

bool IsLiveBroadcast(const CZnFtStreamCache_In& cache) { return cache.isBroadcast && !cache.isArchive; }

uint32_t CacheFlags(const CZnFtStreamCache_In& cache)
{
    return (cache.isArchive ? 1u : 0u) | (cache.isBroadcast ? 2u : 0u) | (cache.isSeekable ? 4u : 0u);
}

bool IsFed(const CZnFtStreamCache_In& cache, int64_t now)
{
    return (cache.lastReceivedTime != 0 && now - cache.lastReceivedTime < kFedWithin)
        || (cache.lastSourceInsertTime != 0 && now - cache.lastSourceInsertTime < kFedWithin);
}

void MakeCurrent(CZnFtStreamCacheGroup_LiveStream_In& group, CZnFtStreamCache_In& cache, int32_t age, bool keepPrevious)
{
    if (keepPrevious)
        group.previousStreamAliasId = group.currentStreamAliasId;
    group.currentStreamAliasId = cache.aliasId;
    cache.age = age;
}

} // namespace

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
    append(InputCacheByAlias(fileCaches, fileCaches.currentStreamAliasId));
    if (fileCaches.lastStreamAliasId != fileCaches.currentStreamAliasId)
        append(InputCacheByAlias(fileCaches, fileCaches.lastStreamAliasId));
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

const ZnFtStreamOffer* ChooseStreamOffer(const std::vector<ZnFtStreamOffer>& offers)
{
    const ZnFtStreamOffer* youngestLive = nullptr;
    const ZnFtStreamOffer* youngest = nullptr;
    for (const ZnFtStreamOffer& offer : offers) {
        if (!offer.cache)
            continue;
        if (!youngest || offer.cache->age < youngest->cache->age)
            youngest = &offer;
        if (IsLiveBroadcast(*offer.cache) && (!youngestLive || offer.cache->age < youngestLive->cache->age))
            youngestLive = &offer;
    }
    return youngestLive ? youngestLive : youngest;
}

bool IsCurrentStreamHeld(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches, int64_t now)
{
    const CZnFtStreamCache_In* current = InputCacheByAlias(fileCaches, fileCaches.currentStreamAliasId);
    return current && current->age < kStale && IsFed(*current, now);
}

ZnFtActiveStreamStep TryStreamOffer(CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                    const std::vector<ZnFtStreamOffer>& offers, const ZnFtStreamOffer& chosen,
                                    int64_t now)
{
    ZnFtActiveStreamStep step;
    const CZnFtStreamCache_In& x = *chosen.cache;
    CZnFtStreamCache_In* current = InputCacheByAlias(fileCaches, fileCaches.currentStreamAliasId);
    CZnFtStreamCache_In* mine = CacheByHash(fileCaches, x.hashId);
    if (mine) {
        if (current == mine) {
            mine->age = x.age;
        } else if (!current) {
            MakeCurrent(fileCaches, *mine, x.age, false);
            step.result = 1;
        } else if (current->age > kStale) {
            MakeCurrent(fileCaches, *mine, x.age, true);
            step.result = 1;
        } else {
            // A live current stream gives way only once nothing feeds it, and a
            // media server's stream never to a peer's.
            const bool sourceFed = current->lastSourceInsertTime != 0 && now - current->lastSourceInsertTime < kFedWithin;
            const bool asked = current->lastRequestTime != 0 && now - current->lastRequestTime < kRequestedWithin;
            if (!asked && !IsFed(*current, now) && (chosen.fromMediaServer || !sourceFed)) {
                MakeCurrent(fileCaches, *mine, x.age, true);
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
