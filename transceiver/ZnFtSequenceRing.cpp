/*
 * Finds order, distance and steps on a ring by weighing the direct gap against the gap across the
 * wrap, in unsigned arithmetic.
 */
#include "transceiver/ZnFtSequenceRing.h"

int CompareSequenceOnRing(uint32_t x, uint32_t y, uint32_t ring)
{
    if (x == y)
        return 0;
    if (x < y)
        return (y - x) < (ring + x - y) ? -1 : 1;
    return (x - y) < (ring + y - x) ? 1 : -1;
}

int32_t ZnFtSequenceRing::Distance(uint32_t a, uint32_t b) const
{
    if (a == b)
        return 0;
    if (a < b) {
        const uint32_t d = b - a;
        const uint32_t w = size - b + a;
        return d < w ? static_cast<int32_t>(d) : static_cast<int32_t>(0u - w);
    }
    // With size 100, going from 95 to 5 the direct gap is 90 and the one across the wrap 10, so
    // the result is 10; from 5 to 95 it is -10.
    const uint32_t d = a - b;
    const uint32_t w = size - a + b;
    return d >= w ? static_cast<int32_t>(w) : static_cast<int32_t>(0u - d);
}

uint32_t ZnFtSequenceRing::Advance(uint32_t a, int32_t step) const
{
    // Modulo R + 1 in 64 bits: any step, and a start outside the ring, land inside it.
    const int64_t values = int64_t{size} + 1;
    const int64_t moved = (int64_t{a} % values + step % values) % values;
    // The remainder keeps the sign of a negative step: one step back from 0 gives -1, which is
    // lifted to size.
    return static_cast<uint32_t>(moved < 0 ? moved + values : moved);
}
