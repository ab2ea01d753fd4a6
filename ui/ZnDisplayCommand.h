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

// kDialog: the place of a child dialog, a window of its own that the owner creates
// into it (kCreateWindow with `parent`). kMedia: a media player surface, driven by
// kControlCommand; it reports to the window's owner as the media surface's events
// (player/ZnMediaSurface.h). kPainted: a control drawn by a painting function of
// its own, fed by kControlCommand.
enum class ZnControlKind : uint8_t {
    kLabel,
    kButton,
    kEdit,
    kList,
    kDialog,     // the place of a child dialog
    kCombo,      // an edit with a drop-down list of items (text: its edit text)
    kDropList,   // a drop-down list to choose from, no typing
    kCheck,      // a check box (text: its label)
    kProgress,   // a progress bar, 0 to 100
    kMultiEdit,  // an edit of several lines
    kTextBox,    // several lines of read-only text (a console)
    kListBox,    // one column of texts without a header; a row's first cell is its text
    kCheckBox,   // a check box whose three states (kSetValue: 0 clear, 1 checked, 2 mixed) only the owner
                 // sets; a click sends WM_COMMAND BN_CLICKED and leaves the state to the owner
    kMedia,
    kPainted,
    kSlider,     // a horizontal slider, 0 to 100, made by a registered factory (the player's volume)
    kTab,        // one tab (text: its title) of the window's tab bar, which holds all its tabs in
                 // template order; choosing it sends WM_COMMAND BN_CLICKED, kSetValue 1 shows it chosen
    kValue,      // one line of read-only text (the owner's) that the user can select and copy
};

// How a list shows its rows: big icons with the name under each, small icons with
// the name beside, names in columns, or the detailed rows with every column.
enum class ZnListStyle : uint8_t { kIcon, kSmallIcon, kList, kReport };

// One control of a window's template.
struct ZnControlSpec {
    int32_t id = 0;
    ZnControlKind kind = ZnControlKind::kLabel;
    ZnRect rect;
    std::u16string text;                 // a list's column titles are separated by "\t"
    bool tip = false;                    // its tooltip is the string-table text of its id
};

// One entry of a menu, a popup menu or a menu bar: a command, a popup (with its
// items), or a separator (id 0 and no popup).
struct ZnMenuItemSpec {
    int32_t id = 0;
    std::u16string text;                 // "\t" before a shortcut's name
    int32_t icon = 0;                    // the image beside the item (an icon id; 0: none)
    std::vector<ZnMenuItemSpec> items;   // a popup's items
    bool popup = false;                  // a popup even while it has no items
    bool enabled = true;                 // a disabled item shows greyed and sends nothing
    std::u16string prompt;               // kSetMenuBar: what the window's status line says while it is highlighted
    bool IsPopup() const { return popup || !items.empty(); }
};

struct ZnDisplayCommand {
    enum class Kind : uint8_t {
        kCreateWindow,  // rect, text = title, controls
        kShow,
        kHide,
        kSetText,       // control (0: the window's title), text
        kSetRows,       // control, rows (a list's whole contents)
        kSetTray,       // text = tooltip, menu; the window receives the menu's commands, and `value`
                        // (when not 0) as the command of a left click or double click on the icon
        kSetTooltip,    // control (0: the window itself), text
        kSetSortMark,   // control (a list), column (-1: no mark), ascending
        kSetColumnWidths,  // control (a list), widths (pixels, one per column); value 1: no column
                           // narrower than its values either
        kMove,          // control (0: the window, on the screen; else in its client area), rect
        kDestroy,
        kBringToFront,  // shows the window, restored when minimised, in front of the others
        kSetIcon,       // control (0: the window's own icon; else a button's image), icon
        kSetItems,      // control (a combo box or drop list), items
        kSetValue,      // control, value: a check box's state, a progress bar's position, a drop list's choice
        kSetFocus,      // control: takes the keyboard, now or when its window shows
        kShowControl,   // control
        kHideControl,   // control
        kSetColumnPainter,  // control (a list), column, value: a ZnCellPainter
        kSetSelection,  // control: a list's selected rows by item data (itemData)
        kPopupMenu,     // menu at rect.x, rect.y on the screen; the window receives the chosen command
        // Main-frame commands:
        kSetMenuBar,     // control (the bar's id in the window), menu; items send WM_COMMAND; value: the
                         // label that shows an item's prompt while it is highlighted (0: none)
        kSetToolbar,     // control (the bar's id in the window), menu (0: a separator); buttons send WM_COMMAND
        kSetAccelerators,  // menu: id and key name ("Ctrl+P", "F5", "Delete") of each; they send WM_COMMAND
        kSetCommandState,  // control = the command id in the menu bar and toolbar, enabled, checked
        kMinimize,
        kRestore,       // from minimised to shown normally
        kControlCommand,  // control (of a kind that takes commands: a media surface), args
        kSetListStyle,  // control (a list), value: a ZnListStyle
        kTrayMessage,   // a balloon at the tray icon of the window (0: whichever window shows one):
                        // items[0] its title, text the message
        kEnableControl,  // control, enabled: a disabled control shows greyed and takes no input
        kSetMinimumSize,  // rect.width, rect.height: the smallest client area the user can size the
                          // top-level window to
        kSetFieldError,  // control (an input field), text: what is wrong with it, shown beside it and the
                         // field given the keyboard; it goes when the user edits the field (empty text: every
                         // note of the window, now). Several fields may each have theirs at once.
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
    // kCreateWindow of a child window: the window it lives in (0: a top-level
    // window). It fills that window's kDialog place `control`, rect within it;
    // with control 0 it is placed at rect in the parent's client area.
    platform::HWND parent = 0;
    // kCreateWindow of a modal top-level window: the window (or a child of the
    // window) it belongs to; that top-level window takes no input while this one
    // exists (0: none).
    platform::HWND modalOwner = 0;
    // kCreateWindow of a modeless top-level window that belongs to another (a
    // property sheet to the channel manager): it stays in front of that window and,
    // given no place, opens centred on it (0: none).
    platform::HWND owner = 0;
    // kSetIcon: an icon id of the resources (ZnIcons.h); 0 takes the icon away.
    // kSetTray takes its icon id from `control`.
    int32_t icon = 0;
    std::vector<std::u16string> items;
    int32_t value = 0;
    std::vector<uint32_t> itemData;      // kSetRows of a list: each row's data, as selections report them
    std::vector<int32_t> rowIcons;       // kSetRows of a list: each row's icon id (0: none)
    bool enabled = true;
    bool checked = false;
    std::vector<std::u16string> args;  // kControlCommand: what to do, then its arguments
};
