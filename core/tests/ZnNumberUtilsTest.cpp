/*
 * Checks the number helpers against literal values worked out by hand, covering byte swaps,
 * three-way comparisons, bit lengths, array overlap, processor count and random bytes. The tests
 * share no state and can run in any order.
 */
#include "core/ZnNumberUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST(NumberUtils, SwapsAndComparisons) {
    uint32_t v32 = 0x11223344;
    SwapBytes32(v32);
    EXPECT_EQ(v32, 0x44332211u);
    uint64_t v64 = 0x0102030405060708ull;
    SwapBytes64(v64);
    EXPECT_EQ(v64, 0x0807060504030201ull);
    UINT128 v(0x0001020304050607ull, 0x08090A0B0C0D0E0Full), out;
    SwapBytes128(v, out);
    EXPECT_EQ(out, UINT128(0x0F0E0D0C0B0A0908ull, 0x0706050403020100ull));
    SwapBytes128InPlace(out);
    EXPECT_EQ(out, v);

    EXPECT_EQ(CompareInt64(-1, 1), -1);
    // The difference of these two overflows int64_t, so comparing by the sign of a subtraction
    // would fail here.
    EXPECT_EQ(CompareInt64(INT64_MAX, INT64_MIN), 1);
    EXPECT_EQ(CompareInt64(3, 3), 0);
    EXPECT_TRUE(Int64IsLess(-5, 0));
    EXPECT_EQ(MinInt64(4, -4), -4);
    EXPECT_EQ(CompareUInt32Descending(5, 3), -1);
    EXPECT_EQ(CompareUInt32Descending(3, 5), 1);
    std::vector<uint32_t> values{3, 9, 1};
    // std::sort needs a strict ordering, so the three-way result is turned into "less" by < 0;
    // equal values give 0 and thus false.
    std::sort(values.begin(), values.end(), [](uint32_t a, uint32_t b) { return CompareUInt32Descending(a, b) < 0; });
    EXPECT_EQ(values, (std::vector<uint32_t>{9, 3, 1}));

    const std::pair<uint64_t, int> bits[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {255, 8}, {~0ull, 64}};
    for (auto [value, length] : bits)
        EXPECT_EQ(GetBitLength(value), length) << value;
}

TEST(NumberUtils, DisjointArraysAndProcessors) {
    const std::vector<uint32_t> a{1, 2, 3}, b{4, 5}, c{9, 3};
    EXPECT_TRUE(AreArraysDisjoint_Uint32(a, b));
    EXPECT_FALSE(AreArraysDisjoint_Uint32(a, c));
    EXPECT_TRUE(AreArraysDisjoint_Uint32({}, a));
    std::vector<uint32_t> many(100);
    for (uint32_t i = 0; i < 100; ++i)
        many[i] = i * 2;
    // 198 is the last value stored (99 * 2), while 199 is odd and so never occurs.
    EXPECT_FALSE(AreArraysDisjoint_Uint32(many, std::vector<uint32_t>(20, 198)));
    EXPECT_TRUE(AreArraysDisjoint_Uint32(many, std::vector<uint32_t>(20, 199)));

    // x holds (1, 2) and y holds (2, 1): the same halves swapped must not count as equal.
    const std::vector<UINT128> x{UINT128(1, 2), UINT128(3, 4)}, y{UINT128(2, 1)}, z{UINT128(3, 4)};
    EXPECT_TRUE(AreArraysDisjoint_Uint128(x, y));
    EXPECT_FALSE(AreArraysDisjoint_Uint128(x, z));

    EXPECT_GE(GetProcessorCount(), 1);
    EXPECT_EQ(GetProcessorCount(), GetProcessorCount());
    uint8_t bytes[4];
    RandomFourBytes(bytes); // any value; must not crash
}
