#pragma once
// The channel manager's painted cells without a display: the Progress cell as a
// bar of the buffer map's colour runs, the Quality and Audience cells as level
// bars. Each cell is composed into a 32-bit pixel buffer (0x00RRGGBB, as
// ZnGradient fills) of the cell's inner rectangle; the display copies it to the
// screen and writes the text on top. Colours given as 0x00BBGGRR (COLORREF).
//
// The view hands a painted cell to the display inside the row's text, encoded by
// EncodePaintedCell; the display paints a cell whose text decodes, and shows any
// other text as it is.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Buffer-map colours and the swap to 0x00RRGGBB are ZnBufferBar's.
// Per channel: (255 x weight + c x (255 - weight)) / 255, c mixed with white.
uint32_t BlendWithWhite(uint32_t colorRef, uint32_t weight);

// A run of equal colour of a buffer map drawn `width` pixels wide: the run of
// characters s..e (exclusive) covers x from width x s / length to width x e / length.
struct ZnBufferMapRun {
    int32_t left = 0;
    int32_t right = 0;  // exclusive
    uint32_t colorRef = 0;
};
std::vector<ZnBufferMapRun> BufferMapRuns(std::string_view map, int32_t width);

// Per-colour strips of the progress bar at one size: built on first use and again
// when the size changes.
class CZnBarStripCache {
public:
    // The strip of the colour at that size (width x height pixels).
    const std::vector<uint32_t>& Get(uint32_t colorRef, int32_t width, int32_t height);
    size_t GetBuildCount() const { return m_builds; }

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::map<uint32_t, std::vector<uint32_t>> m_strips;
    size_t m_builds = 0;
};

// The progress bar of a running channel's buffer map in a width x height buffer:
// each run copied from its colour's strip, then a 1-pixel frame in 0x404040.
// False (nothing painted) for an empty map or an empty rectangle.
bool PaintProgressBar(std::vector<uint32_t>& pixels, int32_t width, int32_t height, std::string_view map,
                      CZnBarStripCache& cache);

// A quality (full level 100) or audience (full level 10) bar in a width x height
// buffer: the background, the level's bar along the bottom 10 pixels (green to
// yellow, grey pair when stale, dark grey past the level) and its frame. The word
// goes above the bar, from the top to height - 10. False for an empty rectangle.
bool PaintLevelBar(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t level, int32_t fullLevel,
                   bool stale, uint32_t backgroundRgb);

// The string ids of the words over the bars.
int32_t QualityWordStringId(int32_t level);
int32_t AudienceWordStringId(int32_t level);

struct ZnPaintedCell {
    enum class Kind : uint8_t { kNone, kProgress, kQuality, kAudience };
    Kind kind = Kind::kNone;
    int32_t value = 0;     // progress: the fill percentage; else the signed level
    std::string map;       // progress: the buffer map's characters
    std::u16string text;   // the text drawn on top: "55%", or the level's word
    bool operator==(const ZnPaintedCell&) const = default;
};
// The painted cell of a Progress text (file state and record values given), or of
// a Quality or Audience text ("-40"); kind kNone when the cell keeps its text.
ZnPaintedCell ProgressCell(bool running, bool hasMap, std::string_view map, bool hasPercent, uint32_t percent);
ZnPaintedCell LevelCell(ZnPaintedCell::Kind kind, std::u16string_view text);
std::u16string EncodePaintedCell(const ZnPaintedCell& cell);
// False for a text that is not an encoded cell (then it is shown as it is).
bool DecodePaintedCell(std::u16string_view text, ZnPaintedCell& cell);
