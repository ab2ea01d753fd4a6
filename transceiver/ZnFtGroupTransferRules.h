#pragma once
// The arithmetic of packet-group transfers: what a request to a peer costs, how
// much room a group needs before it leaves the window, how often a group may be
// uploaded, how servable peers rank, and when a request has waited too long.
// Everything that multiplies rates runs in 64 bits: a maximum bit rate above
// 4.29 Mbit/s, or the all-ones "unknown" rate, would overflow 32 bits.
#include <cstdint>

inline constexpr uint32_t kTransferMinRateBase = 8192;       // bits per second
inline constexpr uint32_t kTransferUnknownBitRate = 0xFFFFFFFFu;
inline constexpr uint32_t kTransferMinReceiveRate = 1024;     // bytes per second
inline constexpr uint32_t kTransferMaxReceiveRate = 10485760;
inline constexpr int32_t kTransferMaxWindow = 360;           // slots of the scheduler's table
inline constexpr int32_t kTransferShortWindow = 120;
inline constexpr uint64_t kTransferRequestSlackMs = 15000;
inline constexpr int32_t kTransferMaxUploadQuota = 5;
inline constexpr int32_t kTransferPreviousStreamQuota = 2;
inline constexpr int32_t kTransferFullQuotaBehindEdge = 30;

// The stream's maximum bit rate as the cost rule takes it: at least 8192; an
// unknown rate counts as that floor rather than as 4 Gbit/s.
uint32_t RequestRateBase(uint32_t maxBitRate);

// Milliseconds to fetch one second of stream from the peer plus a penalty for
// its failed requests: rateBase * 1000 / (r * 8) + (1000 - ratio) * 5000 / ratio,
// ratio = blocks received per 1000 requests (100 without requests, bounded to
// 100..1000), r = the receive rate bounded to 1024..10 MiB.
uint64_t ComputeRequestCost(uint32_t rateBase, int32_t requestsSent, int32_t blocksReceived, uint32_t receiveRate);

// Whether a group at `index` of a window of `windowSize` slots stays long enough
// for a fetch of `cost` ms plus 15 s (a short window counts as 120 long).
bool HasRoomForRequest(int32_t index, int32_t windowSize, uint64_t cost);

// How long a freshly offered group near the live edge waits before it is asked
// for, by the file's transfer capacity (uploads per group x 1000): 8, 6, 4 or 0 s.
int64_t RequestWaitSeconds(int32_t transferCapacity);

// Upload quota of a completed group `behindEdge` sequences before the cache's
// last: 5 from 30 behind, else the swarm's average uploads per group rising to 5.
int32_t ComputeUploadQuota(int32_t behindEdge, int32_t transferCapacity);

// Whether a media server filed a packet into the cache within the last 30 s
// (`lastSourceInsertTime` 0: never).
inline constexpr int64_t kTransferSourceFedSeconds = 30;
bool IsFedByMediaServer(int64_t lastSourceInsertTime, int64_t now);

// Rank of a peer among those to serve: (its receive rate / 1024) x its transfer
// capacity / 1000, bounded to int32.
int32_t ComputeTransferScore(uint32_t peerReceiveRate, int32_t peerTransferCapacity);

// Request time-outs. A REQUESTED group waits 15 s for an answer (30 s for peers
// before build 11). An ACCEPTED group waits 30 s, longer only while bytes of an
// unfinished message keep arriving (`partialAgeMs`: ms since the last such bytes,
// negative when none are pending) and never beyond 120 s. Complete messages of
// other kinds (block maps, cache lists) are not its data.
inline constexpr uint32_t kTransferRequestTimeoutMs = 15000;
inline constexpr uint32_t kTransferOldPeerRequestTimeoutMs = 30000;
inline constexpr int32_t kTransferRequestTimeoutBuild = 11;
inline constexpr uint32_t kTransferAcceptedTimeoutMs = 30000;
inline constexpr uint32_t kTransferAcceptedHardTimeoutMs = 120000;
bool IsRequestTimedOut(int32_t state, uint32_t stateElapsedMs, int32_t peerBuild, int64_t partialAgeMs);
