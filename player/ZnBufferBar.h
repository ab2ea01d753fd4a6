#pragma once
// The player's buffer bar: while the channel buffers, how many of the 30 seconds
// it waits for are there; while it plays, the transceiver's buffer map of the
// channel, one colour per packet group. Painted into a pixel buffer, so the
// display and the tests share it; the display writes the label over it.
#include "ui/ZnGradient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CZnParamMessage;

// The colours of the map's characters are the buffer bar's of ui/ZnBufferBar.h.

struct ZnBufferBarSpec {
    bool playing = false;
    std::u16string map;            // one character per packet group
    uint32_t fillPercent = 0;      // of the map's groups received
    uint32_t bufferedSeconds = 0;  // the longest run of complete groups
};

// The bar as a painted control of the display: the owner sends what to draw as a
// control command, the display paints it.
inline constexpr char16_t kBufferBarCommand[] = u"bufferbar";
std::vector<std::u16string> BufferBarArgs(const ZnBufferBarSpec& spec);
// What to draw, read back from a command; nullopt for another command or a malformed one.
std::optional<ZnBufferBarSpec> BufferBarSpecFromArgs(const std::vector<std::u16string>& args);

// What the bar shows for a file detail in a stage; nothing without a detail of a
// running channel that holds a non-empty map and its fill percentage.
std::optional<ZnBufferBarSpec> BufferBarSpecOf(const CZnParamMessage* detail, uint32_t stage);

// Paints the bar into `client` (the bar's client rectangle, 5 pixels come off at
// the top and the bottom) of a width x height buffer of 0x00RRGGBB pixels; returns
// the label to write centred over it ("" when nothing was painted).
std::u16string PaintBufferBar(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const ZnPixelRect& client,
                              const ZnBufferBarSpec& spec);
