#pragma once
// Cells of a list that the display paints with one of the program's painting
// functions instead of showing their text: the owner names the painter for a
// column (kSetColumnPainter), the display calls PaintCell for each of its cells.
#include "ui/ZnGradient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CZnBufferBarImageCache;

enum class ZnCellPainter : int32_t {
    kNone = 0,
    kQualityGauge = 1,   // the search results' Quality column
    kAudienceGauge = 2,  // the search results' Audience column
    kBufferBar = 3,      // a connection's buffer map (one character per block)
};

struct ZnCellState {
    bool selected = false;
    bool listFocused = false;
};

// The words drawn centred above what a painter painted, in the list's font.
struct ZnCellWords {
    std::u16string text;
    ZnPixelRect area;                // where they go, within the buffer
    std::optional<uint32_t> color;   // 0x00RRGGBB; none: the list's own text colour
};

// The background of a cell as the list draws it in this state (0x00RRGGBB).
uint32_t CellBackgroundColor(const ZnCellState& state);

// Paints the cell whose text is `text` into the buffer (0x00RRGGBB) and gives the
// words to draw above it; false for kNone or a painter it does not know. A
// painter that keeps pictures between cells keeps them in `cache` (null: none kept).
bool PaintCell(ZnCellPainter painter, std::vector<uint32_t>& pixels, int32_t width, int32_t height,
               const ZnPixelRect& rect, const std::u16string& text, const ZnCellState& state, ZnCellWords& words,
               CZnBufferBarImageCache* cache = nullptr);
