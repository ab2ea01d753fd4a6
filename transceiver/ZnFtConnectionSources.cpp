/*
 * Answers two lookups for protocol clients by walking the object tree and the file's source list.
 * Neither changes anything, and a failed lookup gives the fallback URL or null.
 */
#include "transceiver/ZnFtConnectionSources.h"

#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

// A cursor that is negative or past the end, in either the group or the entry, falls back to the
// file's source URL.
std::u16string GetCurrentSourceUrl(const CZnFtFile_LiveStream& file) {
    const int32_t group = file.sourceGroupIndex;
    const int32_t entry = file.sourceUrlIndex;
    if (group >= 0 && size_t(group) < file.sourceGroups.size()) {
        const std::vector<std::u16string>& urls = file.sourceGroups[size_t(group)];
        if (entry >= 0 && size_t(entry) < urls.size())
            return urls[size_t(entry)];
    }
    return file.sourceUrl;
}

CZnFtStreamHeader_Asf* GetActiveAsfStreamHeader(CZnFtConnection_Stream* connection) {
    // Connection, connection group, servent, servent group, servent group group, file.
    auto* servent = DynamicDownCast<CZnFtServent_MediaServer>(CZnObject::GetAncestor(connection, 2));
    auto* file = DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(connection, 5));
    if (!servent || !file)
        return nullptr;
    auto* serventCaches = DynamicDownCast<CZnFtStreamCacheGroup_In>(
        servent->FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), true));
    // Only the servent's first cache is considered, and it serves just to supply the hash id to
    // look for.
    auto* first = serventCaches ? DynamicDownCast<CZnFtBaseStreamCache>(serventCaches->GetFirstChild()) : nullptr;
    CZnFtStreamCacheGroup_LiveStream_In* fileCaches = first ? FindLiveInputCacheGroup(file) : nullptr;
    if (!fileCaches)
        return nullptr;
    // The first file cache with that hash id decides: if its header is not an ASF one the result
    // is null, and later caches are not tried.
    for (CZnObject* child = fileCaches->GetFirstChild(); child; child = fileCaches->GetNextChild(child))
        if (auto* cache = DynamicDownCast<CZnFtBaseStreamCache>(child); cache && cache->hashId == first->hashId)
            return DynamicDownCast<CZnFtStreamHeader_Asf>(cache->GetStreamHeader());
    return nullptr;
}
