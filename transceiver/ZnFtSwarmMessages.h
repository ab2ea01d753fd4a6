#pragma once
// Swarm messages over the model: their ageing, what to relay to a peer, what a
// peer's header or body does to the file's copy, and the source announcement a
// node fed by the media server keeps alive.
#include <cstdint>
#include <vector>

#include "core/Uint128.h"

class CZnFtBaseMessageGroup;
class CZnFtParamMessage;
class CZnParamMessage;
class ZnByteBuffer;

inline constexpr int64_t kMaxMessageAgeStep = 157680000; // five years of seconds
inline constexpr int32_t kRelayTtlMargin = 10;
inline constexpr int32_t kSourceAnnouncementKind = 3;
inline constexpr int32_t kSourceAnnouncementTtl = 300;
// Messages one file (and one peer's record) keeps: announcements are few, so a
// flood of ids from one peer is cut off here rather than growing the file.
inline constexpr int32_t kMaxSwarmMessages = 256;

// Every message loses `elapsed` seconds (at most five years); those that reach
// 0 go. Returns how many went.
int32_t AgeSwarmMessages(CZnFtBaseMessageGroup& messages, int64_t elapsed);

// The peer's record of the id with its TTL lowered to `ttl`, made when missing
// and there is room.
void NotePeerRecord(CZnFtBaseMessageGroup& peer, const UINT128& id, int32_t ttl);

// The file's messages (TTL above 10) the peer has not had with a TTL within 10
// of the file's; their records in the peer's group are brought up to date.
std::vector<const CZnFtParamMessage*> SelectMessagesToRelay(const CZnFtBaseMessageGroup& file,
                                                            CZnFtBaseMessageGroup& peer);
// One MessageBodyData per message, one after the other, each with TTL - 1.
void EncodeRelay(const std::vector<const CZnFtParamMessage*>& messages, ZnByteBuffer& out);

// A MessageHeaderData, MessageBodyData or MessageBodyResponse from a peer: its TTL
// (at most 300) lowers the peer's record and the file's copy, an unknown id makes
// a new copy, and a body that decodes completes it. `bodyRequired`: a response
// must carry a decodable body. 0 for a TTL of 0 or a missing id.
int32_t TakeSwarmMessage(CZnFtBaseMessageGroup& file, CZnFtBaseMessageGroup& peer, const CZnParamMessage& message,
                         bool withBody, bool bodyRequired);

// The source announcements among the messages (none without a group): how many
// nodes of the swarm are known to take the stream from the media server.
int32_t CountSourceAnnouncements(const CZnFtBaseMessageGroup* messages);

// The source announcement of a node fed by its media server: made on first need
// under `messageId` (drawn once when zero) and renewed to TTL 300.
CZnFtParamMessage& RenewSourceAnnouncement(CZnFtBaseMessageGroup& file, UINT128& messageId);
