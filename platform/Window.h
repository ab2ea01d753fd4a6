#pragma once
// A process-wide registry of windows without a display: each has its owner
// thread, its class name and its window procedure. Messages posted to a window
// go to its owner's system queue; messages sent from another thread wait until
// the owner has handled them, while the sender keeps handling messages sent to
// itself.
#include "platform/Message.h"

#include <string>

namespace platform {

using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

struct WNDCLASSW {
    uint32_t style = 0;
    WNDPROC lpfnWndProc = nullptr;
    const char16_t* lpszClassName = nullptr;
};

// What WM_CREATE carries in its LPARAM.
struct CREATESTRUCTW {
    void* lpCreateParams = nullptr;
    HWND hwndParent = 0;
    uint32_t style = 0;
    uint32_t dwExStyle = 0;
    const char16_t* lpszName = nullptr;
    const char16_t* lpszClass = nullptr;
};

constexpr int GWLP_USERDATA = -21;
constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;
constexpr uint32_t CS_DBLCLKS = 0x0008;

// Returns a non-zero atom, or 0 when the class exists or the record is incomplete.
uint16_t RegisterClassW(const WNDCLASSW& windowClass);
BOOL UnregisterClassW(const char16_t* className);

// Makes a window of a registered class on the calling thread and sends it
// WM_CREATE (an answer of -1 destroys it again and yields 0).
HWND CreateWindowExW(uint32_t exStyle, const char16_t* className, const char16_t* windowName, uint32_t style,
                     HWND parent, void* createParam);
// Owner thread only: kills the window's timers, sends WM_DESTROY and WM_NCDESTROY
// and removes it from the registry.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// The owner's thread id (0 for no window); the process id when asked.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
std::u16string GetClassNameW(HWND hwnd);

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure of a message's window on the calling thread, when
// the window is alive and belongs to this thread; 0 otherwise.
LRESULT DispatchMessageW(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

intptr_t SetWindowLongPtrW(HWND hwnd, int index, intptr_t value);
intptr_t GetWindowLongPtrW(HWND hwnd, int index);

BOOL SetPropW(HWND hwnd, const char16_t* name, HANDLE value);
HANDLE GetPropW(HWND hwnd, const char16_t* name);
HANDLE RemovePropW(HWND hwnd, const char16_t* name);

} // namespace platform
