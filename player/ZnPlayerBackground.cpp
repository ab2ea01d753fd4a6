/*
 * Paints the player window's fixed artwork into buffers the caller owns, as gradients that change
 * only from row to row. The curtain and control bar painters first draw the whole background or
 * bar into a scratch buffer, then copy out the rows from the given top, so that a piece lines up
 * with the whole. No state is kept between calls.
 */
#include "player/ZnPlayerBackground.h"

#include "ui/ZnGradient.h"

#include <algorithm>
#include <cstddef>

namespace {
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBodyBottom = 0xC8C8C8;   // white and black mixed 200 to 55
constexpr uint32_t kStripTop = 0xD8D8D8;     // 216 to 39
constexpr uint32_t kStripBottom = 0xA8A8A8;  // 168 to 87
constexpr int64_t kDarkWeight = 10;          // keeps the body dark, brightening at its foot
constexpr uint32_t kBarTop = 0x76797C;       // 0x00BBGGRR 0x7C7976 as 0x00RRGGBB
constexpr uint32_t kBarMiddle = 0x414448;    // 0x484441
constexpr uint32_t kBarLower = 0x04090F;     // 0x0F0904
constexpr uint32_t kBarBottom = 0x03080D;    // 0x0D0803
constexpr uint32_t kBarLine = 0x404040;
} // namespace

void PaintPlayerBackground(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t bodyBottom) {
    FillGradient(pixels, width, height, kBlack, kDarkWeight, kBlack, kDarkWeight, kBodyBottom, kBodyBottom,
                 ZnPixelRect{0, kPlayerTitleStripHeight, width, bodyBottom});
    FillGradient(pixels, width, height, kStripTop, 1, kStripTop, 1, kStripBottom, kStripBottom,
                 ZnPixelRect{0, 0, width, kPlayerTitleStripHeight});
}

void PaintCurtain(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const ZnCurtainSpec& spec) {
    // The copy at the end writes width x height pixels; a buffer too small for them is left as it
    // was.
    if (width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height))
        return;
    // The background's rows do not change across it: the curtain's rows are the
    // background's from its top, whatever columns it covers.
    const int32_t top = std::max(spec.top, 0);
    const int32_t bodyBottom = std::max(spec.backgroundHeight, 0);
    // Tall enough for the copy to stay inside: top 15 and height 300 over a background of 280 give
    // 315 rows, the last 35 outside both painted rectangles.
    const int32_t rows = std::max(top + height, bodyBottom);
    std::vector<uint32_t> background(size_t(width) * size_t(rows), 0);
    PaintPlayerBackground(background, width, rows, bodyBottom);
    const auto first = background.begin() + std::ptrdiff_t(top) * width;
    std::copy(first, first + std::ptrdiff_t(height) * width, pixels.begin());
}

void PaintControlBar(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t top) {
    // A control reaching below the bar stretches the lower band: top 30 and height 20 make 50
    // rows, while the split stays at row 20.
    const int32_t barHeight = std::max(kControlBarHeight, top + height);
    std::vector<uint32_t> bar(size_t(width) * size_t(barHeight), 0);
    const int32_t middle = kControlBarHeight / 2;
    FillGradient(bar, width, barHeight, kBarTop, 1, kBarTop, 1, kBarMiddle, kBarMiddle, ZnPixelRect{0, 0, width, middle});
    FillGradient(bar, width, barHeight, kBarLower, 1, kBarLower, 1, kBarBottom, kBarBottom,
                 ZnPixelRect{0, middle, width, barHeight});
    // Drawn last, or the upper band would cover it.
    FillGradient(bar, width, barHeight, kBarLine, 1, kBarLine, 1, kBarLine, kBarLine, ZnPixelRect{0, 0, width, 1});
    // A negative top starts at row 0.
    const int32_t first = std::clamp(top, 0, barHeight);
    const int32_t rows = std::min(height, barHeight - first);
    if (rows > 0 && pixels.size() >= size_t(width) * size_t(rows))
        std::copy(bar.begin() + std::ptrdiff_t(first) * width, bar.begin() + std::ptrdiff_t(first + rows) * width, pixels.begin());
}
