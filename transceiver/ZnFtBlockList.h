#pragma once
// The compact form of a list of packet-group sequences that a block map carries
// for one cache: a series of items, each a header byte (low 4 bits the start code,
// high 4 bits the count code), the bytes of the start value and the bytes of the
// count. Start values are absolute, relative to the window's first or last
// sequence, or relative to the previous sequence; counts are a single sequence, a
// run of n, or a bitmap of 1 to 12 bytes. Arithmetic is plain unsigned 32-bit.
//
// The decoder takes bytes from peers: it never reads past them, expands at most
// kMaxBlockListSequences sequences whatever the runs claim, and requires the
// sequences inside the window and strictly ascending in window order.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class ZnByteBuffer;
class ZnWireReader;

// The most sequences one block list may name: a sender lists caches whose window
// spans at most 358 steps, so at most 359 sequences.
inline constexpr uint32_t kMaxBlockListSequences = 359;
// The widest window a sender lists (SequenceDistance of first and last).
inline constexpr int32_t kMaxBlockMapSpan = 358;

// x lies in [first, last]; a window with last < first wraps.
bool IsSequenceInWindow(uint32_t x, uint32_t first, uint32_t last);
// The position of x in window order (valid for x inside the window).
inline uint32_t WindowPosition(uint32_t x, uint32_t first) { return x - first; }

// Appends the items for s[0..n-1] (ascending window order). Nothing for an empty
// list. False only when a bitmap would come out empty (not for a sorted list).
bool EncodeBlockMap(ZnByteBuffer& out, std::span<const uint32_t> sequences, uint32_t first, uint32_t last);

// Item decoders over a bounded reader in the entry's byte order. Each returns the
// bytes it consumed, or -1 (start code 15, bytes missing) and leaves the reader
// where it was on failure.
int32_t DecodeBlockMapStart(ZnWireReader& in, uint8_t header, uint32_t first, uint32_t last, uint32_t prev,
                            uint32_t& start);
// Appends the sequences of the item's count part; refuses (-1) to go beyond
// `limit` sequences in `out`.
int32_t DecodeBlockMapBlocks(ZnWireReader& in, uint8_t header, uint32_t start, size_t limit,
                             std::vector<uint32_t>& out);

// A whole block list. False when it is malformed: a short item, start code 15,
// more than kMaxBlockListSequences sequences, a sequence outside the window or
// not after its predecessor in window order. `swap`: the entry is big-endian.
bool DecodeBlockList(const uint8_t* data, size_t size, bool swap, uint32_t first, uint32_t last,
                     std::vector<uint32_t>& out);
