/*
 * Checks the 128-bit value type against results worked out beforehand: word layout, ordering,
 * arithmetic, hex text and byte order. The constants are built from a high and a low 64-bit half
 * and are shared by the tests, so operations that change a value in place run on a local copy.
 * Values sit on word borders on purpose, since that is where a carry or a shifted bit can get
 * lost.
 */
#include "core/Uint128.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// Test values (python3): a = 0x0123456789ABCDEF_FEDCBA9876543210, b = 0xFFFFFFFF00000000_FFFFFFFF00000001.
const UINT128 kA(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
const UINT128 kB(0xFFFFFFFF00000000ull, 0xFFFFFFFF00000001ull);
const UINT128 kOne(0, 1);
const UINT128 kMax(~0ull, ~0ull);

// The constructor takes the high half first while w0 holds the lowest 32 bits, so the words of kA
// read backwards against its literal.
TEST(Uint128, WordsLayoutLeastSignificantFirst) {
    EXPECT_EQ(kA.w0, 0x76543210u);
    EXPECT_EQ(kA.w1, 0xFEDCBA98u);
    EXPECT_EQ(kA.w2, 0x89ABCDEFu);
    EXPECT_EQ(kA.w3, 0x01234567u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&kA);
    EXPECT_EQ(bytes[0], 0x10);  // little-endian host, w0 first in memory
    EXPECT_EQ(bytes[15], 0x01);
}

TEST(Uint128, CompareMostSignificantWordFirst) {
    const UINT128 twoTo64(1, 0);
    const UINT128 twoTo64Minus1(0, ~0ull);
    // The low half of 2^64 - 1 is all ones, so a comparison that started with the low words would
    // order this pair the wrong way round.
    EXPECT_FALSE(UINT128::IsLess(twoTo64, twoTo64Minus1));
    EXPECT_TRUE(UINT128::IsLess(twoTo64Minus1, twoTo64));
    EXPECT_FALSE(UINT128::IsLess(kA, kA));
    EXPECT_TRUE(UINT128::IsLess(UINT128(0, 0x80000000u), UINT128(0, 0x100000000ull)));
    // The top words are 0x7FFFFFFF and 0x80000000; a signed comparison would take the second for
    // negative and fail here.
    EXPECT_TRUE(UINT128::IsLess(UINT128(0x7FFFFFFFFFFFFFFFull, ~0ull), UINT128(0x8000000000000000ull, 0)));
    EXPECT_TRUE(UINT128::IsEqual(kA, UINT128(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull)));
    EXPECT_FALSE(UINT128::IsEqual(kA, kB));
    EXPECT_TRUE(UINT128::IsZero(UINT128()));
    EXPECT_FALSE(UINT128::IsZero(UINT128(1, 0)));
    // The set orders by the type's own less-than, so the smallest value, kOne, comes first
    // although it was given last.
    std::set<UINT128> ordered{kB, kA, kOne};
    EXPECT_EQ(*ordered.begin(), kOne);
    EXPECT_EQ(*ordered.rbegin(), kB);
}

TEST(Uint128, XorIsTheKadDistance) {
    UINT128 out;
    UINT128::Xor(kA, kB, out);
    EXPECT_EQ(out, UINT128(0xFEDCBA9889ABCDEFull, 0x0123456776543211ull));
    // The distance of a value to itself is zero, and the old content of `out` has to be replaced.
    UINT128::Xor(kA, kA, out);
    EXPECT_TRUE(UINT128::IsZero(out));
}

TEST(Uint128, ShiftLeft) {
    struct Case { UINT128 value; unsigned n; UINT128 expected; };
    // 68 is one whole 64-bit half plus 4 bits: the low half FEDCBA9876543210 moves up and loses
    // its top digit, giving EDCBA98765432100. Shifting kA by 127 gives zero because its lowest bit
    // is 0, and counts of 128 or more clear the value.
    const Case cases[] = {
        {kOne, 0, kOne},
        {kOne, 64, UINT128(1, 0)},
        {kOne, 127, UINT128(0x8000000000000000ull, 0)},
        {kOne, 128, UINT128()},
        {kOne, 1000, UINT128()},
        {kA, 4, UINT128(0x123456789ABCDEFFull, 0xEDCBA98765432100ull)},
        {kA, 68, UINT128(0xEDCBA98765432100ull, 0)},
        {kA, 127, UINT128()},
        {UINT128(0, 0x8000000000000000ull), 1, UINT128(1, 0)},
    };
    for (const Case& c : cases) {
        UINT128 value = c.value;
        value.ShiftLeft(c.n);
        EXPECT_EQ(value, c.expected) << "shift " << c.n << " of " << c.value.FormatAnsi();
    }
}

TEST(Uint128, AddCarriesAcrossWordsAndWraps) {
    struct Case { UINT128 a; UINT128 b; UINT128 sum; };
    // In the last case the low halves overflow and leave FEDCBA9776543211 with a carry of 1. The
    // high halves give 0123456689ABCDEF plus that carry, which ends in F0, and their own overflow
    // is dropped.
    const Case cases[] = {
        {kMax, kOne, UINT128()},
        {UINT128(0, ~0ull), kOne, UINT128(1, 0)},
        {UINT128(0, 0xFFFFFFFFull), kOne, UINT128(0, 0x100000000ull)},
        {UINT128(0xFFFFFFFFull, ~0ull), kOne, UINT128(0x100000000ull, 0)},
        {kA, kB, UINT128(0x0123456689ABCDF0ull, 0xFEDCBA9776543211ull)},
    };
    for (const Case& c : cases) {
        UINT128 value = c.a;
        value.Add(c.b);
        EXPECT_EQ(value, c.sum) << c.a.FormatAnsi() << " + " << c.b.FormatAnsi();
    }
}

TEST(Uint128, FormatAndParseHex) {
    EXPECT_EQ(kOne.FormatAnsi(), "00000000000000000000000000000001");
    EXPECT_EQ(kOne.Format(), u"00000000000000000000000000000001");
    EXPECT_EQ(kA.FormatAnsi(), "0123456789ABCDEFFEDCBA9876543210");
    EXPECT_EQ(kMax.FormatAnsi(), "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");

    UINT128 out;
    EXPECT_TRUE(ParseUint128Hex(out, kOne.Format()));
    EXPECT_EQ(out, kOne);
    EXPECT_TRUE(ParseUint128Hex(out, "0123456789abcdeffedcba9876543210"));
    EXPECT_EQ(out, kA);
    // A hex dump with offsets, blanks, comments and lines of their own.
    EXPECT_TRUE(ParseUint128Hex(out, "0000: 01 23 45 67 89 AB CD EF ; high\r\n0008: FE DC BA 98 76 54 32 10"));
    EXPECT_EQ(out, kA);

    // A rejected text must leave the previous value in place, so `out` starts as kB and is
    // compared again after each failure.
    const UINT128 before = kB;
    out = before;
    const char* bad[] = {"000000000000000000000000000001",     // 15 bytes
                         "0000000000000000000000000000000102", // 17 bytes
                         "", "zz"};
    for (const char* text : bad) {
        EXPECT_FALSE(ParseUint128Hex(out, text)) << text;
        EXPECT_EQ(out, before);
    }
}

TEST(Uint128, BigEndianBytes) {
    const uint8_t bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                               0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    // This order is the reverse of the memory layout on a little-endian host: 0x01 comes first
    // here, but last in the object itself.
    EXPECT_EQ(UINT128::FromBigEndianBytes(bytes), kA);
    uint8_t out[16];
    kA.ToBigEndianBytes(out);
    EXPECT_EQ(0, memcmp(out, bytes, 16));
}

} // namespace
