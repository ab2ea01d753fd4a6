#pragma once
// The message vocabulary shared by the queues, windows and waits: Win32 names so
// that code reads like the behaviour it relies on. Handles are small integers
// from a registry (see Handle.h), never pointers.
#include <cstdint>

namespace platform {

using UINT = uint32_t;
using DWORD = uint32_t;
using BOOL = int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using HANDLE = uintptr_t;   // 0: no handle
using HWND = uintptr_t;     // 0: no window (a thread message)

struct POINT {
    int32_t x = 0;
    int32_t y = 0;
};

struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_SYSTIMER = 0x0118;   // the system's caret-blink timer
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_USER = 0x0400;

// Notification codes in the high word of WM_COMMAND's WPARAM.
constexpr UINT BN_CLICKED = 0;
constexpr UINT EN_CHANGE = 0x0300;
constexpr WPARAM MAKEWPARAM(UINT low, UINT high) { return WPARAM((low & 0xFFFF) | (high & 0xFFFF) << 16); }
constexpr UINT LOWORD(WPARAM value) { return UINT(value & 0xFFFF); }
constexpr UINT HIWORD(WPARAM value) { return UINT((value >> 16) & 0xFFFF); }

// WM_SIZE's WPARAM; its LPARAM holds the client width (low word) and height (high word).
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr LPARAM MAKELPARAM(UINT low, UINT high) { return LPARAM((low & 0xFFFF) | (high & 0xFFFF) << 16); }

// PeekMessageW
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// MsgWaitForMultipleObjects wake mask; every kind of input wakes the wait here.
constexpr DWORD QS_ALLEVENTS = 0x04BF;
constexpr DWORD QS_ALLINPUT = 0x04FF;

// Wait results
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

} // namespace platform
