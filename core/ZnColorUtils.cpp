/*
 * Turns two weights into a packed colour, limiting each channel before the shifts so that none
 * spills into its neighbour.
 */
#include "core/ZnColorUtils.h"

#include <algorithm>
#include <cmath>

namespace {

uint32_t Channel(double v) {
    if (!(v > 0)) // negative and NaN
        return 0;
    return uint32_t(std::min(std::trunc(v), 255.0));
}

} // namespace

// For a = 0.5 and b = 0 the channels are 32, 64 and 127, giving 0x7F4020.
uint32_t BlendColor(double a, double b) {
    const uint32_t red = Channel(64 * a + 0 * b);
    const uint32_t green = Channel(128 * a + 0 * b);
    const uint32_t blue = Channel(255 * a + 255 * b);
    return red | green << 8 | blue << 16;
}
