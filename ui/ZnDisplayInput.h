#pragma once
// Input from the display that carries more than a control id: an edit's new text
// and a list's selected rows. The display parks the input for the window's owner
// thread and posts its handle (WPARAM); an input for a window that is gone, or
// that the owner does not take, is freed by the reply rules and the owner's loop.
#include "core/ZnParamMessage.h"
#include "platform/Message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr platform::UINT WM_ZN_EDIT_TEXT = 0x8100;      // WPARAM: the parked input
inline constexpr platform::UINT WM_ZN_LIST_SELECTION = 0x8101;  // WPARAM: the parked input

// WM_SIZE from the display: the client width in the low and the height in the high 16 bits.
constexpr platform::LPARAM MakeSizeParam(int32_t width, int32_t height) {
    return platform::LPARAM((uint32_t(width) & 0xFFFF) | (uint32_t(height) & 0xFFFF) << 16);
}
constexpr int32_t SizeParamWidth(platform::LPARAM lParam) { return int32_t(lParam & 0xFFFF); }
constexpr int32_t SizeParamHeight(platform::LPARAM lParam) { return int32_t((lParam >> 16) & 0xFFFF); }

class CZnDisplayInput : public CZnParamMessage {
public:
    int32_t control = 0;
    std::u16string text;       // WM_ZN_EDIT_TEXT
    std::vector<int32_t> rows; // WM_ZN_LIST_SELECTION, ascending
};

// Display side: false (and nothing left behind) when the window no longer exists.
bool PostEditText(platform::HWND window, int32_t control, std::u16string text);
bool PostListSelection(platform::HWND window, int32_t control, std::vector<int32_t> rows);
// Owner side: the input of a WM_ZN_EDIT_TEXT or WM_ZN_LIST_SELECTION; null when
// the handle holds none.
std::unique_ptr<CZnDisplayInput> TakeDisplayInput(platform::WPARAM wParam);
