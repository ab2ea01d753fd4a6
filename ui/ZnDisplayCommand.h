#pragma once
// What a window's owner thread asks of the display: one-way commands, applied on
// the GUI thread in the order each owner sent them. Input comes back to the owner
// as window messages (WM_COMMAND with the control id, WM_CLOSE), never as a reply.
#include "platform/Message.h"

#include <cstdint>
#include <string>
#include <vector>

struct ZnRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// kMedia: a media player surface, driven by kControlCommand; it reports to the
// window's owner as the media surface's events (player/ZnMediaSurface.h).
// kPainted: a control drawn by a painting function of its own, fed by kControlCommand.
enum class ZnControlKind : uint8_t { kLabel, kButton, kEdit, kList, kMedia, kPainted };

// One control of a window's template.
struct ZnControlSpec {
    int32_t id = 0;
    ZnControlKind kind = ZnControlKind::kLabel;
    ZnRect rect;
    std::u16string text;                 // a list's column titles are separated by "\t"
};

struct ZnMenuItemSpec {
    int32_t id = 0;                      // 0: a separator
    std::u16string text;
};

struct ZnDisplayCommand {
    enum class Kind : uint8_t {
        kCreateWindow,  // rect, text = title, controls
        kShow,          // control (0: the window)
        kHide,          // control (0: the window)
        kSetText,       // control (0: the window's title), text
        kSetRows,       // control, rows (a list's whole contents)
        kSetTray,       // text = tooltip, menu; the window receives the menu's commands
        kSetTooltip,    // control (0: the window itself), text
        kSetSortMark,   // control (a list), column (-1: no mark), ascending
        kSetColumnWidths,  // control (a list), widths (pixels, one per column)
        kMove,          // control (0: the window, on the screen; else in its client area), rect
        kDestroy,
        kControlCommand,  // control (of a kind that takes commands: a media surface), args
        kActivate,        // the window comes to the front of the screen and takes the input
    };
    Kind kind = Kind::kShow;
    platform::HWND window = 0;
    int32_t control = 0;
    std::u16string text;
    ZnRect rect;
    std::vector<ZnControlSpec> controls;
    std::vector<std::vector<std::u16string>> rows;
    std::vector<ZnMenuItemSpec> menu;
    int32_t column = -1;
    bool ascending = true;
    std::vector<int32_t> widths;
    std::vector<std::u16string> args;  // kControlCommand: what to do, then its arguments
};
