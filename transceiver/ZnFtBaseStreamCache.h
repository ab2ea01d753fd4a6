#pragma once
// A stream cache: one incarnation (alias) of a stream that a file receives or a
// servent sends. It holds its stream header and its group of packet groups.
#include <cstdint>
#include <string>

#include "core/Uint128.h"
#include "core/ZnCustomContainerObject.h"

class CZnFtBaseStreamHeader;
class CZnFtBaseStreamPacketGroupGroup;

enum ZnFtStreamCacheState : int32_t {
    STREAM_CACHE_STATE_INIT = 0,
    STREAM_CACHE_STATE_READY = 1, // its header is known
};

class CZnFtBaseStreamCache : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseStreamCache)

public:
    // READY, stamped and marked changed, unless it already was.
    void SetReady();
    bool IsReady() const { return state == STREAM_CACHE_STATE_READY; }

    // The cache's stream header, or null while it has none.
    CZnFtBaseStreamHeader* GetStreamHeader() const;
    // The header of the given class, made on first need.
    CZnFtBaseStreamHeader* GetOrCreateStreamHeader(const ZnRuntimeClass* headerClass);
    // The cache's packet groups, made on first need.
    CZnFtBaseStreamPacketGroupGroup* GetPacketGroups();

    // "STATE_INIT", "STATE_READY", else "Unknown %d".
    static std::string GetStateName(int32_t state);

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

    UINT128 hashId;       // the stream's name across the swarm
    int32_t aliasId = 0;  // the stream's name within the file's cache group
    int32_t state = STREAM_CACHE_STATE_INIT;
    int64_t stateTime = 0;
};

// A stream being received.
class CZnFtStreamCache_In : public CZnFtBaseStreamCache {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamCache_In)

public:
    // Seconds after which a cache counts as stale everywhere.
    static constexpr int32_t kStaleAge = 300;

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

    int32_t isSeekable = 0;
    int32_t isBroadcast = 0;
    int32_t isArchive = 0;
    int32_t requestedTimes = 0;
    int32_t age = 0; // seconds
    int64_t lastRequestTime = 0;
    int64_t lastReceivedTime = 0;
    int64_t lastSourceInsertTime = 0; // when a media server last filed a packet
    int32_t firstActiveSequence = 0;
    int32_t firstSequence = 0;        // oldest group held
    int32_t lastSequence = 0;         // newest group held
    int32_t lastSourceSequence = 0;   // the sequence of that media-server packet
};

// A stream being sent to a peer.
class CZnFtStreamCache_Out : public CZnFtBaseStreamCache {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtStreamCache_Out)
};
