#include "ui/ZnCellPainter.h"

#include "core/ZnLocalizedString.h"
#include "platform/Utf.h"
#include "ui/ZnSearchGauge.h"

#include <charconv>

namespace {

constexpr int32_t kGaugeBarRows = 11;

// The cell's number; 0 for a text that is none (an empty cell).
int64_t CellNumber(const std::u16string& text) {
    const std::string narrow = platform::Utf16ToUtf8(text);
    int64_t value = 0;
    std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    return value;
}

} // namespace

bool PaintCell(ZnCellPainter painter, std::vector<uint32_t>& pixels, int32_t width, int32_t height,
               const ZnPixelRect& rect, const std::u16string& text, const ZnCellState& state, std::u16string& words,
               ZnPixelRect& textArea) {
    switch (painter) {
    case ZnCellPainter::kQualityGauge:
    case ZnCellPainter::kAudienceGauge: {
        const ZnGaugeCell cell{CellNumber(text), painter == ZnCellPainter::kQualityGauge, state.selected,
                               state.listFocused};
        PaintSearchGauge(pixels, width, height, rect, cell);
        words = GetLocalizedString(GaugeWordId(cell));
        textArea = {rect.left, rect.top, rect.right, rect.bottom - kGaugeBarRows};
        return true;
    }
    case ZnCellPainter::kNone: break;
    }
    return false;
}
