/*
 * Tests time helpers and the rate limiter against a manual clock, which ScopedClock puts in place
 * of the real one for the length of a test. Time moves only through Advance, so limits can be
 * checked to the exact second or millisecond. The calendar tests need no clock and compare whole
 * ZnSystemTime values.
 */
#include "core/ZnRateLimiter.h"
#include "core/ZnTimeUtils.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(TimeUtils, SecondsElapsedOnStamps) {
    // The second argument is Unix time in milliseconds, while the stamps below are in seconds.
    platform::ManualClock clock(1000, 1'700'000'000'000);
    platform::ScopedClock use(clock);
    const int64_t now = 1'700'000'000;
    EXPECT_TRUE(HasSecondsElapsed(0, INT64_MAX)); // a stamp of 0 is long ago
    EXPECT_TRUE(HasSecondsElapsed(now - 10, 10));
    // The limit is inclusive: 10 seconds of age satisfy 10, 9 do not.
    EXPECT_FALSE(HasSecondsElapsed(now - 9, 10));
    EXPECT_FALSE(HasSecondsElapsed(now + 5, 0)); // a stamp in the future has not elapsed
    EXPECT_TRUE(HasSecondsElapsed(now, 0));
    EXPECT_EQ(SecondsSince(now - 300), 300);
    EXPECT_EQ(SecondsSince(now + 2), -2);
    clock.Advance(10'000);
    EXPECT_TRUE(HasSecondsElapsed(now, 10));
    EXPECT_NO_FATAL_FAILURE(SecondsSince(INT64_MIN)); // wraps instead of overflowing
}

TEST(TimeUtils, ClockElapsedAcrossTheWrap) {
    platform::ManualClock clock(0xFFFFFF00u);
    platform::ScopedClock use(clock);
    const uint32_t start = platform::GetTickCount();
    // 0xFFFFFF00 + 0x200 wraps to 0x100, and the unsigned difference is still 0x200.
    clock.Advance(0x200); // wraps past zero
    EXPECT_TRUE(HasClockElapsed(start, 0x200));
    EXPECT_FALSE(HasClockElapsed(start, 0x201));
}

TEST(TimeUtils, SystemTimeArithmetic) {
    // The third field is the weekday, with 0 for Sunday.
    const ZnSystemTime in{2010, 2, 0, 28, 23, 59, 30, 250};
    ZnSystemTime out;
    ASSERT_TRUE(AddSecondsToSystemTime(out, in, 31));
    EXPECT_EQ(out, (ZnSystemTime{2010, 3, 1, 1, 0, 0, 1, 250})); // Monday 1 March
    // The weekday 0 given here is wrong for 1 March 2012, a Thursday, and has no effect on the
    // result.
    ASSERT_TRUE(AddSecondsToSystemTime(out, ZnSystemTime{2012, 3, 0, 1, 0, 0, 0, 0}, -86400));
    EXPECT_EQ(out, (ZnSystemTime{2012, 2, 3, 29, 0, 0, 0, 0})); // leap day, a Wednesday
    ASSERT_TRUE(AddSecondsToSystemTime(out, ZnSystemTime{1601, 1, 1, 1, 0, 0, 5, 0}, -5));
    EXPECT_EQ(out, (ZnSystemTime{1601, 1, 1, 1, 0, 0, 0, 0}));
    // The scale begins in 1601, so an earlier result is refused.
    EXPECT_FALSE(AddSecondsToSystemTime(out, ZnSystemTime{1601, 1, 1, 1, 0, 0, 0, 0}, -1));
    EXPECT_FALSE(AddSecondsToSystemTime(out, ZnSystemTime{2010, 2, 0, 30, 0, 0, 0, 0}, 1)); // no 30 February
    EXPECT_FALSE(AddSecondsToSystemTime(out, in, INT64_MAX));

    uint64_t fileTime = 0;
    ASSERT_TRUE(SystemTimeToFileTime(ZnSystemTime{1970, 1, 4, 1, 0, 0, 0, 0}, fileTime));
    EXPECT_EQ(fileTime, 116444736000000000ull); // the Unix epoch on the 100-ns scale
}

TEST(TimeUtils, NormalizeCarriesOverflowingFields) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv.
    const std::string restore = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    ZnSystemTime out;
    // 75 seconds carry into 1 minute 15, which rolls the minute, hour, day, month and year over.
    ASSERT_TRUE(NormalizeSystemTime(out, ZnSystemTime{2010, 12, 0, 31, 23, 59, 75, 999}));
    EXPECT_EQ(out, (ZnSystemTime{2011, 1, 6, 1, 0, 0, 15, 999})); // a Saturday
    ASSERT_TRUE(NormalizeSystemTime(out, ZnSystemTime{2010, 3, 0, 0, 12, 0, 0, 0}));
    EXPECT_EQ(out, (ZnSystemTime{2010, 2, 0, 28, 12, 0, 0, 0})); // day 0 is the last of February
    if (saved)
        setenv("TZ", restore.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(TimeUtils, SystemTimeStampIsFileTimeTimesThousandPlusMilliseconds) {
    platform::ManualClock clock(0, 1'000'123); // 1000 s and 123 ms after 1970
    platform::ScopedClock use(clock);
    // 11644473600 seconds lie between 1601 and 1970. The 123 ms count twice: inside the file time
    // and again after the multiplication.
    const uint64_t fileTime = (11644473600ull + 1000) * 10'000'000 + 123 * 10'000;
    EXPECT_EQ(GetSystemTimeStamp(), fileTime * 1000 + 123);
}

TEST(RateLimiter, AllowsMaxEventsPerWindow) {
    platform::ManualClock clock(5000);
    platform::ScopedClock use(clock);
    ZnRateLimiter limiter(3, 1000);
    EXPECT_TRUE(limiter.Allow());
    EXPECT_TRUE(limiter.Allow());
    EXPECT_TRUE(limiter.Allow());
    EXPECT_FALSE(limiter.Allow());
    // The window opened at 5000 with the first call, so 5999 is still inside it and 6000 is not.
    clock.Advance(999);
    EXPECT_FALSE(limiter.Allow());
    clock.Advance(1);
    EXPECT_TRUE(limiter.Allow());   // a new window starts with this call, count 1
    EXPECT_TRUE(limiter.Allow());
    EXPECT_TRUE(limiter.Allow());
    EXPECT_FALSE(limiter.Allow());
    limiter.Init();
    EXPECT_TRUE(limiter.Allow());
}
