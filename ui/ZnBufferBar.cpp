/*
 * Turns a buffer map into coloured runs, a framed picture and a percentage text. Compose splits
 * the map with SplitBufferMapRuns, takes a shaded strip for each run's colour from StripOf and
 * copies the run's columns out of it. Colours stay 0x00BBGGRR until a strip is finished and are
 * swapped once there, so the composed pixels need no further conversion. The strips outlive a
 * call, and a bar of unchanged size reuses them.
 */
#include "ui/ZnBufferBar.h"

#include "core/ZnColorUtils.h"

#include <cstdio>

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kFrame = 0x404040;
constexpr int32_t kTopBandRows = 3;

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
    // Ten characters share a sliding blend: the weight w runs from 0.0 for S to 0.9 for the
    // backslash, so X gives 0.5 and 0.5.
    if (c >= u'S' && c <= u'\\') {
        const double w = double(c - u'S') / 10.0;
        return BlendColor(1.0 - w, w);
    }
    return 0x404040;
}

// The outer bytes trade places and the middle one stays: 0xFF8040 becomes 0x4080FF.
uint32_t SwapRedBlue(uint32_t color) {
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

std::vector<ZnBufferBarRun> SplitBufferMapRuns(std::u16string_view map) {
    std::vector<ZnBufferBarRun> runs;
    for (size_t i = 0; i < map.size(); ++i) {
        const uint32_t color = GetBufferMapCharColor(map[i]);
        // Runs are joined by colour, not by character, so "GGCD" gives only two runs, 0 to 2 and 2
        // to 4.
        if (runs.empty() || runs.back().color != color)
            runs.push_back({i, i + 1, color});
        else
            runs.back().end = i + 1;
    }
    return runs;
}

std::u16string FormatBufferShare(std::u16string_view map) {
    size_t received = 0;
    for (char16_t c : map)
        received += c == u'G' ? 1 : 0;
    // Also covers an empty map, which would otherwise divide by zero below. "GGGC" gives "75.0%".
    if (received == 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", double(received) * 100.0 / double(map.size()));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

const CZnBufferBarImageCache::Strip& CZnBufferBarImageCache::StripOf(uint32_t color, int32_t width, int32_t height) {
    Strip& strip = m_strips[color];
    // A new entry has size 0 x 0, which no size passed by Compose matches, so it is built on first
    // use.
    if (strip.width == width && strip.height == height)
        return strip;
    strip.width = width;
    strip.height = height;
    strip.pixels.assign(size_t(width) * size_t(height), 0);
    // Gradients blend towards white in the colour's own byte order; only the
    // finished pixels are turned into 0x00RRGGBB.
    const auto shade = [color](int64_t white, int64_t own) { return InterpolateColor(kWhite, color, 1, 1, white, own); };
    // The two weights of each shade add up to 255; the body starts at the pure colour.
    const uint32_t topBandTop = shade(216, 39);
    const uint32_t topBandBottom = shade(168, 87);
    const uint32_t bodyTop = shade(0, 255);
    const uint32_t bodyBottom = shade(100, 155);
    FillGradient(strip.pixels, width, height, topBandTop, 1, topBandTop, 1, topBandBottom, topBandBottom,
                 {0, 0, width, kTopBandRows});
    FillGradient(strip.pixels, width, height, bodyTop, 1, bodyTop, 1, bodyBottom, bodyBottom,
                 {0, kTopBandRows, width, height});
    for (uint32_t& pixel : strip.pixels)
        pixel = SwapRedBlue(pixel);
    return strip;
}

std::vector<uint32_t> CZnBufferBarImageCache::Compose(std::u16string_view map, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || map.empty())
        return {};
    std::vector<uint32_t> cell(size_t(width) * size_t(height), 0);
    const int64_t n = int64_t(map.size());
    for (const ZnBufferBarRun& run : SplitBufferMapRuns(map)) {
        const Strip& strip = StripOf(run.color, width, height);
        // Neighbouring runs compute their shared edge from the same index, so no gap or overlap
        // appears. With width 100 and three characters the edges are 0, 33, 66 and 100.
        const int32_t from = int32_t(int64_t(width) * int64_t(run.start) / n);
        const int32_t to = int32_t(int64_t(width) * int64_t(run.end) / n);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = from; x < to; ++x)
                cell[size_t(y) * size_t(width) + size_t(x)] = strip.pixels[size_t(y) * size_t(width) + size_t(x)];
    }
    // Drawn last, over the outermost pixels of the runs.
    const uint32_t frame = SwapRedBlue(kFrame);
    for (int32_t x = 0; x < width; ++x) {
        cell[size_t(x)] = frame;
        cell[size_t(height - 1) * size_t(width) + size_t(x)] = frame;
    }
    for (int32_t y = 0; y < height; ++y) {
        cell[size_t(y) * size_t(width)] = frame;
        cell[size_t(y) * size_t(width) + size_t(width - 1)] = frame;
    }
    return cell;
}
