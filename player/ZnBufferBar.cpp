/*
 * Turns a channel's buffer state into a small specification, carries it through a control command
 * as text and paints it into a pixel buffer. BufferBarSpecOf builds the specification from a file
 * detail, BufferBarArgs and BufferBarSpecFromArgs are the two ends of the text form, and
 * PaintBufferBar draws the result and returns the label. Nothing is kept between calls; the two
 * text ends must agree on the order of the arguments.
 */
#include "player/ZnBufferBar.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnColorUtils.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Utf.h"
#include "player/ZnPlayerStage.h"
#include "ui/ZnBufferBar.h"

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

// A strip from the top colour down to `color` at row `split`, then down to the bottom colour.
void Strip(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t left, int32_t right,
           const ZnPixelRect& area, int32_t split, uint32_t colorRef) {
    // Empty strips are normal: at 0 seconds the filled part has no width, at 30 the grey part has
    // none, and in a long map a short run can round to nothing.
    if (right <= left)
        return;
    const uint32_t color = SwapRedBlue(colorRef);
    FillGradient(pixels, width, height, SwapRedBlue(kTop), 1, SwapRedBlue(kTop), 1, color, color,
                 ZnPixelRect{left, area.top, right, split});
    FillGradient(pixels, width, height, color, 1, color, 1, SwapRedBlue(kBottom), SwapRedBlue(kBottom),
                 ZnPixelRect{left, split, right, area.bottom});
}

std::u16string Decimal(uint32_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

// Nine digits at most keep the sum inside 32 bits: 999999999 fits, ten digits could wrap. Signs
// and spaces are refused, leading zeros are accepted.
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

std::vector<std::u16string> BufferBarArgs(const ZnBufferBarSpec& spec) {
    return {kBufferBarCommand, spec.playing ? u"1" : u"0", spec.map, Decimal(spec.fillPercent),
            Decimal(spec.bufferedSeconds)};
}

std::optional<ZnBufferBarSpec> BufferBarSpecFromArgs(const std::vector<std::u16string>& args) {
    // An empty map passes here; PaintBufferBar then paints nothing. A flag other than "1" reads as
    // not playing.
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
    // The transceiver sends the map as binary, one letter byte per packet group.
    ZnBufferBarSpec spec;
    const ZnByteBuffer& map = detail->GetParamBinary(PARAM_BUFFER_MAP);
    const uint8_t* letters = map.GetReadPointer();
    if (!letters || map.GetUnreadCount() <= 0)
        return std::nullopt;
    // Widens each map byte to one UTF-16 character, so an index in the map stays the index of a
    // packet group.
    spec.map.assign(letters, letters + map.GetUnreadCount());
    spec.playing = stage == CZnPlayerStage::STAGE_STATE_PLAYING;
    spec.fillPercent = detail->GetParamUInt(PARAM_BUFFER_FILL_PERCENT);
    spec.bufferedSeconds = detail->GetParamUInt(PARAM_BUFFERED_SECONDS);
    return spec;
}

std::u16string PaintBufferBar(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const ZnPixelRect& client,
                              const ZnBufferBarSpec& spec) {
    const ZnPixelRect area{client.left, client.top + kInset, client.right, client.bottom - kInset};
    // Held in 64 bits so that the products of width and map index below cannot overflow.
    const int64_t areaWidth = area.right - area.left;
    if (areaWidth <= 0 || area.bottom <= area.top || spec.map.empty())
        return u"";
    const int32_t middle = area.top + (area.bottom - area.top) / 2;
    if (!spec.playing) {
        const uint32_t seconds = std::min(spec.bufferedSeconds, kFullSeconds);
        // On a bar 300 wide, 12 seconds fill 300 * 12 / 30 = 120 pixels, and the label reads 40%.
        const int32_t filled = area.left + int32_t(areaWidth * seconds / kFullSeconds);
        Strip(pixels, width, height, area.left, filled, area, middle, GetBufferMapCharColor(u'G'));
        // The minimum keeps the split row inside a bar that is lower than the band.
        Strip(pixels, width, height, filled, area.right, area, std::min(area.top + kEmptyBand, area.bottom), kEmpty);
        return Percent(seconds * 100 / kFullSeconds);
    }
    // Runs of one colour are one strip each.
    const int64_t n = int64_t(spec.map.size());
    // Both edges use the same rounding, so runs that share an index share a pixel edge. With 4
    // groups on 10 pixels, index 1 falls at 2, index 3 at 7 and index 4 at 10.
    for (const ZnBufferBarRun& run : SplitBufferMapRuns(spec.map))
        Strip(pixels, width, height, area.left + int32_t(areaWidth * int64_t(run.start) / n),
              area.left + int32_t(areaWidth * int64_t(run.end) / n), area, middle, run.color);
    return Percent(spec.fillPercent);
}
