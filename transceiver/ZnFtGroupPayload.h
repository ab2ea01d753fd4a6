#pragma once
// The payload of StreamBlockData: for each packet of the group in order, the
// prefix varint of its byte count followed by its bytes (one ASF data packet).
#include <cstdint>

class CZnFtBaseStreamPacketGroup;
class ZnByteBuffer;

void EncodeStreamPacketGroup_Asf(const CZnFtBaseStreamPacketGroup& group, ZnByteBuffer& out);

// Replaces the group's packets with those of the payload. False (the group then
// holds no packets) when a count is missing, 0, beyond the bytes left or beyond what
// one "$D" chunk to a player carries, or when a packet does not parse to exactly its
// count.
bool ExtractStreamPacketGroup_Asf(CZnFtBaseStreamPacketGroup& group, const ZnByteBuffer& payload);
