#pragma once
// The client side of packet-group transfers over the stream model: which group
// of the active stream to ask which peer for, and which requests have waited too
// long. The functions change the model (group states, counters, stamps) and list
// the messages to send; the caller sends them on the peers' connections.
#include <cstdint>
#include <span>
#include <vector>

class CZnFtServent_Peer;
class CZnFtStreamCache_In;
class CZnFtStreamCacheGroup_LiveStream_In;
class CZnFtStreamPacketGroup_In;

// A peer with a streaming connection and what that connection measured.
struct ZnFtSchedulerPeer {
    CZnFtServent_Peer* servent = nullptr;
    uint32_t receiveRate = 0; // bytes per second on the connection, 0 while unknown
};

// One StreamBlockRequest to send: {74 = the peer's alias id, 77 = sequence}.
struct ZnFtGroupRequest {
    CZnFtServent_Peer* servent = nullptr;
    int32_t peerAliasId = 0;
    int32_t sequence = 0;
};

struct ZnFtSchedulerResult {
    int32_t result = 0;            // 1 when the pass ran to its end
    int32_t nearOutstanding = 0;   // requests outstanding in the minute after the playing point
    int32_t requestsSent = 0;      // add to the file's requests-sent total
    std::vector<ZnFtGroupRequest> requests;
};

inline constexpr int32_t kMaxPeersWithRequests = 20;

// One pass of the request scheduler over the file's active cache and the peers
// (in the order of the file's peer group). `now` in seconds.
ZnFtSchedulerResult ScheduleGroupRequests(CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                          std::span<const ZnFtSchedulerPeer> peers, int64_t now);

// Cancels the peer's requests that timed out (see IsRequestTimedOut), with the
// file's matching groups. `partialAgeMs`: ms since bytes of an unfinished
// message last arrived on the peer's connection, negative when none are pending.
// Returns the number cancelled.
int32_t CancelTimedOutRequests(CZnFtServent_Peer& peer, CZnFtStreamCacheGroup_LiveStream_In* fileCaches,
                               uint32_t nowTick, int64_t partialAgeMs);
