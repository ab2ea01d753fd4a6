/*
 * Looks up a group's stream caches by alias id and dumps the alias ids a live-stream group keeps;
 * these are plain numbers, not pointers, so the cache behind one has to be looked up before use.
 */
#include "transceiver/ZnFtBaseStreamCacheGroup.h"

#include "transceiver/ZnFtBaseStreamCache.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseStreamCacheGroup, CZnCustomContainerObject)
ZN_IMPLEMENT_DYNCREATE(CZnFtStreamCacheGroup_In, CZnFtBaseStreamCacheGroup)
ZN_IMPLEMENT_DYNCREATE(CZnFtStreamCacheGroup_LiveStream_In, CZnFtStreamCacheGroup_In)
ZN_IMPLEMENT_DYNCREATE(CZnFtStreamCacheGroup_Out, CZnFtBaseStreamCacheGroup)

CZnFtBaseStreamCache* CZnFtBaseStreamCacheGroup::FindCacheByAliasId(int32_t aliasId) const
{
    // A new cache has alias id 0, so a search for 0 can match one that has not been given an alias
    // yet.
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child)) {
        auto* cache = DynamicDownCast<CZnFtBaseStreamCache>(child);
        if (cache && cache->aliasId == aliasId)
            return cache;
    }
    return nullptr;
}

void CZnFtStreamCacheGroup_LiveStream_In::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnFtStreamCacheGroup_In::DumpDetails(lines, flags);
    DumpNameValueIfSet(lines, "Previous Stream Alias ID", previousStreamAliasId);
    DumpNameValueIfSet(lines, "Current Stream Alias ID", currentStreamAliasId);
    DumpNameValueIfSet(lines, "Next Stream Alias ID", nextStreamAliasId);
    DumpNameValueIfSet(lines, "Last Stream Alias ID", lastStreamAliasId);
}
