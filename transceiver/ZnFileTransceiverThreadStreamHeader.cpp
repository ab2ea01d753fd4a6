// Stream headers that arrive on a connection (from a media server, or from a peer
// that announced the stream) are filed into the file's input caches.
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtActiveStream.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

template <class Group>
Group* FindOrCreateGroup(CZnContainerObject* owner) {
    return DynamicDownCast<Group>(CZnContainerObject::FindOrCreateChild(owner, Group::GetThisClass()));
}

} // namespace

bool CZnFileTransceiverThread::SetStreamHeader(CZnFtConnection_Stream* connection, const ZnByteBuffer& header) {
    // Connection, connection group, servent, servent group, servent group group, file.
    auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, 2));
    auto* file = DynamicDownCast<CZnFtFile_WmsLiveStream>(CZnObject::GetAncestor(connection, 5));
    if (!servent || !file)
        return false;
    auto* fileCaches = FindOrCreateGroup<CZnFtStreamCacheGroup_LiveStream_In>(file);
    if (!fileCaches)
        return false;
    const int64_t now = platform::Time64();
    if (DynamicDownCast<CZnFtServent_Peer>(servent)) {
        // Only a stream the peer announced in its cache list is taken.
        auto* announced = DynamicDownCast<CZnFtStreamCacheGroup_In>(
            servent->FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), true));
        return announced && FileStreamHeader(*fileCaches, header, announced, now);
    }
    if (!DynamicDownCast<CZnFtServent_MediaServer>(servent))
        return false;
    CZnFtStreamCache_In* cache = FileStreamHeader(*fileCaches, header, nullptr, now);
    if (!cache)
        return false;
    // The servent's own input cache names the stream it brings: the one just filed.
    auto* own = FindOrCreateGroup<CZnFtStreamCacheGroup_In>(servent);
    if (!own)
        return false;
    own->DeleteAllChildren();
    auto* mirror = DynamicDownCast<CZnFtStreamCache_In>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, own));
    if (!mirror)
        return false;
    mirror->hashId = cache->hashId;
    mirror->aliasId = cache->aliasId;
    mirror->isArchive = cache->isArchive;
    mirror->isBroadcast = cache->isBroadcast;
    mirror->isSeekable = cache->isSeekable;
    mirror->age = cache->age;
    return true;
}
