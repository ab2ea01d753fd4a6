#pragma once
// Gradient fills drawn into a 32-bit pixel buffer (0x00RRGGBB), so painters and
// tests share them without a display.
#include <cstdint>
#include <vector>

// Per red, green and blue: (a x wa2 x wb1 + b x wa1 x wb2) / (wa2 x wb1 + wa1 x wb2),
// integer division; `a` when the divisor is 0.
uint32_t InterpolateColor(uint32_t a, uint32_t b, int64_t wa1, int64_t wa2, int64_t wb1, int64_t wb2);

struct ZnPixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;   // exclusive
    int32_t bottom = 0;  // exclusive
};

// Fills the rectangle of a width x height buffer (clipped to it) with the blend of
// the four corner colours; the top corners carry weights that pull the blend
// towards them (1 and 1 give a bilinear blend).
void FillGradient(std::vector<uint32_t>& pixels, int32_t width, int32_t height, uint32_t topLeft,
                  int64_t topLeftWeight, uint32_t topRight, int64_t topRightWeight, uint32_t bottomLeft,
                  uint32_t bottomRight, const ZnPixelRect& rect);
