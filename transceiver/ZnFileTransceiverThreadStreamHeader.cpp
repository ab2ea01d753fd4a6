// A stream header received on a connection becomes one of the file's input
// caches; from a media server it also becomes the servent's mirror of the stream,
// which names the file's cache the server's packets are filed into.
#include "core/ZnDebugFlags.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtActiveStream.h"
#include "transceiver/ZnFtBaseConnection.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

// Connection, connection group, servent; servent group, servent group group, file.
constexpr int kServentGeneration = 2;
constexpr int kFileGeneration = 3;

template <class T>
T* FindOrCreate(CZnContainerObject* container)
{
    return DynamicDownCast<T>(CZnContainerObject::FindOrCreateChild(container, T::GetThisClass()));
}

// The servent's one mirror cache: the file's cache as the media server delivers it.
bool MirrorFileCache(CZnFtBaseServent& servent, const CZnFtStreamCache_In& cache)
{
    auto* mirrors = FindOrCreate<CZnFtStreamCacheGroup_In>(&servent);
    if (!mirrors)
        return false;
    mirrors->DeleteAllChildren();
    auto* mirror = DynamicDownCast<CZnFtStreamCache_In>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, mirrors));
    if (!mirror)
        return false;
    mirror->hashId = cache.hashId;
    mirror->aliasId = cache.aliasId;
    mirror->isArchive = cache.isArchive;
    mirror->isBroadcast = cache.isBroadcast;
    mirror->isSeekable = cache.isSeekable;
    mirror->age = cache.age;
    return true;
}

} // namespace

bool CZnFileTransceiverThread::SetStreamHeader(CZnFtBaseConnection* connection, const ZnByteBuffer& header)
{
    auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, kServentGeneration));
    auto* file = servent ? DynamicDownCast<CZnFtFile_WmsLiveStream>(CZnObject::GetAncestor(servent, kFileGeneration))
                         : nullptr;
    if (!file) {
        ZN_DEBUG_FLAG("stream header on a connection without a servent of a live stream");
        return false;
    }
    const bool fromMediaServer = DynamicDownCast<CZnFtServent_MediaServer>(servent) != nullptr;
    const CZnFtStreamCacheGroup_In* announcedBy = nullptr;
    if (!fromMediaServer) {
        // A peer's header counts only for a stream the peer announced.
        if (!DynamicDownCast<CZnFtServent_Peer>(servent))
            return false;
        announcedBy = DynamicDownCast<CZnFtStreamCacheGroup_In>(
            servent->FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), false));
        if (!announcedBy)
            return false;
    }
    auto* fileCaches = FindOrCreate<CZnFtStreamCacheGroup_LiveStream_In>(file);
    CZnFtStreamCache_In* cache =
        fileCaches ? FileStreamHeader(*fileCaches, header, announcedBy, platform::Time64()) : nullptr;
    if (!cache)
        return false;
    return !fromMediaServer || MirrorFileCache(*servent, *cache);
}
