#pragma once
// Cells of a list that the display paints with one of the program's painting
// functions instead of showing their text: the owner names the painter for a
// column (kSetColumnPainter), the display calls PaintCell for each of its cells.
#include "ui/ZnGradient.h"

#include <cstdint>
#include <string>
#include <vector>

enum class ZnCellPainter : int32_t {
    kNone = 0,
    kQualityGauge = 1,   // the search results' Quality column
    kAudienceGauge = 2,  // the search results' Audience column
};

struct ZnCellState {
    bool selected = false;
    bool listFocused = false;
};

// Paints the cell whose text is `text` into the buffer (0x00RRGGBB) and gives the
// words to draw centred above what it painted (`textArea`: the rectangle for
// them); false for kNone or a painter it does not know.
bool PaintCell(ZnCellPainter painter, std::vector<uint32_t>& pixels, int32_t width, int32_t height,
               const ZnPixelRect& rect, const std::u16string& text, const ZnCellState& state, std::u16string& words,
               ZnPixelRect& textArea);
