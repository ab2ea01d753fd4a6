#pragma once
// The player window's background: a dark body that brightens towards the control
// bar, under a grey title strip. Painted into a pixel buffer, so the display and
// the tests share it; the display writes the strip's title over it.
#include <cstdint>
#include <vector>

inline constexpr int32_t kPlayerTitleStripHeight = 15;
inline constexpr char16_t kPlayerBackgroundCommand[] = u"background";
inline constexpr char16_t kPlayerTitle[] = u"Velmora Player";
// A curtain carries its half of the background: {command, its left and top in the
// background, the background's width and height}.
inline constexpr char16_t kCurtainCommand[] = u"curtain";
// The control bar's own background, and a status icon or a white status text over
// it ({command, icon id or text, the control's top in the bar}).
inline constexpr char16_t kControlBarCommand[] = u"controlbar";
inline constexpr char16_t kStatusIconCommand[] = u"icon";
inline constexpr char16_t kStatusTextCommand[] = u"text";
inline constexpr int32_t kControlBarHeight = 40;

// Paints a width x height buffer of 0x00RRGGBB pixels; the body ends at `bodyBottom`
// (the top of the control bar).
void PaintPlayerBackground(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t bodyBottom);

// What a curtain of width x height shows when its top left corner lies at (left,
// top) of a background of backgroundWidth x backgroundHeight: the background under
// it, so that closed curtains match the window and each half travels with its curtain.
struct ZnCurtainSpec {
    int32_t left = 0;
    int32_t top = 0;
    int32_t backgroundWidth = 0;
    int32_t backgroundHeight = 0;
};
void PaintCurtain(std::vector<uint32_t>& pixels, int32_t width, int32_t height, const ZnCurtainSpec& spec);

// The control bar's background in a width x height buffer whose first row is row
// `top` of the bar: a grey band brightening to the top over the bar's upper half,
// a near-black band below, a dark line on top.
void PaintControlBar(std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t top = 0);
