#pragma once
// Files the ASF data packets a media-server client receives into the packet groups
// of the file's input cache (one group per second of send time, packets in send-time
// order), keeps the media-server servent's mirror of the seconds it delivered, and
// completes groups once the packets around them show that nothing is missing.
#include <cstdint>

#include "core/ZnByteBuffer.h"

class CZnFtBaseConnection;
class CZnFtBaseStreamHeader;
class CZnFtBaseStreamPacketGroup;

// Seconds a cache or the mirror may run ahead of its first sequence.
constexpr int32_t kAsfInsertWindowSeconds = 120;

// Parses `bytes` (one whole data packet) and files it. `originalSequence` is the
// packet's number in the server's delivery (location id or RTP sequence number).
// True when the packet was filed, or dropped as stale, duplicate, of another origin
// or for a completed group; false when it did not parse or an object it needs is
// missing. `now` is in seconds since 1970.
bool InsertAsfStreamPacket(CZnFtBaseConnection* connection, ZnByteBuffer& bytes, int32_t originalSequence,
                           int64_t now);

// Makes the group COMPLETED when its packets continue those of the group before it
// without a gap and the groups after it continue every stream it carries. A stream
// that the following groups do not carry counts when its last media object in the
// group is whole, so a sparse stream does not hold its groups back for ever.
void CheckAsfPacketGroupCompletion(CZnFtBaseStreamPacketGroup* group, const CZnFtBaseStreamHeader* header);
