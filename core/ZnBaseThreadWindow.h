#pragma once
// The invisible window of a thread object (class "ZNLTHW_WNDCLASS"): it carries
// the thread's timers. A WM_TIMER that reaches it while another one is being
// handled on the same thread is dropped (answered -1).
#include "platform/Message.h"

class CZnBaseThread;

class CZnBaseThreadWindow {
public:
    static constexpr const char16_t* kClassName = u"ZNLTHW_WNDCLASS";

    explicit CZnBaseThreadWindow(CZnBaseThread* owner) : m_owner(owner) {}
    ~CZnBaseThreadWindow();
    CZnBaseThreadWindow(const CZnBaseThreadWindow&) = delete;
    CZnBaseThreadWindow& operator=(const CZnBaseThreadWindow&) = delete;

    // Makes the window on the calling thread; true when it exists.
    bool Create();
    // Clears the owner link, then destroys the window (owner thread only).
    void Destroy();
    platform::HWND GetHwnd() const { return m_hwnd; }

private:
    static platform::LRESULT WindowProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                              platform::LPARAM lParam);
    platform::LRESULT Route(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam);

    CZnBaseThread* m_owner;
    platform::HWND m_hwnd = 0;
};
