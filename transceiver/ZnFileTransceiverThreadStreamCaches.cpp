// The file's input streams on the transceiver thread: stream headers filed from
// media servers and peers, the cache list and the block maps this node sends its
// peers, and the choice of the active stream.
#include <limits>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnObjectIndexTable.h"
#include "core/ZnParamMessage.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/protocols/ZnPeerProtocol.h"
#include "transceiver/ZnFtTreeLevels.h"
#include "transceiver/ZnFtActiveStream.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBlockMap.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtSwarmServents.h"

namespace {

constexpr int64_t kCacheListPeriodSeconds = 10;
// How long after it starts a file that has no stream yet waits, at most, for the
// block maps of the peers that listed streams before it chooses one.
constexpr int64_t kJoinSettleSeconds = 5;
// The change time of a file without streams.
constexpr int64_t kNoChange = std::numeric_limits<int64_t>::min();
// The file that owns a servent: file, servent group group, servent group, servent.

CZnFtStreamCacheGroup_LiveStream_In& FileCaches(CZnFtFile_LiveStream& file)
{
    if (CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(&file))
        return *caches;
    auto* caches = new CZnFtStreamCacheGroup_LiveStream_In;
    file.AddChild(caches);
    return *caches;
}

CZnFtStreamCacheGroup_In* ServentCaches(CZnFtBaseServent& servent, bool create)
{
    auto* caches = DynamicDownCast<CZnFtStreamCacheGroup_In>(
        servent.FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), false));
    if (!caches && create) {
        caches = new CZnFtStreamCacheGroup_In;
        servent.AddChild(caches);
    }
    return caches;
}

// The caches that media servers and streaming peers in state 8 offer: READY and
// not stale.
std::vector<ZnFtStreamOffer> CollectStreamOffers(const CZnFtFile_LiveStream& file)
{
    std::vector<ZnFtStreamOffer> offers;
    ForEachSwarmServent(file, true, [&offers](CZnFtBaseServent& servent) {
        if (servent.state != SERVENT_STATE_TRANSMIT_PROCESSING || !HasStreamingConnection(servent))
            return;
        const bool media = DynamicDownCast<CZnFtServent_MediaServer>(&servent) != nullptr;
        if (!media && !DynamicDownCast<CZnFtServent_Peer>(&servent))
            return;
        CZnFtStreamCacheGroup_In* caches = ServentCaches(servent, false);
        for (CZnObject* child = caches ? caches->GetFirstChild() : nullptr; child; child = caches->GetNextChild(child))
            if (auto* cache = DynamicDownCast<CZnFtStreamCache_In>(child);
                cache && cache->IsReady() && cache->age <= CZnFtStreamCache_In::kStaleAge)
                offers.push_back({&servent, cache, media});
    });
    return offers;
}

// Whether the pending header request still names a peer cache and a streaming
// connection that are there, and is for the stream chosen now (when one is).
bool IsPendingHeaderAlive(const CZnFtStreamCacheGroup_LiveStream_In& caches, const ZnFtStreamOffer* chosen)
{
    CZnObjectIndexTable& table = CZnObjectIndexTable::Global();
    const auto* cache = DynamicDownCast<CZnFtStreamCache_In>(
        table.Lookup(nullptr, uint32_t(caches.headerRequestCacheIndex), CZnFtStreamCache_In::GetThisClass()));
    auto* connection = DynamicDownCast<CZnFtConnection_ShareStream>(
        table.Lookup(nullptr, uint32_t(caches.headerRequestConnectionIndex), CZnFtConnection_ShareStream::GetThisClass()));
    return cache && connection && IsConnectionStreaming(*connection)
        && (!chosen || !chosen->cache || UINT128::IsEqual(chosen->cache->hashId, cache->hashId));
}

// Whether a streaming peer has listed the channel's streams but not yet said
// what it holds of any (no block map from it yet): its offers are still to come.
bool AwaitsBlockMaps(const CZnFtFile_LiveStream& file)
{
    bool awaits = false;
    ForEachSwarmServent(file, true, [&awaits](CZnFtBaseServent& servent) {
        if (awaits || !DynamicDownCast<CZnFtServent_Peer>(&servent) || servent.state != SERVENT_STATE_TRANSMIT_PROCESSING
            || !HasStreamingConnection(servent))
            return;
        const CZnFtStreamCacheGroup_In* caches = ServentCaches(servent, false);
        bool listed = false;
        bool ready = false;
        for (CZnObject* child = caches ? caches->GetFirstChild() : nullptr; child; child = caches->GetNextChild(child))
            if (const auto* cache = DynamicDownCast<CZnFtStreamCache_In>(child)) {
                listed = true;
                ready = ready || cache->IsReady();
            }
        awaits = listed && !ready;
    });
    return awaits;
}

void SendToStreamingPeers(CZnFileTransceiverThread& thread, const CZnFtFile_LiveStream& file, const ZnByteBuffer& encoded)
{
    ForEachSwarmServent(file, false, [&](CZnFtBaseServent& servent) {
        if (!DynamicDownCast<CZnFtServent_Peer>(&servent))
            return;
        if (CZnFtConnection_ShareStream* connection = FindStreamingConnection(servent)) {
            ZnByteBuffer copy = encoded;
            thread.SendBuffer(connection, copy, false, true);
        }
    });
}

// One block map of the entries on the connection, counted and stamped there.
void SendBlockMapOn(CZnFileTransceiverThread& thread, CZnFtConnection_ShareStream& connection,
                    const CZnFtStreamCacheGroup_LiveStream_In* caches, ZnFtBlockMapPass& maps, int64_t now)
{
    CZnParamMessage message;
    BuildStreamBlockMapData(message, maps.Entries(), connection.share.receive.rate,
                            caches ? static_cast<uint32_t>(caches->transferCapacity) : 0);
    if (!CZnPeerProtocol::Send(thread, &connection, message))
        return;
    NoteBlockMapSent(connection.share, now, maps.Groups());
}

} // namespace

bool CZnFileTransceiverThread::SetStreamHeader(CZnFtConnection_Stream* connection, const ZnByteBuffer& header)
{
    auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, 2));
    auto* file = servent ? DynamicDownCast<CZnFtFile_WmsLiveStream>(CZnObject::GetAncestor(servent, kServentToFileLevels))
                         : nullptr;
    if (!file) {
        ZN_DEBUG_FLAG("stream header on a connection without a live-stream file");
        return false;
    }
    const bool media = DynamicDownCast<CZnFtServent_MediaServer>(servent) != nullptr;
    const CZnFtStreamCacheGroup_In* announcedBy = nullptr;
    if (!media) {
        auto* peer = DynamicDownCast<CZnFtServent_Peer>(servent);
        announcedBy = peer ? ServentCaches(*peer, false) : nullptr;
        if (!announcedBy)
            return false;
    }
    CZnFtStreamCacheGroup_LiveStream_In& caches = FileCaches(*file);
    CZnFtStreamCache_In* cache = FileStreamHeader(caches, header, announcedBy, platform::Time64());
    if (!cache)
        return false;
    if (media) {
        // A new header from the media server: its stream looped or restarted, and
        // what follows belongs to the new stream.
        FollowSourceStream(caches, *cache);
        file->sourceUnreadable = false; // the source sends a stream after all
        // The media server's own mirror holds just the stream it now sends.
        CZnFtStreamCacheGroup_In* mirror = ServentCaches(*servent, true);
        mirror->DeleteAllChildren();
        auto* copy = new CZnFtStreamCache_In;
        copy->hashId = cache->hashId;
        copy->aliasId = cache->aliasId;
        copy->isArchive = cache->isArchive;
        copy->isBroadcast = cache->isBroadcast;
        copy->isSeekable = cache->isSeekable;
        copy->age = cache->age;
        mirror->AddChild(copy);
    }
    return true;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckSendStreamCacheList(CZnFtFile_LiveStream* file)
{
    if (!file || !IsGlobalModuleRunning())
        return 0;
    const int64_t now = platform::Time64();
    const CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(file);
    // A cache filed, made ready or made current since the last check (a new stream
    // after a loop of the source) is announced at once, also when that happened in
    // the second of the last check; otherwise the list is checked every 10 s.
    const bool changedSince = caches && caches->changeTime >= file->cacheListCheckTime;
    if (!caches || (!changedSince && file->cacheListCheckTime != 0 && now - file->cacheListCheckTime < kCacheListPeriodSeconds) ||
        file->cacheListCheckTime > caches->changeTime)
        return 0;
    ZnByteBuffer list;
    BuildStreamCacheList(*caches, list);
    file->cacheListCheckTime = now;
    if (!TakeChangedCacheList(file->cacheList, list))
        return 1;
    CZnParamMessage message;
    BuildStreamCacheListData(message, list);
    ZnByteBuffer encoded;
    CZnParamMessage::Encode(message, encoded);
    SendToStreamingPeers(*this, *file, encoded);
    return 1;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckSendStreamBlockMap(CZnFtFile_LiveStream* file)
{
    if (!file || !file->slowPass || !IsGlobalModuleRunning())
        return 0;
    const int64_t now = platform::Time64();
    const CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(file);
    ZnFtBlockMapPass maps(caches);
    ForEachSwarmServent(*file, false, [&](CZnFtBaseServent& servent) {
        auto* peer = DynamicDownCast<CZnFtServent_Peer>(&servent);
        CZnFtConnection_ShareStream* connection = peer ? FindStreamingConnection(*peer) : nullptr;
        // A change of the file's streams (a new one filed, made ready or made
        // current) goes out at once, so that peers can follow a loop of the source
        // without waiting for the next block map that is due.
        if (connection && WantsBlockMap(now, *peer, connection->share, caches ? caches->changeTime : kNoChange, maps))
            SendBlockMapOn(*this, *connection, caches, maps, now);
    });
    return 1;
}

void CZnFileTransceiverThread::SendStreamBlockMapNow(CZnFtFile_LiveStream* file,
                                                     const std::vector<CZnFtServent_Peer*>& peers)
{
    const CZnFtStreamCacheGroup_LiveStream_In* caches = file ? FindLiveInputCacheGroup(file) : nullptr;
    if (!caches || peers.empty())
        return;
    ZnFtBlockMapPass maps(caches);
    const int64_t now = platform::Time64();
    for (CZnFtServent_Peer* peer : peers)
        if (CZnFtConnection_ShareStream* connection = peer ? FindStreamingConnection(*peer) : nullptr)
            SendBlockMapOn(*this, *connection, caches, maps, now);
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckSetActiveStream(CZnFtFile_LiveStream* file)
{
    if (!file || !file->slowPass)
        return 0;
    const int64_t now = platform::Time64();
    CZnFtStreamCacheGroup_LiveStream_In& caches = FileCaches(*file);
    std::vector<ZnFtStreamOffer> offers = CollectStreamOffers(*file);
    // The first peers to answer would otherwise choose alone: just after a loop
    // of the source that is often the publisher, with the new stream that few
    // others hold yet.
    const ZnFtActiveStreamPass pass = RunActiveStreamChoice(
        caches, offers, now, [&](const ZnFtStreamOffer* chosen) { return IsPendingHeaderAlive(caches, chosen); },
        [&] { return now - file->stateTime < kJoinSettleSeconds && AwaitsBlockMaps(*file); });
    if (!pass.stepped)
        return pass.result;
    const ZnFtActiveStreamStep& step = pass.step;
    if (!step.headerFrom)
        return step.result;
    CZnFtConnection_ShareStream* connection = FindStreamingConnection(*step.headerFrom);
    CZnFtStreamCacheGroup_In* peerCaches = ServentCaches(*step.headerFrom, false);
    CZnFtStreamCache_In* peerCache = peerCaches ? InputCacheByAlias(*peerCaches, step.peerAliasId) : nullptr;
    if (!connection || !peerCache)
        return 0;
    CZnParamMessage message;
    BuildStreamHeaderRequest(message, step.peerAliasId);
    // The header request is not held back with small writes.
    if (!SendParamMessage(connection, message, false, false))
        return 0;
    caches.headerRequestCacheIndex = static_cast<int32_t>(peerCache->AllocateObjectIndex());
    caches.headerRequestConnectionIndex = static_cast<int32_t>(connection->AllocateObjectIndex());
    return 1;
}
