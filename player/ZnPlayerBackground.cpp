#include "player/ZnPlayerBackground.h"

#include "ui/ZnGradient.h"

namespace {
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBodyBottom = 0xC8C8C8;   // white and black mixed 200 to 55
constexpr uint32_t kStripTop = 0xD8D8D8;     // 216 to 39
constexpr uint32_t kStripBottom = 0xA8A8A8;  // 168 to 87
constexpr int64_t kDarkWeight = 10;          // keeps the body dark, brightening at its foot
} // namespace

void PaintPlayerBackground(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t bodyBottom) {
    FillGradient(pixels, width, height, kBlack, kDarkWeight, kBlack, kDarkWeight, kBodyBottom, kBodyBottom,
                 ZnPixelRect{0, kPlayerTitleStripHeight, width, bodyBottom});
    FillGradient(pixels, width, height, kStripTop, 1, kStripTop, 1, kStripBottom, kStripBottom,
                 ZnPixelRect{0, 0, width, kPlayerTitleStripHeight});
}
