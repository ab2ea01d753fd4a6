#pragma once
// Swarm upkeep over the stream model: the candidate contacts a file may open
// active peers to, how many connections each contact gets, and how the window
// of the file's active cache follows what its best neighbour holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CZnKadContact;
class CZnKadContactGroup_Candidate;
class CZnFtStreamCache_In;
class CZnFtStreamCacheGroup_In;
struct ZnKadContactInfo;

inline constexpr int32_t kTargetPeerCount = 100;
inline constexpr int32_t kMaxActivePeers = kTargetPeerCount * 60 / 100;
// The percent of the target peer count that accepted peers may take, and the
// number of sources a new peer connection asks for.
inline constexpr int32_t kPassivePeerShare = 60;
inline constexpr int32_t kMaxCandidateContacts = 10000;
inline constexpr int32_t kActivePeerStartStepMs = 3000;

// Adds or refreshes a candidate, named by `namer` (CZnKadContact_Candidate::namer).
// False for a zero id, or when the stored record of that id is not older than
// the new one by more than 60 s. A full list (`limit` contacts) gives its oldest
// contact's place to a new id.
bool AddCandidateContact(CZnKadContactGroup_Candidate& candidates, const ZnKadContactInfo& record,
                         const std::string& namer = {}, int32_t limit = kMaxCandidateContacts);
// The namer of a candidate's record; empty for none.
std::string CandidateNamer(CZnKadContact& candidate);

// Connections to open per contact when `knownContacts` distinct contacts are
// known: 6 with few, falling to 1 with 20 or more.
int32_t ActivePeersPerContact(size_t knownContacts);

// Room for further active peers in a peer group of `servents`, `activePeers` of
// them active (never negative).
int32_t ActivePeerRoom(int32_t servents, int32_t activePeers);

// The active peers to start for one contact that already has `existing` of them,
// `perContact` wanted and `room` free: each starts 3 s after the one before, and
// they alternate between the reliable UDP stream and TCP first.
struct ZnFtActivePeerStart {
    int32_t startDelayMs = 0;
    bool preferUdp = false;
};
std::vector<ZnFtActivePeerStart> PlanActivePeerStarts(int32_t existing, int32_t perContact, int32_t room);

// The window of the best neighbour's cache of the active stream.
struct ZnFtWindowEstimate {
    int32_t first = 0;
    int32_t last = 0;
    int32_t lowest = 0;  // earliest group it holds
    int32_t highest = 0; // latest group it holds
    int32_t age = 0;
    bool fromMediaServer = false;
};

// A neighbour's cache of the active stream's hash, and whether a media server
// (rather than a peer) offers it.
struct ZnFtWindowOffer {
    const CZnFtStreamCache_In* cache = nullptr;
    bool fromMediaServer = false;
};

// The window of the best offer that is READY, not stale and offers any group: a
// media server's with an age below 30 at once, else the youngest (the first of
// equals). An offer that offers none (all its groups at their quota, as the
// source's node after a loop has the stream before) tells nothing of where the
// stream's groups are, and would keep the file from ever starting it. False
// without such an offer or without a header of the active cache.
bool EstimateActiveWindow(const CZnFtStreamCache_In& active, std::span<const ZnFtWindowOffer> offers,
                          ZnFtWindowEstimate& out);

// The processor-clock gate of the window adjustment: false after a pause of
// more than 5 s (only stamps) and within the same millisecond.
bool PassAdjustClockGate(uint32_t& stamp, uint32_t nowMs);

// Moves the active cache's window towards the estimate (`now` in seconds).
// A window or age claimed by peers never flushes a cache that is still being
// fed (data within 30 s) and never makes it older: only a media server's
// estimate, or a cache that has gone quiet, is reset to a distant window.
int32_t AdjustActiveCacheWindow(CZnFtStreamCache_In& active, const ZnFtWindowEstimate& estimate, int64_t now,
                                int64_t& groupChangeTime);

// One tick of ageing: every cache of the group one second older.
void AgeStreamCaches(CZnFtStreamCacheGroup_In& caches);

// An inactive cache keeps at most 120 - age groups, dropping the oldest.
void FilterInactiveCache(CZnFtStreamCache_In& cache);
