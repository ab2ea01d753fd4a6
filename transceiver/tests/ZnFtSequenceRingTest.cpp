#include "transceiver/ZnFtSequenceRing.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t R = ZnFtSequenceRing::kLiveRingSize;

struct CompareCase { uint32_t x, y, ring; int expected; };

TEST(ZnFtSequenceRing, CompareOnRing)
{
    const CompareCase cases[] = {
        {5, 5, 255, 0},
        {1, 2, 100, -1},
        {2, 1, 100, 1},
        {250, 3, 255, -1},   // 3 follows 250 round the ring
        {3, 250, 255, 1},
        {0, 50, 100, 1},     // tie of both ways, x < y
        {50, 0, 100, -1},    // tie of both ways, x > y
        {0, 49, 100, -1},
        {49, 0, 100, 1},
        {R - 1, 0, R, -1},
        {0, R - 1, R, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareSequenceOnRing(c.x, c.y, c.ring), c.expected) << c.x << " vs " << c.y << " on " << c.ring;
}

struct DistanceCase { uint32_t ring, a, b; int32_t expected; };

TEST(ZnFtSequenceRing, Distance)
{
    const DistanceCase cases[] = {
        {R, 7, 7, 0},
        {R, 10, 20, 10},
        {R, 20, 10, -10},
        {R, R - 7, 5, 12},   // the way round is shorter
        {R, 5, R - 7, -12},
        {100, 0, 50, -50},   // tie: a < b goes back
        {100, 50, 0, 50},    // tie: a > b goes forward
        {100, 0, 49, 49},
        {100, 49, 0, -49},
    };
    for (const auto& c : cases)
        EXPECT_EQ((ZnFtSequenceRing{c.ring}.Distance(c.a, c.b)), c.expected) << c.a << " -> " << c.b << " on " << c.ring;
}

struct AdvanceCase { uint32_t ring, a; int32_t step; uint32_t expected; };

TEST(ZnFtSequenceRing, AdvanceWrapsOverRingPlusOne)
{
    const AdvanceCase cases[] = {
        {R, 4294967, 1, 0},
        {R, 0, -1, 4294967},
        {R, R, 0, R},
        {R, 10, 5, 15},
        {R, 15, -5, 10},
        {R, R - 2, 5, 2},
        {R, 3, -5, R - 1},
        {100, 99, 1, 100},
        {100, 99, 2, 0},
        {100, 0, -101, 0},
        {100, 50, 101, 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ((ZnFtSequenceRing{c.ring}.Advance(c.a, c.step)), c.expected) << c.a << " + " << c.step << " on " << c.ring;
}

// The largest steps and the ends of the value range: every result lies on the ring
// and is the true remainder (worked out by hand), with no overflow on the way.
TEST(ZnFtSequenceRing, ExtremeStepsLandOnTheRing)
{
    const AdvanceCase advances[] = {
        {R, 0, INT32_MIN, 352},                // -2^31 mod (R + 1)
        {R, 0, INT32_MAX, 4294615},
        {R, R, INT32_MAX, 4294614},
        {R, UINT32_MAX, INT32_MAX, 4293910},   // a start beyond the ring is taken mod R + 1
        {R, UINT32_MAX, INT32_MIN, 4294615},
        {UINT32_MAX, 0, INT32_MIN, 2147483648u},
        {UINT32_MAX, UINT32_MAX, INT32_MAX, 2147483646u},
        {UINT32_MAX, UINT32_MAX, 1, 0},
        {0, 12345, INT32_MAX, 0},              // a ring of one value
    };
    for (const auto& c : advances) {
        const uint32_t moved = ZnFtSequenceRing{c.ring}.Advance(c.a, c.step);
        EXPECT_EQ(moved, c.expected) << c.a << " + " << c.step << " on " << c.ring;
        EXPECT_LE(moved, c.ring) << c.a << " + " << c.step << " on " << c.ring;
    }

    const DistanceCase distances[] = {
        {UINT32_MAX, 0, 2147483647u, INT32_MAX},
        {UINT32_MAX, 0, 2147483648u, -INT32_MAX},
        {UINT32_MAX, 2147483648u, 0, INT32_MAX},
        {UINT32_MAX, 0, UINT32_MAX - 1, -1},
        {UINT32_MAX, UINT32_MAX - 1, 0, 1},
        {R, 0, R - 1, -1},
        {R, R - 1, 0, 1},
    };
    for (const auto& c : distances)
        EXPECT_EQ((ZnFtSequenceRing{c.ring}.Distance(c.a, c.b)), c.expected) << c.a << " -> " << c.b << " on " << c.ring;
}

} // namespace
