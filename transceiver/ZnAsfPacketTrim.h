#pragma once
// Takes payloads out of an ASF data packet while keeping it a well-formed packet of
// the same size: the payloads that stay move up and the padding grows by what left.
#include <cstdint>
#include <vector>

class ZnByteBuffer;

enum class ZnAsfTrimResult {
    Unchanged, // every payload stays; `out` untouched
    Trimmed,   // `out` holds the packet without the payloads left out
    Empty,     // no payload stays: the packet is better not sent at all
    Impossible // the packet cannot be rewritten (a single payload kept in part,
               // padding that would not fit its field, or it does not parse);
               // send it as it is
};

// `keep[i]` says whether payload i (in packet order) stays; a missing entry keeps it.
// A packet of a single payload can only stay whole or go.
ZnAsfTrimResult TrimAsfPacketPayloads(const ZnByteBuffer& packet, const std::vector<bool>& keep, ZnByteBuffer& out);
