/*
 * Draws one cell of a list as a bar gauge into a pixel buffer and picks the string id of the word
 * that goes with its value. Both start from the same limited value, so bar and word agree. The
 * size of the value sets the length of the bar, while a negative sign only turns its colours grey.
 * Painting goes from back to front: background, filled part, remainder, frame.
 */
#include "ui/ZnSearchGauge.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kYellow = 0xFFFF00;
constexpr uint32_t kGrey = 0x606060;
constexpr uint32_t kLightGrey = 0xC0C0C0;
constexpr int32_t kBarHeight = 10;
constexpr int32_t kShineHeight = 2;

// Quality runs from -100 to 100, the other kind from -9 to 9; a quality of 130 counts as 100.
int64_t Limited(const ZnGaugeCell& cell) {
    const int64_t limit = cell.quality ? 100 : 9;
    return std::clamp<int64_t>(cell.value, -limit, limit);
}

// The two bands of a bar part from `left` to `right`: a thin light one above, the
// full colours below, each running from the first colour to the second.
void PaintBands(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t left, int32_t right,
                int32_t bottom, uint32_t from, uint32_t to) {
    // An empty part paints nothing, which covers the filled part at value 0 and the remainder at
    // full quality.
    if (right <= left)
        return;
    const uint32_t lightFrom = InterpolateColor(kWhite, from, 1, 1, 1, 1);
    const uint32_t lightTo = InterpolateColor(kWhite, to, 1, 1, 1, 1);
    FillGradient(pixels, width, height, lightFrom, 1, lightTo, 1, lightFrom, lightTo,
                 {left, bottom - kBarHeight, right, bottom - kBarHeight + kShineHeight});
    FillGradient(pixels, width, height, from, 1, to, 1, from, to,
                 {left, bottom - kBarHeight + kShineHeight, right, bottom});
}

// Points outside the buffer are dropped, so a cell partly out of view can still be framed. The
// buffer must hold width times height pixels.
void Put(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t x, int32_t y, uint32_t color) {
    if (x >= 0 && y >= 0 && x < width && y < height)
        pixels[size_t(y) * size_t(width) + size_t(x)] = color;
}

} // namespace

// The sign is ignored. Quality 73 gives 7 + 10377 = 10384, and 100 gives 10387; a plain 9 gives
// 10397.
int32_t GaugeWordId(const ZnGaugeCell& cell) {
    const int64_t m = std::llabs(Limited(cell));
    if (cell.quality)
        return int32_t(std::clamp<int64_t>(m / 10 + 10377, 10377, 10387));
    return int32_t(std::clamp<int64_t>(m + 10388, 10388, 10404));
}

void PaintSearchGauge(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const ZnPixelRect& rect,
                      const ZnGaugeCell& cell) {
    const uint32_t background =
        cell.selected ? (cell.listFocused ? kGaugeHighlightColor : kGaugeButtonFaceColor) : kGaugeWindowColor;
    FillGradient(pixels, width, height, background, 1, background, 1, background, background, rect);
    const int64_t value = Limited(cell);
    const int64_t m = std::llabs(value);
    const int32_t cellWidth = rect.right - rect.left;
    // In a cell 80 wide, quality 50 fills 40 pixels. A plain value is divided by 10 but stops at
    // 9, so it fills at most 72 and never the whole cell.
    const int32_t filled = int32_t(cellWidth * m / (cell.quality ? 100 : 10));
    const bool stale = value < 0;
    PaintBands(pixels, width, height, rect.left, rect.left + filled, rect.bottom, stale ? kGrey : kGreen,
               stale ? kLightGrey : kYellow);
    PaintBands(pixels, width, height, rect.left + filled, rect.right, rect.bottom, kGaugeFrameColor,
               kGaugeFrameColor);
    // The frame round the bottom 11 pixels.
    const int32_t top = rect.bottom - kBarHeight - 1;
    for (int32_t x = rect.left; x < rect.right; ++x) {
        Put(pixels, width, height, x, top, kGaugeFrameColor);
        Put(pixels, width, height, x, rect.bottom - 1, kGaugeFrameColor);
    }
    for (int32_t y = top; y < rect.bottom; ++y) {
        Put(pixels, width, height, rect.left, y, kGaugeFrameColor);
        Put(pixels, width, height, rect.right - 1, y, kGaugeFrameColor);
    }
}
