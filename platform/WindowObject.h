#pragma once
// The object behind a window: a window procedure keeps it in GWLP_USERDATA, taken
// from the creation parameter when WM_CREATE arrives.
#include <cstdint>

#include "platform/Window.h"

namespace platform {

// The window's object (null before WM_CREATE); at WM_CREATE it is first stored.
template <class T>
T* WindowObjectOf(HWND hwnd, UINT message, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<intptr_t>(create->lpCreateParams));
    }
    return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

} // namespace platform
