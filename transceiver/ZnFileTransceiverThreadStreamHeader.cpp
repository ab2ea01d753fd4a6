// A stream header a media server sent, filed into the file's input caches; the
// media-server servent's own cache then mirrors the file's cache of that stream.
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtActiveStream.h"
#include "transceiver/ZnFtBaseConnection.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace {

// Connection, connection group, servent; the servent's third ancestor is its file.
constexpr int kServentGeneration = 2;
constexpr int kFileGeneration = 3;

} // namespace

bool CZnFileTransceiverThread::SetStreamHeader(CZnFtBaseConnection* connection, const ZnByteBuffer& header) {
    auto* servent = DynamicDownCast<CZnFtServent_MediaServer>(CZnObject::GetAncestor(connection, kServentGeneration));
    auto* file = servent ? DynamicDownCast<CZnFtFile_WmsLiveStream>(CZnObject::GetAncestor(servent, kFileGeneration))
                         : nullptr;
    if (!file)
        return false;
    auto* fileCaches = FindLiveInputCacheGroup(file);
    if (!fileCaches) {
        fileCaches = new CZnFtStreamCacheGroup_LiveStream_In;
        file->AddChild(fileCaches);
    }
    const int64_t now = platform::Time64();
    CZnFtStreamCache_In* cache = FileStreamHeader(*fileCaches, header, nullptr, now);
    if (!cache)
        return false;

    auto* mirrors = DynamicDownCast<CZnFtStreamCacheGroup_In>(
        CZnContainerObject::FindOrCreateChild(servent, CZnFtStreamCacheGroup_In::GetThisClass()));
    if (!mirrors)
        return false;
    mirrors->DeleteAllChildren();
    auto* mirror = static_cast<CZnFtStreamCache_In*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, mirrors));
    mirror->hashId = cache->hashId;
    mirror->aliasId = cache->aliasId;
    mirror->isArchive = cache->isArchive;
    mirror->isBroadcast = cache->isBroadcast;
    mirror->isSeekable = cache->isSeekable;
    mirror->age = cache->age;
    return true;
}
