#pragma once
// Input the display reports to a window's owner beyond plain clicks: what the
// user typed, checked, chose or selected, double clicks and header clicks, Enter
// and a new window size. It travels parked as a message body
// (MSG_DISPLAY_INPUT, WPARAM = its handle), so a window that is gone by the time
// it arrives costs nothing but the body, which its thread's loop deletes.
#include "core/ZnParamMessage.h"
#include "ui/ZnDisplayCommand.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr platform::UINT MSG_DISPLAY_INPUT = platform::WM_USER + 0x3400;
// The keys held with a click, a double click or Enter (`modifiers`; a menu
// command's WM_COMMAND carries them as its LPARAM).
inline constexpr uint32_t kInputShift = 1;
inline constexpr uint32_t kInputControl = 2;

struct ZnDisplayInput {
    enum class Kind : uint8_t {
        kText,         // control: an edit or combo box; text: what it holds now
        kValue,        // control: a check box (value: its state) or a drop list (value: the item chosen)
        kComboChoice,  // control: a combo box; value: the item chosen from its list, text: that item
        kSelection,    // control: a list; rows: the selected rows in list order, items: their item data
        kDoubleClick,  // control: a list (value: the row, -1 for none) or a painted control (value -1)
        kHeaderClick,  // control: a list; value: the column
        kEnter,        // control: the one that had the focus (0: none)
        kResize,       // rect: the window's new client size
        kContextMenu,  // control: a list; rect.x, rect.y: the place asked for, on the screen
        kActivate,     // the window became the active one (the user or the program turned to it)
    };
    Kind kind = Kind::kText;
    int32_t control = 0;
    std::u16string text;
    int32_t value = 0;
    std::vector<int32_t> rows;
    ZnRect rect;
    std::vector<uint32_t> items;
    uint32_t modifiers = 0;  // kInputShift, kInputControl
};

class CZnParamMessageWithDisplayInput : public CZnParamMessage {
public:
    ZnDisplayInput input;
};

// Display side: sends the input to the window's owner; false (and nothing sent)
// when the window no longer exists.
bool PostDisplayInput(platform::HWND window, ZnDisplayInput input);
// Owner side, handling MSG_DISPLAY_INPUT: the input under the handle; null when it
// is not one.
std::unique_ptr<CZnParamMessageWithDisplayInput> TakeDisplayInput(platform::WPARAM wParam);
