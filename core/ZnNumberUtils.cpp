/*
 * Reorders bytes, compares and measures integers, fills four pseudo-random bytes, reports the
 * processor count and tests arrays for shared values. The functions stand alone, except that the
 * in-place 128-bit swap runs through the two-argument one. Two things outlive a call: one random
 * generator per thread and the processor count.
 */
#include "core/ZnNumberUtils.h"

#include <algorithm>
#include <bit>
#include <random>
#include <thread>
#include <unordered_set>

void SwapBytes32(uint32_t& value) { value = __builtin_bswap32(value); }
void SwapBytes64(uint64_t& value) { value = __builtin_bswap64(value); }

int CompareInt64(int64_t a, int64_t b) { return a > b ? 1 : (a < b ? -1 : 0); }
bool Int64IsLess(int64_t a, int64_t b) { return a < b; }
int64_t MinInt64(int64_t a, int64_t b) { return b < a ? b : a; }
int CompareUInt32Descending(uint32_t a, uint32_t b) { return a > b ? -1 : (a < b ? 1 : 0); }
int GetBitLength(uint64_t value) { return int(std::bit_width(value)); }

void RandomFourBytes(uint8_t out[4]) {
    thread_local std::minstd_rand generator{std::random_device{}()};
    std::uniform_int_distribution<int> rand15(0, 32767);
    // Integer division gives 0 for a draw of 127, 1 for 128, and 256 for the top draw 32767, which
    // the cast wraps to 0.
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t((rand15(generator) * 256) / 32767);
}

int GetProcessorCount() {
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
    static const int count = std::max(1, int(std::thread::hardware_concurrency()));
    return count;
}

bool AreArraysDisjoint_Uint32(std::span<const uint32_t> a, std::span<const uint32_t> b) {
    // Swaps the local views, not the callers' data; a is then the smaller side, which limits the
    // set built below.
    if (a.size() > b.size())
        std::swap(a, b);
    if (a.size() <= 8) { // small arrays: a scan beats a hash set
        for (uint32_t v : a)
            if (std::find(b.begin(), b.end(), v) != b.end())
                return false;
        return true;
    }
    const std::unordered_set<uint32_t> seen(a.begin(), a.end());
    return std::none_of(b.begin(), b.end(), [&](uint32_t v) { return seen.count(v) != 0; });
}

void SwapBytes128(const UINT128& in, UINT128& out) {
    const UINT128 copy = in; // in and out may be the same value
    out.w0 = __builtin_bswap32(copy.w3);
    out.w1 = __builtin_bswap32(copy.w2);
    out.w2 = __builtin_bswap32(copy.w1);
    out.w3 = __builtin_bswap32(copy.w0);
}

void SwapBytes128InPlace(UINT128& value) { SwapBytes128(value, value); }

bool AreArraysDisjoint_Uint128(std::span<const UINT128> a, std::span<const UINT128> b) {
    for (const UINT128& x : a)
        if (std::find(b.begin(), b.end(), x) != b.end())
            return false;
    return true;
}
