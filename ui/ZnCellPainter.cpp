/*
 * Paints a list cell from its text and reports the words to draw over it. PaintCell picks the
 * painter: both gauges read the text as a number, while the buffer bar reads it as a map and takes
 * its picture from the strip cache. Pixels go into the caller's buffer, words into the caller's
 * ZnCellWords.
 */
#include "ui/ZnCellPainter.h"

#include "core/ZnLocalizedString.h"
#include "platform/Utf.h"
#include "ui/ZnBufferBar.h"
#include "ui/ZnSearchGauge.h"

#include <charconv>

namespace {

constexpr int32_t kGaugeBarRows = 11;
constexpr uint32_t kBufferShareColor = 0xFFFFFF;

// The cell's number; 0 for a text that is none (an empty cell).
int64_t CellNumber(const std::u16string& text) {
    // Parsing stops at the first character that is no digit, so "85%" gives 85. A number too large
    // for 64 bits leaves the 0.
    const std::string narrow = platform::Utf16ToUtf8(text);
    int64_t value = 0;
    std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    return value;
}

// The buffer bar fills the cell less one pixel on every side, the share of
// received blocks written over it.
void PaintBufferBar(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const ZnPixelRect& rect,
                    const std::u16string& map, const ZnCellState& state, ZnCellWords& words,
                    CZnBufferBarImageCache& cache) {
    // The whole cell is filled first, so the one-pixel margin around the bar shows the selection
    // colour.
    const uint32_t background = CellBackgroundColor(state);
    FillGradient(pixels, width, height, background, 1, background, 1, background, background, rect);
    const ZnPixelRect inner{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    const int32_t innerWidth = inner.right - inner.left;
    const int32_t innerHeight = inner.bottom - inner.top;
    // Empty when the map is empty or the cell has no room inside its margin; then only the
    // background is painted and no share is written.
    const std::vector<uint32_t> bar = cache.Compose(map, innerWidth, innerHeight);
    for (int32_t y = 0; y < innerHeight && !bar.empty(); ++y)
        for (int32_t x = 0; x < innerWidth; ++x) {
            const int32_t px = inner.left + x;
            const int32_t py = inner.top + y;
            // A cell may reach past the buffer's edges, so each pixel is clipped by itself.
            if (px >= 0 && py >= 0 && px < width && py < height)
                pixels[size_t(py) * size_t(width) + size_t(px)] = bar[size_t(y) * size_t(innerWidth) + size_t(x)];
        }
    words.text = bar.empty() ? std::u16string() : FormatBufferShare(map);
    words.area = inner;
    words.color = kBufferShareColor;
}

} // namespace

uint32_t CellBackgroundColor(const ZnCellState& state) {
    if (!state.selected)
        return kGaugeWindowColor;
    return state.listFocused ? kGaugeHighlightColor : kGaugeButtonFaceColor;
}

bool PaintCell(ZnCellPainter painter, std::vector<uint32_t>& pixels, int32_t width, int32_t height,
               const ZnPixelRect& rect, const std::u16string& text, const ZnCellState& state, ZnCellWords& words,
               CZnBufferBarImageCache* cache) {
    switch (painter) {
    case ZnCellPainter::kQualityGauge:
    case ZnCellPainter::kAudienceGauge: {
        const ZnGaugeCell cell{CellNumber(text), painter == ZnCellPainter::kQualityGauge, state.selected,
                               state.listFocused};
        PaintSearchGauge(pixels, width, height, rect, cell);
        words.text = GetLocalizedString(GaugeWordId(cell));
        // The word gets the rows above the gauge's bar: a cell 30 rows high leaves it 19.
        words.area = {rect.left, rect.top, rect.right, rect.bottom - kGaugeBarRows};
        // Clears a colour left from an earlier cell when the caller reuses the same words.
        words.color.reset();
        return true;
    }
    case ZnCellPainter::kBufferBar: {
        // Stands in when the caller passes no cache; its strips are gone after this call.
        CZnBufferBarImageCache ownCache;
        PaintBufferBar(pixels, width, height, rect, text, state, words, cache ? *cache : ownCache);
        return true;
    }
    case ZnCellPainter::kNone: break;
    }
    return false;
}
