#pragma once
// The cache state of one file alias: whether its attributes are in memory or in the
// alias cache file, where, and when it was last used. An alias without one counts as
// loaded.
#include "core/ZnCacheFile.h"
#include "core/ZnCustomContainerObject.h"

#include <cstdint>

class CZnKadFileAlias;

class CZnKadObjectCacheHelperObject : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadObjectCacheHelperObject)

public:
    int32_t isLoaded = 0;
    int32_t isCached = 0;
    uint32_t crc32 = 0;
    int32_t accessedTimes = 0;
    int64_t lastAccessedTime = 0;
    int64_t lastLoadedTime = 0;
    int64_t lastCachedTime = 0;
    // While cached: the longest time to live among the values in the file, lowered by
    // every ageing pass, so that an alias whose values have all run out goes without
    // being read back.
    uint32_t largestTtl = 0;
    ZnRangeList cacheBlocks;

    static CZnKadObjectCacheHelperObject* Of(const CZnKadFileAlias& alias);
    // Found or made loaded, with the load time now.
    static CZnKadObjectCacheHelperObject* GetOrCreate(CZnKadFileAlias& alias, int64_t now);
    static bool IsLoaded(const CZnKadFileAlias& alias);

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;
};
