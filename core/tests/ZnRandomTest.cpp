/*
 * Checks the random helpers and the count of seconds since 2000. Ranges are sampled repeatedly,
 * the generator is used from eight threads at once, and the calendar count runs on a manual clock
 * so that its result is exact.
 */
#include "core/ZnRandom.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/ZnSecondsSince2000.h"

namespace {

TEST(ZnRandom, RangesHoldAndBothEndsOccur)
{
    std::set<int32_t> seen;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(RandomIntInRange(5, 5), 5);
        const int32_t v = RandomIntInRange(0, 1);
        ASSERT_TRUE(v == 0 || v == 1);
        seen.insert(v);
        const int32_t wide = RandomIntInRange(INT32_MIN, INT32_MAX);
        (void)wide; // any value is in range; must not overflow
        const int32_t neg = RandomIntInRange(-3, -1);
        ASSERT_GE(neg, -3);
        ASSERT_LE(neg, -1);
    }
    // Both ends must have turned up; with fair draws, 200 rounds miss one of them with a chance of
    // about 2^-199.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(ZnRandom, PoolIsSharedSafelyAcrossThreads)
{
    std::vector<std::thread> threads;
    std::vector<UINT128> ids(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&ids, t] {
            uint8_t bytes[64];
            for (int i = 0; i < 100; ++i)
                GenerateRandomBytes(bytes, sizeof bytes);
            // Each thread writes only its own element of a vector sized beforehand, so ids needs
            // no lock.
            ids[t] = GenerateRandomUint128();
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::set<UINT128> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
}

TEST(ZnSecondsSince2000, CountsFromMidnightUtc)
{
    // 86,400,999 ms after the start of 2000 give 86400 s: the fraction is dropped.
    platform::ManualClock clock(0, 946'684'800'000 + 86'400'999); // 2000-01-02 00:00:00.999 UTC
    platform::ScopedClock scoped(clock);
    EXPECT_EQ(GetSecondsSince2000(), 86'400);
}

} // namespace
