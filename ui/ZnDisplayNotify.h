#pragma once
// Input from the display that carries more than a click: a list's selection,
// double click, header click and context menu, a combo box's choice and edited
// text. The display parks one body per input and posts WM_NOTIFY with its handle
// to the window's owner thread, which takes it out (TakeDisplayNotify); a body
// nobody takes goes with the handled message.
#include "core/ZnParamMessage.h"
#include "platform/Message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr platform::UINT kWmNotify = 0x004E;  // WM_NOTIFY
// WM_COMMAND's LPARAM from the display: the keys held with the click or key.
inline constexpr uint32_t kInputShift = 1;
inline constexpr uint32_t kInputControl = 2;

struct ZnDisplayNotify {
    enum class Code : uint8_t { kSelectionChanged, kDoubleClick, kHeaderClick, kContextMenu, kComboSelect, kComboEdit };
    int32_t control = 0;
    Code code = Code::kSelectionChanged;
    int32_t index = -1;               // the header's column, the combo's entry (-1: none)
    std::vector<uint32_t> items;      // a list's selected rows by item data, in list order
    std::u16string text;              // the combo's text
    int32_t x = 0;                    // the context menu's place on the screen
    int32_t y = 0;
    uint32_t modifiers = 0;           // kInputShift, kInputControl
};

class CZnDisplayNotifyMessage : public CZnParamMessage {
public:
    ZnDisplayNotify notify;
};

// Display side: false (nothing left behind) when the window no longer exists.
bool PostDisplayNotify(platform::HWND window, ZnDisplayNotify notify);
// Owner side, for WM_NOTIFY: the input, or null when the handle holds none.
std::unique_ptr<ZnDisplayNotify> TakeDisplayNotify(platform::WPARAM wParam);
