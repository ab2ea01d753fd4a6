#pragma once
// The gauges of the search results' Quality and Audience cells: a bar along the
// cell's bottom whose filled part shows the value (green to yellow for a fresh
// value, greys for a stale one, shown negated), the rest dark, a dark frame round
// it, and above it the word for the value (drawn by the caller in the list's font,
// centred, on a transparent background).
#include "ui/ZnGradient.h"

#include <cstdint>
#include <vector>

struct ZnGaugeCell {
    int64_t value = 0;      // the cell's number: quality -100..100, audience -9..9 (limited to these)
    bool quality = true;    // else audience
    bool selected = false;
    bool listFocused = false;
};

inline constexpr uint32_t kGaugeWindowColor = 0xFFFFFF;
inline constexpr uint32_t kGaugeHighlightColor = 0x3399FF;
inline constexpr uint32_t kGaugeButtonFaceColor = 0xF0F0F0;
inline constexpr uint32_t kGaugeFrameColor = 0x404040;

// The string id of the word above the bar: 10377-10387 for quality, 10388-10404
// for audience.
int32_t GaugeWordId(const ZnGaugeCell& cell);
// Paints the cell's background and its bar into the buffer (0x00RRGGBB).
void PaintSearchGauge(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const ZnPixelRect& rect,
                      const ZnGaugeCell& cell);
