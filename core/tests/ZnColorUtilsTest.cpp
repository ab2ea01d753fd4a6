/*
 * Checks that BlendColor turns two weights into packed blue, green and red bytes, without rounding
 * up.
 */
#include "core/ZnColorUtils.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ColorUtils, BlendTruncatesAndCaps) {
    EXPECT_EQ(BlendColor(0, 0), 0x000000u);
    EXPECT_EQ(BlendColor(1, 0), 0xFF8040u);     // blue 255, green 128, red 64
    EXPECT_EQ(BlendColor(0.5, 0.25), 0xBF4020u); // 191.25 -> 191, 64, 32
    EXPECT_EQ(BlendColor(4, 1), 0xFFFFFFu);     // each capped at 255
    // Negative and NaN channels become 0.
    EXPECT_EQ(BlendColor(-1, NAN), 0x000000u);
}
