#pragma once
// Block maps: which packet groups of which caches a node can give. The payload of
// a block map is one serialised parameter message per offered cache (alias id,
// age, window first..last and the encoded block list); the receiver mirrors each
// entry into its picture of the peer's caches.
#include <cstdint>
#include <span>
#include <vector>

#include "core/ZnByteBuffer.h"

class CZnFtBaseStreamPacketGroup;
class CZnFtServent_Peer;
class CZnFtStreamCache_In;
class CZnFtStreamCacheGroup_In;
struct ZnFtShareStreamState;

// The oldest age a peer may claim for a cache: staleness is all that matters
// beyond it, and a bound keeps `age + 1` from wrapping to the youngest age.
inline constexpr int32_t kMaxClaimedCacheAge = 600;
// Caches one block map may name; a node offers its current and previous stream.
inline constexpr int32_t kMaxBlockMapEntries = 16;

// Appends one entry {74 alias id, 91 age + 1, 75 first, 76 last, 5 block list}.
void AppendBlockMapEntry(ZnByteBuffer& out, int32_t aliasId, int32_t age, uint32_t first, uint32_t last,
                         std::span<const uint32_t> sequences);

// The entries of every READY cache with a header in the group: the COMPLETED
// groups inside the cache's window that are still below their upload quota.
// Caches whose window spans more than kMaxBlockMapSpan are left out. Returns the
// number of groups listed.
int32_t BuildBlockMapEntries(const CZnFtStreamCacheGroup_In& caches, ZnByteBuffer& out);

enum ZnFtBlockMapResult : int32_t {
    BLOCK_MAP_APPLIED = 0,
    BLOCK_MAP_BAD_ENTRY = 1, // an entry does not decode: answer 17, streaming goes on
    BLOCK_MAP_BAD_LIST = 2,  // a block list is malformed: answer 17, streaming ends
};

// Mirrors the entries into the peer's caches (by the peer's alias ids; entries
// for unknown caches are skipped). Each named cache takes the window, the age the
// peer sent (bounded by kMaxClaimedCacheAge) and becomes READY.
ZnFtBlockMapResult ApplyBlockMap(CZnFtStreamCacheGroup_In& peerCaches, const ZnByteBuffer& entries);

// Brings the peer cache's groups in line with the sequences it offers (sorted in
// window order): offered groups are READY (a DENIED or CANCELLED one again),
// groups outside the window go, groups no longer offered go unless a request for
// them runs (REQUESTED or ACCEPTED). An empty list deletes every group.
void ApplyBlockList(CZnFtStreamCache_In& peerCache, std::span<const uint32_t> sequences, uint32_t first,
                    uint32_t last);

// Whether the next block map to the peer is due (`now` in seconds): every 2 s to
// a peer that follows the live edge through this node; otherwise every 16 s while
// the peer does not ask this node for groups, else 2, 4 or 8 s by the peer's
// transfer capacity.
bool IsBlockMapDue(int64_t now, const CZnFtServent_Peer& peer, const ZnFtShareStreamState& connection);

// The block-map entries of one pass over a file's peers, built once, when the
// first peer needs them. No caches: no entries.
class ZnFtBlockMapPass {
public:
    explicit ZnFtBlockMapPass(const CZnFtStreamCacheGroup_In* caches) : m_caches(caches) {}
    const ZnByteBuffer& Entries()
    {
        Build();
        return m_entries;
    }
    int32_t Groups()
    {
        Build();
        return m_groups;
    }

private:
    void Build();

    const CZnFtStreamCacheGroup_In* m_caches = nullptr;
    bool m_built = false;
    int32_t m_groups = 0;
    ZnByteBuffer m_entries;
};

// Whether a block map goes to the peer in this pass (`now` in seconds): its
// first; one after a change of this node's streams (`changeTime`); one that
// IsBlockMapDue; or, when the last one listed no group, one as soon as there are
// groups to list, at most every 2 s.
bool WantsBlockMap(int64_t now, const CZnFtServent_Peer& peer, const ZnFtShareStreamState& connection,
                   int64_t changeTime, ZnFtBlockMapPass& pass);

// Counts a block map listing `groups` groups as sent on the connection now.
void NoteBlockMapSent(ZnFtShareStreamState& connection, int64_t now, int32_t groups);
