/*
 * Blends colours channel by channel in integer arithmetic. FillGradient first blends the left and
 * right edge colours for a row, together with their weights, and then blends across the row
 * between the two.
 */
#include "ui/ZnGradient.h"

#include <algorithm>

uint32_t InterpolateColor(uint32_t a, uint32_t b, int64_t wa1, int64_t wa2, int64_t wb1, int64_t wb2) {
    // wa1 is the distance from a and wa2 the distance to b. With wa1 1, wa2 3 and both weights 1,
    // channels 0 and 255 give 255 / 4 = 63.
    const int64_t divisor = wa2 * wb1 + wa1 * wb2;
    if (divisor == 0)
        return a;
    uint32_t color = 0;
    for (int shift : {0, 8, 16}) {
        const int64_t ca = (a >> shift) & 0xff;
        const int64_t cb = (b >> shift) & 0xff;
        const int64_t c = (ca * wa2 * wb1 + cb * wa1 * wb2) / divisor;
        // The clamp keeps a channel from spilling into its neighbours when weights are negative.
        color |= uint32_t(std::clamp<int64_t>(c, 0, 255)) << shift;
    }
    return color;
}

void FillGradient(std::vector<uint32_t>& pixels, int32_t width, int32_t height, uint32_t topLeft,
                  int64_t topLeftWeight, uint32_t topRight, int64_t topRightWeight, uint32_t bottomLeft,
                  uint32_t bottomRight, const ZnPixelRect& rect) {
    if (width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height))
        return;
    // The weight fades towards 1 at the bottom: weight 3 halfway down (k 1, m 1) gives (9 + 1) / 4
    // = 2.
    const auto edge = [](uint32_t top, int64_t weight, uint32_t bottom, int64_t k, int64_t m, int64_t& outWeight) {
        const int64_t divisor = m * weight + k;
        outWeight = divisor == 0 ? weight : (weight * m * weight + k) / divisor;
        return InterpolateColor(top, bottom, k, m, weight, 1);
    };
    for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, height); ++y) {
        // Measured from the unclipped rectangle, so clipping does not shift the gradient.
        const int64_t k = y - rect.top;
        const int64_t m = rect.bottom - y;
        int64_t leftWeight = 0;
        int64_t rightWeight = 0;
        const uint32_t left = edge(topLeft, topLeftWeight, bottomLeft, k, m, leftWeight);
        const uint32_t right = edge(topRight, topRightWeight, bottomRight, k, m, rightWeight);
        uint32_t* row = pixels.data() + size_t(y) * size_t(width);
        for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, width); ++x)
            row[x] = left == right ? left
                                   : InterpolateColor(left, right, x - rect.left, rect.right - x, leftWeight, rightWeight);
    }
}
