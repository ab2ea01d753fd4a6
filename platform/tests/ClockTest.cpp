/*
 * Checks that a scoped manual clock drives the tick count and that elapsed ticks stay right across
 * the 32-bit wrap.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

TEST(Clock, ManualClockReplacesSystemClockAndWrapsTicks) {
    // Starts 0x100 ticks before the wrap, so advancing 0x200 lands on 0x100.
    platform::ManualClock manual(0xFFFFFF00u);
    {
        platform::ScopedClock scope(manual);
        const uint32_t start = platform::GetTickCount();
        manual.Advance(0x200);
        EXPECT_EQ(platform::GetTickCount(), 0x100u);
        EXPECT_EQ(platform::TickElapsed(platform::GetTickCount(), start), 0x200u);
    }
    // Back on the system clock: calendar time is after 2020.
    EXPECT_GT(platform::Time64(), 1'577'836'800);
}
