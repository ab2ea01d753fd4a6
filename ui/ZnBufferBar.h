#pragma once
// The buffer bar of a connection's buffer map (one character per block): runs of
// equal colour drawn side by side from gradient strips kept per colour, a frame,
// and the share of received blocks as text. Pixels are 0x00RRGGBB rows, so the Qt
// painter and the tests share the picture without a display.
#include "ui/ZnGradient.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The colour of one buffer-map character as 0x00BBGGRR.
uint32_t GetBufferMapCharColor(char16_t character);
// 0x00BBGGRR to 0x00RRGGBB and back (the same swap).
uint32_t SwapRedBlue(uint32_t color);

struct ZnBufferBarRun {
    size_t start = 0;  // first character
    size_t end = 0;    // one past the last
    uint32_t color = 0;  // 0x00BBGGRR
    bool operator==(const ZnBufferBarRun&) const = default;
};

// Consecutive characters of the same colour, in order.
std::vector<ZnBufferBarRun> SplitBufferMapRuns(std::u16string_view map);
// "%.1f%%" of the share of "G" characters; empty when the map holds none.
std::u16string FormatBufferShare(std::u16string_view map);

// The strips of a bar, one per colour, each the size of the cell; a strip of
// another size is made again.
class CZnBufferBarImageCache {
public:
    // The cell's picture: each run copied from its colour's strip, then the
    // 0x404040 frame. Empty for an empty cell or an empty map.
    std::vector<uint32_t> Compose(std::u16string_view map, int32_t width, int32_t height);
    size_t GetStripCount() const { return m_strips.size(); }

private:
    struct Strip {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint32_t> pixels;
    };
    const Strip& StripOf(uint32_t color, int32_t width, int32_t height);

    std::map<uint32_t, Strip> m_strips;
};
