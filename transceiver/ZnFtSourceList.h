#pragma once
// The source list a node hands to its peers: its own contact record and those of
// the peers it streams with. It answers a peer's source list request and goes
// with the refusal of a peer there is no room for, so that the refused node
// learns where else the swarm is.
#include <cstdint>

class CZnFtBaseFile;
class CZnFtServentGroup_Peer;
class ZnByteBuffer;

// This node's own contact record first, then those of at most `wanted` (60 at
// most) peers that stream with it, each encoded as a parameter message, one after
// the other into `out`.
void EncodeSourceList(const CZnFtBaseFile& file, const CZnFtServentGroup_Peer& peers, uint32_t wanted,
                      ZnByteBuffer& out);
