#pragma once
// Colour helpers of the player window. Colours are Windows COLORREF values: 0x00BBGGRR.
#include <cstdint>

// Red 64a, green 128a, blue 255a + 255b, each truncated and held to 0..255.
uint32_t BlendColor(double a, double b);
