/*
 * Builds, transports and paints the channel list's bar cells. ProgressCell and LevelCell turn
 * record values or a text into a ZnPaintedCell, EncodePaintedCell packs that into a string, and
 * DecodePaintedCell restores it on the painting side. PaintProgressBar and PaintLevelBar then draw
 * into a pixel buffer they size themselves. The encoder and decoder must agree on marks,
 * separators, hex digits and the map limit. The only state kept between calls is the caller's
 * CZnBarStripCache.
 */
#include "ui/ZnChannelCells.h"

#include "core/ZnColorUtils.h"
#include "core/ZnLocalizedString.h"
#include "ui/ZnBufferBar.h"
#include "ui/ZnGradient.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace {

constexpr uint32_t kFrameColorRef = 0x404040;
constexpr int32_t kBarHeight = 10;
constexpr int32_t kQualityWordFirst = 10377;
constexpr int32_t kQualityWordLast = 10387;
constexpr int32_t kAudienceWordFirst = 10388;
constexpr int32_t kAudienceWordLast = 10404;
// An encoded cell: a mark, the kind, the value, then the map (hex) and the text,
// each after a separator.
constexpr char16_t kCellMark = u'\x01';
constexpr char16_t kCellSeparator = u'\x02';
constexpr size_t kMaxEncodedMap = 4096;  // characters of a map a cell carries at most

// Does no clipping: the rectangle must lie inside the buffer, with right not less than left.
void Fill(std::vector<uint32_t>& pixels, int32_t width, const ZnPixelRect& rect, uint32_t rgb) {
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        std::fill(pixels.begin() + std::ptrdiff_t(y) * width + rect.left, pixels.begin() + std::ptrdiff_t(y) * width + rect.right,
                  rgb);
}

// An empty rectangle is dropped here, as its edge rows and columns would lie outside it.
void Frame(std::vector<uint32_t>& pixels, int32_t width, const ZnPixelRect& rect, uint32_t rgb) {
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    Fill(pixels, width, {rect.left, rect.top, rect.right, rect.top + 1}, rgb);
    Fill(pixels, width, {rect.left, rect.bottom - 1, rect.right, rect.bottom}, rgb);
    Fill(pixels, width, {rect.left, rect.top, rect.left + 1, rect.bottom}, rgb);
    Fill(pixels, width, {rect.right - 1, rect.top, rect.right, rect.bottom}, rgb);
}

// The two bands of a bar between colours a (left) and b (right): a light band
// from `top` to `split`, then the colours darkening to the bottom.
void FillBands(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const ZnPixelRect& rect, int32_t split,
               uint32_t a, uint32_t b) {
    // Mixing works on each channel alone, so it is done in the colour's own byte order and the
    // result swapped afterwards.
    const auto rgb = [](uint32_t colorRef, uint32_t weight) { return SwapRedBlue(BlendWithWhite(colorRef, weight)); };
    // The split is limited to the rectangle, so a low bar does not get a light band reaching below
    // its bottom.
    FillGradient(pixels, width, height, rgb(a, 216), 1, rgb(b, 216), 1, rgb(a, 168), rgb(b, 168),
                 {rect.left, rect.top, rect.right, std::min(split, rect.bottom)});
    FillGradient(pixels, width, height, SwapRedBlue(a), 1, SwapRedBlue(b), 1, rgb(a, 100), rgb(b, 100),
                 {rect.left, std::max(split, rect.top), rect.right, rect.bottom});
}

char16_t HexDigit(uint32_t value) { return char16_t(value < 10 ? u'0' + value : u'a' + value - 10); }

// Takes only the lower-case digits that HexDigit writes; anything else is -1.
int32_t HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// The whole text must be one decimal number: "12x", "+5" and an empty text fail. The value may
// already be written when this returns false ("12x" stores 12), so it counts only on true.
bool ParseInt(std::u16string_view text, int32_t& value) {
    std::string narrow;
    for (char16_t c : text) {
        // Refused before narrowing, which would cut U+0131 down to the digit 1.
        if (c > 0x7f)
            return false;
        narrow += char(c);
    }
    const char* end = narrow.data() + narrow.size();
    const auto [ptr, error] = std::from_chars(narrow.data(), end, value);
    return error == std::errc() && ptr == end && !narrow.empty();
}

} // namespace

uint32_t BlendWithWhite(uint32_t colorRef, uint32_t weight) {
    // Keeps 255 - weight from wrapping below zero.
    weight = std::min<uint32_t>(weight, 255);
    uint32_t result = 0;
    for (int shift : {0, 8, 16}) {
        const uint32_t c = (colorRef >> shift) & 0xff;
        // Weight 255 gives white and 0 the colour itself; a channel of 64 at weight 168 gives
        // 48408 / 255 = 189.
        result |= ((255 * weight + c * (255 - weight)) / 255) << shift;
    }
    return result;
}

std::vector<ZnBufferMapRun> BufferMapRuns(std::string_view map, int32_t width) {
    std::u16string wide;
    wide.reserve(map.size());
    // Goes through uint8_t because a signed char of 0x80 or more would widen to 0xFF80 and up.
    for (char c : map)
        wide += char16_t(uint8_t(c));
    std::vector<ZnBufferMapRun> runs;
    const int64_t length = int64_t(map.size());
    // An empty map has no runs, so the division by its length is not reached. "GGGC" at width 100
    // gives 0 to 75 and 75 to 100.
    for (const ZnBufferBarRun& run : SplitBufferMapRuns(wide))
        runs.push_back({int32_t(int64_t(width) * int64_t(run.start) / length),
                        int32_t(int64_t(width) * int64_t(run.end) / length), run.color});
    return runs;
}

// All strips share one size, so another size drops every colour. A returned reference holds until
// then; adding further colours does not move the strips already in the map.
const std::vector<uint32_t>& CZnBarStripCache::Get(uint32_t colorRef, int32_t width, int32_t height) {
    if (width != m_width || height != m_height) {
        m_strips.clear();
        m_width = width;
        m_height = height;
    }
    auto [it, added] = m_strips.try_emplace(colorRef);
    if (added) {
        ++m_builds;
        it->second.assign(size_t(std::max(width, 0)) * size_t(std::max(height, 0)), 0);
        // Six light rows, then the body; the same colour at both ends makes the strip uniform from
        // left to right.
        FillBands(it->second, width, height, {0, 0, width, height}, 6, colorRef, colorRef);
    }
    return it->second;
}

bool PaintProgressBar(std::vector<uint32_t>& pixels, int32_t width, int32_t height, std::string_view map,
                      CZnBarStripCache& cache) {
    if (map.empty() || width <= 0 || height <= 0)
        return false;
    pixels.assign(size_t(width) * size_t(height), 0);
    for (const ZnBufferMapRun& run : BufferMapRuns(map, width)) {
        // Skipped before the cache is asked, so no strip is built for a run that shows nothing.
        if (run.right <= run.left)
            continue;  // narrower than a pixel
        const std::vector<uint32_t>& strip = cache.Get(run.colorRef, width, height);
        // Strip and bar have the same width, so a run is copied from the very columns it covers
        // and each row keeps its shade.
        for (int32_t y = 0; y < height; ++y) {
            const auto from = strip.begin() + std::ptrdiff_t(y) * width;
            std::copy(from + run.left, from + run.right, pixels.begin() + std::ptrdiff_t(y) * width + run.left);
        }
    }
    Frame(pixels, width, {0, 0, width, height}, SwapRedBlue(kFrameColorRef));
    return true;
}

bool PaintLevelBar(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t level, int32_t fullLevel,
                   bool stale, uint32_t backgroundRgb) {
    if (width <= 0 || height <= 0 || fullLevel <= 0)
        return false;
    pixels.assign(size_t(width) * size_t(height), backgroundRgb);
    // A negative level counts as empty, so a caller with a signed value has to pass its magnitude
    // to get a bar.
    level = std::clamp(level, 0, fullLevel);
    const int32_t bottom = height;
    const ZnPixelRect bar{0, std::max(bottom - kBarHeight, 0), width, bottom};
    // In 0x00BBGGRR order 0x00FFFF is yellow, not cyan.
    const uint32_t a = stale ? 0x606060 : 0x00FF00;
    const uint32_t b = stale ? 0xC0C0C0 : 0x00FFFF;
    // The gradient first spans the full width and the part past the level is covered afterwards,
    // so a column's colour depends on its place and not on the level.
    FillBands(pixels, width, height, bar, bottom - 8, a, b);
    // Level 40 of 100 at width 50 gives 20; at full level the covered part is zero pixels wide.
    const int32_t levelRight = int32_t(int64_t(width) * level / fullLevel);
    FillBands(pixels, width, height, {levelRight, bar.top, width, bottom}, bottom - 8, kFrameColorRef, kFrameColorRef);
    // The frame starts one row above the bar: at height 30 the bar takes rows 20 to 29 and the
    // frame begins at row 19.
    Frame(pixels, width, {0, std::max(bottom - kBarHeight - 1, 0), width, bottom}, SwapRedBlue(kFrameColorRef));
    return true;
}

int32_t QualityWordStringId(int32_t level) {
    // One word for each ten levels: 0 to 9 give 10377, 55 gives 10382 and 100 the last, 10387.
    return std::clamp(kQualityWordFirst + level / 10, kQualityWordFirst, kQualityWordLast);
}

int32_t AudienceWordStringId(int32_t level) {
    // One word for each level, so 9 gives 10397; higher levels stop at 10404.
    return std::clamp(kAudienceWordFirst + level, kAudienceWordFirst, kAudienceWordLast);
}

ZnPaintedCell ProgressCell(bool running, bool hasMap, std::string_view map, bool hasPercent, uint32_t percent) {
    ZnPaintedCell cell;
    if (!running || !hasMap || !hasPercent || map.empty())
        return cell;
    cell.kind = ZnPaintedCell::Kind::kProgress;
    // Capped while still unsigned, so a huge percentage cannot turn negative in the cast.
    cell.value = int32_t(std::min<uint32_t>(percent, 100));
    // Cut to the length DecodePaintedCell accepts; a longer map is drawn from its first 4096
    // characters only.
    cell.map.assign(map.substr(0, kMaxEncodedMap));
    const std::string digits = std::to_string(cell.value) + "%";
    cell.text.assign(digits.begin(), digits.end());
    return cell;
}

ZnPaintedCell LevelCell(ZnPaintedCell::Kind kind, std::u16string_view text) {
    ZnPaintedCell cell;
    int32_t value = 0;
    if (text.empty() || !ParseInt(text, value))
        return cell;
    const bool quality = kind == ZnPaintedCell::Kind::kQuality;
    const int32_t limit = quality ? 100 : 9;
    cell.kind = kind;
    // Clamped before the sign is dropped, so the negation below cannot overflow. A quality of
    // "-40" keeps the value -40 and takes the word of level 40, id 10381.
    cell.value = std::clamp(value, -limit, limit);
    const int32_t level = cell.value < 0 ? -cell.value : cell.value;
    cell.text = GetLocalizedString(quality ? QualityWordStringId(level) : AudienceWordStringId(level));
    return cell;
}

std::u16string EncodePaintedCell(const ZnPaintedCell& cell) {
    if (cell.kind == ZnPaintedCell::Kind::kNone)
        return {};
    const char16_t kind = cell.kind == ZnPaintedCell::Kind::kProgress  ? u'P'
                          : cell.kind == ZnPaintedCell::Kind::kQuality ? u'Q'
                                                                       : u'A';
    std::u16string out{kCellMark, kind};
    const std::string value = std::to_string(cell.value);
    out.append(value.begin(), value.end());
    out += kCellSeparator;
    // Written as hex so that no byte of the map can be mistaken for a separator: "GC" becomes
    // 4743.
    for (char c : cell.map) {
        out += HexDigit(uint8_t(c) >> 4);
        out += HexDigit(uint8_t(c) & 0xf);
    }
    out += kCellSeparator;
    // The text comes last and unescaped, since the decoder takes everything after the second
    // separator.
    return out + cell.text;
}

bool DecodePaintedCell(std::u16string_view text, ZnPaintedCell& cell) {
    if (text.size() < 2 || text[0] != kCellMark)
        return false;
    // Filled aside and moved out at the end, so a text that fails halfway leaves the caller's cell
    // unchanged.
    ZnPaintedCell decoded;
    switch (text[1]) {
    case u'P': decoded.kind = ZnPaintedCell::Kind::kProgress; break;
    case u'Q': decoded.kind = ZnPaintedCell::Kind::kQuality; break;
    case u'A': decoded.kind = ZnPaintedCell::Kind::kAudience; break;
    default: return false;
    }
    text.remove_prefix(2);
    const size_t valueEnd = text.find(kCellSeparator);
    if (valueEnd == std::u16string_view::npos || !ParseInt(text.substr(0, valueEnd), decoded.value))
        return false;
    text.remove_prefix(valueEnd + 1);
    const size_t mapEnd = text.find(kCellSeparator);
    // An even length lets the loop below read two digits at a time without passing the separator.
    if (mapEnd == std::u16string_view::npos || mapEnd % 2 != 0 || mapEnd / 2 > kMaxEncodedMap)
        return false;
    for (size_t i = 0; i < mapEnd; i += 2) {
        const int32_t high = HexValue(text[i]);
        const int32_t low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        decoded.map += char(high << 4 | low);
    }
    decoded.text.assign(text.substr(mapEnd + 1));
    cell = std::move(decoded);
    return true;
}
