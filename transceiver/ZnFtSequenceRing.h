#pragma once
// Arithmetic on the ring of packet-group sequences. A group's sequence is the
// whole second of its ASF send time, so sequences wrap: a complete file wraps at
// its send duration in seconds, a live broadcast at 4294967 (the largest whole
// second a 32-bit millisecond send time reaches). Every comparison and step of a
// sequence goes through here; plain `<` on sequences is wrong near the wrap.
#include <cstdint>

// -1 when x lies before y the shorter way round a ring of `ring` values, 1 when
// after, 0 when equal. A tie of the two ways gives 1 for x < y and -1 for x > y.
int CompareSequenceOnRing(uint32_t x, uint32_t y, uint32_t ring);

// The ring operations of a stream header, over ring size R.
struct ZnFtSequenceRing {
    // 2^32 / 1000: ring of a stream that does not know its length.
    static constexpr uint32_t kLiveRingSize = 4294967;

    uint32_t size = kLiveRingSize;

    int Compare(uint32_t a, uint32_t b) const { return CompareSequenceOnRing(a, b, size); }
    // Signed distance from a to b the shorter way round: positive when b follows a.
    int32_t Distance(uint32_t a, uint32_t b) const;
    // a moved by step, always a value from 0 to R. Advancing wraps over R + 1 values
    // (0 to R), while Compare and Distance take the ring as R values; peers agree on
    // both, so both stay.
    uint32_t Advance(uint32_t a, int32_t step) const;
};
