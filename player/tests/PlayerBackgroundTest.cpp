// The player window's background: the title strip's grey gradient and the dark
// body that brightens only towards its foot.
#include "player/ZnPlayerBackground.h"

#include <gtest/gtest.h>

namespace {

uint32_t Grey(uint32_t pixel) { return pixel & 0xFF; }

TEST(PlayerBackground, TheBodyStaysDarkAndBrightensTowardsTheControlBar) {
    constexpr int32_t kWidth = 40;
    constexpr int32_t kHeight = 200;
    constexpr int32_t kBodyBottom = 160;
    std::vector<uint32_t> pixels(size_t(kWidth * kHeight), 0x123456);
    PaintPlayerBackground(pixels, kWidth, kHeight, kBodyBottom);
    const auto at = [&](int32_t y) { return pixels[size_t(y * kWidth + 20)]; };
    // The strip: light grey at its top, darker at its foot, every channel alike.
    EXPECT_EQ(at(0), 0xD8D8D8u);
    EXPECT_GT(Grey(at(0)), Grey(at(14)));
    EXPECT_GE(Grey(at(14)), 0xA8u);
    // The body: black at its top, a quarter of the way down still far darker than
    // a plain blend would be, the grey of 200 only near its foot.
    EXPECT_EQ(at(kPlayerTitleStripHeight), 0u);
    EXPECT_LT(Grey(at(50)), 200u / 10);
    EXPECT_GT(Grey(at(kBodyBottom - 1)), 150u);
    for (int32_t y = kPlayerTitleStripHeight + 1; y < kBodyBottom; ++y)
        ASSERT_GE(Grey(at(y)), Grey(at(y - 1))) << y;
    // Below the body (the control bar's place) nothing is painted.
    EXPECT_EQ(at(kBodyBottom), 0x123456u);
}

// A curtain shows the background that lies under it, so that closed curtains
// cannot be told from the window and each half travels with its curtain.
TEST(PlayerBackground, ACurtainShowsTheBackgroundUnderIt) {
    constexpr int32_t kWidth = 64;
    constexpr int32_t kHeight = 200;
    constexpr int32_t kBodyBottom = 160;
    std::vector<uint32_t> background(size_t(kWidth * kHeight), 0);
    PaintPlayerBackground(background, kWidth, kHeight, kBodyBottom);
    const struct {
        int32_t left, top, width, height;
    } curtains[] = {{0, kPlayerTitleStripHeight, 32, kBodyBottom - kPlayerTitleStripHeight},  // left half
                    {32, kPlayerTitleStripHeight, 32, kBodyBottom - kPlayerTitleStripHeight}, // right half
                    {0, 0, 32, kBodyBottom},                                                   // over the strip
                    {10, 40, 5, 30}};                                                          // a small piece
    for (const auto& c : curtains) {
        std::vector<uint32_t> curtain(size_t(c.width * c.height), 0x123456);
        PaintCurtain(curtain, c.width, c.height, ZnCurtainSpec{c.left, c.top, kWidth, kBodyBottom});
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                ASSERT_EQ(curtain[size_t(y * c.width + x)], background[size_t((c.top + y) * kWidth + c.left + x)])
                    << c.left << "," << c.top << ": " << x << "," << y;
    }
}

} // namespace
