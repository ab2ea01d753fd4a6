#pragma once
// Groups of stream caches: a peer servent's input caches, a file's input caches
// with the choice of its active stream, and the caches a servent sends from.
#include <cstdint>

#include "core/ZnCustomContainerObject.h"

class CZnFtBaseStreamCache;

class CZnFtBaseStreamCacheGroup : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseStreamCacheGroup)

public:
    // The first cache of the group with that alias id, or null.
    CZnFtBaseStreamCache* FindCacheByAliasId(int32_t aliasId) const;
};

class CZnFtStreamCacheGroup_In : public CZnFtBaseStreamCacheGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamCacheGroup_In)

public:
    // When the group's caches or their windows last changed (seconds).
    int64_t changeTime = 0;
    // A peer's mirror: the peer's alias id of the stream its cache list named
    // first, the stream the peer itself plays; 0 before a list.
    int32_t announcedCurrentAliasId = 0;
};

class CZnFtStreamCacheGroup_LiveStream_In : public CZnFtStreamCacheGroup_In {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamCacheGroup_LiveStream_In)

public:
    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

    // Average uploads per completed group of the active stream, times 1000.
    int32_t transferCapacity = 0;
    int32_t previousStreamAliasId = 0;
    int32_t currentStreamAliasId = 0; // the stream the file plays and offers
    int32_t nextStreamAliasId = 0;
    int32_t lastStreamAliasId = 0;
    // The pending request for a peer cache's header.
    int32_t headerRequestCacheIndex = 0;
    int32_t headerRequestConnectionIndex = 0;
    int64_t headerRequestTime = 0;
};

class CZnFtStreamCacheGroup_Out : public CZnFtBaseStreamCacheGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamCacheGroup_Out)
};
