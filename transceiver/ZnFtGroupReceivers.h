#pragma once
// The receivers of the packet-group messages over the stream model: a peer's
// answer to this node's request, the data it sends, and its acknowledgement of
// data this node sent. The caller sends the answers they name.
#include <cstdint>

class CZnFtServent_Peer;
class CZnFtStreamCacheGroup_LiveStream_In;
class ZnByteBuffer;

// Acknowledgement codes of StreamBlockAck.
enum ZnFtGroupAckCode : int32_t {
    GROUP_ACK_OK = 0,
    GROUP_ACK_UNKNOWN_CACHE = 19,
    GROUP_ACK_NOT_LIVE = 20,
    GROUP_ACK_NO_GROUP = 25,
    GROUP_ACK_ALREADY_COMPLETE = 26,
    GROUP_ACK_UNEXPECTED = 27,
    GROUP_ACK_UNREADABLE = 28,
};

// StreamBlockResponse {74 = the peer's alias id, 77, 133}: a refusal makes both
// the peer's and the file's group DENIED, an acceptance ACCEPTED unless the
// file's group is complete or accepted from another peer. 0 when the groups are
// not there. `now` in seconds.
int32_t TakeStreamBlockResponse(CZnFtStreamCacheGroup_LiveStream_In* fileCaches, CZnFtServent_Peer& peer,
                                int32_t peerAliasId, int32_t sequence, int32_t code, int64_t now);

// StreamBlockData {74 = the peer's alias id, 77, 81, 5}: fills the file's group
// and returns the code to acknowledge. `fileCaches` null: the channel is not a
// live stream.
int32_t TakeStreamBlockData(CZnFtStreamCacheGroup_LiveStream_In* fileCaches, CZnFtServent_Peer& peer,
                            int32_t peerAliasId, int32_t sequence, int32_t age, const ZnByteBuffer& packets,
                            int64_t now);

// StreamBlockAck {74 = this node's alias id, 77, 133}: drops the output group;
// a refusal of data this node sent gives the upload back to the file's group of
// `fileCaches`. 1 when the output group was there.
int32_t TakeStreamBlockAck(CZnFtStreamCacheGroup_LiveStream_In* fileCaches, CZnFtServent_Peer& peer, int32_t aliasId,
                           int32_t sequence, int32_t code);
