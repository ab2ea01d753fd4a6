#include "player/ZnBufferBar.h"

#include "core/ZnColorUtils.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Utf.h"
#include "player/ZnPlayerStage.h"

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t kTop = 0x676461;
constexpr uint32_t kBottom = 0x0D0803;
constexpr uint32_t kEmpty = 0x404040;
constexpr uint32_t kStateRunning = 20;
constexpr uint32_t kFullSeconds = 30;
constexpr int32_t kInset = 5;
constexpr int32_t kEmptyBand = 6;

// 0x00BBGGRR to the buffer's 0x00RRGGBB.
uint32_t ToPixel(uint32_t colorRef) {
    return (colorRef & 0xFF) << 16 | (colorRef & 0xFF00) | (colorRef >> 16 & 0xFF);
}

// A strip from the top colour down to `color` at row `split`, then down to the bottom colour.
void Strip(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t left, int32_t right,
           const ZnPixelRect& area, int32_t split, uint32_t colorRef) {
    if (right <= left)
        return;
    const uint32_t color = ToPixel(colorRef);
    FillGradient(pixels, width, height, ToPixel(kTop), 1, ToPixel(kTop), 1, color, color,
                 ZnPixelRect{left, area.top, right, split});
    FillGradient(pixels, width, height, color, 1, color, 1, ToPixel(kBottom), ToPixel(kBottom),
                 ZnPixelRect{left, split, right, area.bottom});
}

std::u16string Decimal(uint32_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

std::optional<uint32_t> ParseDecimal(const std::u16string& text) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    uint32_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + uint32_t(c - u'0');
    }
    return value;
}

std::u16string Percent(uint32_t value) { return platform::Utf8ToUtf16(std::to_string(value) + "%"); }

} // namespace

uint32_t GetBufferMapCharColor(char16_t c) {
    switch (c) {
    case u'C':
    case u'D': return 0xFF8040;
    case u'E': return 0x4080FF;
    case u'F': return 0x004080;
    case u'G': return 0x00A000;
    case u'H': return 0x00C000;
    case u'I': return 0x007000;
    case u'J': return 0xC0C0C0;
    case u'K':
    case u'O': return 0x808080;
    case u'L': return 0xFF80C0;
    case u'M': return 0xFF0080;
    case u'N': return 0x0000FF;
    case u'Q':
    case u'R': return 0x0000B7;
    default: break;
    }
    if (c >= u'S' && c <= u'\\') {
        const double w = double(c - u'S') / 10.0;
        return BlendColor(1.0 - w, w);
    }
    return kEmpty;
}

std::vector<std::u16string> BufferBarArgs(const ZnBufferBarSpec& spec) {
    return {kBufferBarCommand, spec.playing ? u"1" : u"0", spec.map, Decimal(spec.fillPercent),
            Decimal(spec.bufferedSeconds)};
}

std::optional<ZnBufferBarSpec> BufferBarSpecFromArgs(const std::vector<std::u16string>& args) {
    if (args.size() != 5 || args[0] != kBufferBarCommand)
        return std::nullopt;
    const std::optional<uint32_t> fill = ParseDecimal(args[3]);
    const std::optional<uint32_t> seconds = ParseDecimal(args[4]);
    if (!fill || !seconds)
        return std::nullopt;
    ZnBufferBarSpec spec;
    spec.playing = args[1] == u"1";
    spec.map = args[2];
    spec.fillPercent = *fill;
    spec.bufferedSeconds = *seconds;
    return spec;
}

std::optional<ZnBufferBarSpec> BufferBarSpecOf(const CZnParamMessage* detail, uint32_t stage) {
    if (!detail || detail->GetParamUInt(PARAM_FILE_STATE) != kStateRunning || !detail->HasParam(PARAM_BUFFER_MAP) ||
        !detail->HasParam(PARAM_BUFFER_FILL_PERCENT))
        return std::nullopt;
    ZnBufferBarSpec spec;
    spec.map = detail->GetParamString(PARAM_BUFFER_MAP);
    if (spec.map.empty())
        return std::nullopt;
    spec.playing = stage == CZnPlayerStage::STAGE_STATE_PLAYING;
    spec.fillPercent = detail->GetParamUInt(PARAM_BUFFER_FILL_PERCENT);
    spec.bufferedSeconds = detail->GetParamUInt(PARAM_BUFFERED_SECONDS);
    return spec;
}

std::u16string PaintBufferBar(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const ZnPixelRect& client,
                              const ZnBufferBarSpec& spec) {
    const ZnPixelRect area{client.left, client.top + kInset, client.right, client.bottom - kInset};
    const int64_t areaWidth = area.right - area.left;
    if (areaWidth <= 0 || area.bottom <= area.top || spec.map.empty())
        return u"";
    const int32_t middle = area.top + (area.bottom - area.top) / 2;
    if (!spec.playing) {
        const uint32_t seconds = std::min(spec.bufferedSeconds, kFullSeconds);
        const int32_t filled = area.left + int32_t(areaWidth * seconds / kFullSeconds);
        Strip(pixels, width, height, area.left, filled, area, middle, GetBufferMapCharColor(u'G'));
        Strip(pixels, width, height, filled, area.right, area, std::min(area.top + kEmptyBand, area.bottom), kEmpty);
        return Percent(seconds * 100 / kFullSeconds);
    }
    // Runs of one colour are one strip each.
    const int64_t n = int64_t(spec.map.size());
    for (int64_t i = 0; i < n;) {
        const uint32_t color = GetBufferMapCharColor(spec.map[size_t(i)]);
        int64_t j = i;
        while (j + 1 < n && GetBufferMapCharColor(spec.map[size_t(j + 1)]) == color)
            ++j;
        Strip(pixels, width, height, area.left + int32_t(areaWidth * i / n), area.left + int32_t(areaWidth * (j + 1) / n),
              area, middle, color);
        i = j + 1;
    }
    return Percent(spec.fillPercent);
}
