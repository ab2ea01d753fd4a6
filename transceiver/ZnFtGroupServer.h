#pragma once
// The server side of packet-group transfers over the stream model: which of the
// peers' requests to refuse, which peers to serve first, and how often a group
// may be uploaded. The functions change the model (output groups, upload counts,
// the file's transfer capacity, counters) and list the messages to send.
#include <cstdint>
#include <span>
#include <vector>

class CZnFtServent_Peer;
class CZnFtStreamCacheGroup_LiveStream_In;
class CZnFtStreamPacketGroup_Media;

// A peer with a streaming connection and the receive rate it reported.
struct ZnFtServingPeer {
    CZnFtServent_Peer* servent = nullptr;
    uint32_t peerReceiveRate = 0;
};

// StreamBlockResponse {code, 74 = alias id, 77 = sequence}.
struct ZnFtGroupAnswer {
    CZnFtServent_Peer* servent = nullptr;
    int32_t aliasId = 0;
    int32_t sequence = 0;
    int32_t code = 0;
};

// StreamBlockData {74, 77, 81 = age, 5 = the group's packets}, after an accepting
// StreamBlockResponse when `acceptFirst` (peers of build 11 and later).
struct ZnFtGroupTransfer {
    CZnFtServent_Peer* servent = nullptr;
    int32_t aliasId = 0;
    int32_t sequence = 0;
    int32_t age = 0;
    const CZnFtStreamPacketGroup_Media* group = nullptr;
    bool acceptFirst = false;
};

struct ZnFtServeResult {
    int32_t result = 0;
    std::vector<ZnFtGroupAnswer> refusals;
    std::vector<ZnFtGroupTransfer> transfers;
};

// Refusal codes of StreamBlockResponse.
enum ZnFtGroupRefusalCode : int32_t {
    GROUP_REFUSAL_UNKNOWN_CACHE = 19,
    GROUP_REFUSAL_AT_QUOTA = 24,
    GROUP_REFUSAL_NO_GROUP = 25,
    GROUP_REFUSAL_NOT_SERVED_IN_TIME = 29,
    GROUP_REFUSAL_INCOMPLETE = 30,
};

inline constexpr int32_t kMaxPeersReceiving = 30;

// The peers (each once, in the order of the refusals) refused a group that is
// at its upload quota or that this node does not hold: they asked from a block
// map older than what this node offers now.
std::vector<CZnFtServent_Peer*> PeersAskingFromOldOffers(std::span<const ZnFtGroupAnswer> refusals);

// One serving pass over the current (and previous) stream.
ZnFtServeResult ServeGroupRequests(CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                   std::span<const ZnFtServingPeer> peers);

// Drops the peer's requests that were not served within 5 s (answered 29, in
// `refusals`) and the served or refused ones older than 60 s.
void ExpireServedRequests(CZnFtServent_Peer& peer, uint32_t nowTick, std::vector<ZnFtGroupAnswer>& refusals);

// A StreamBlockRequest for this node's cache `aliasId`: queued as a REQUESTED
// output group (0), or GROUP_REFUSAL_UNKNOWN_CACHE to answer. `now` in seconds.
int32_t TakeStreamBlockRequest(CZnFtStreamCacheGroup_LiveStream_In* fileCaches, CZnFtServent_Peer& peer,
                               int32_t aliasId, int32_t sequence, int64_t now);
