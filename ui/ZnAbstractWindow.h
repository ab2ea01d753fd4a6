#pragma once
// The base of the program's modeless windows: a window object on its owner
// thread that joins the thread's message loop (filter and idle handler) while its
// window exists, and that asks its own thread to destroy it. The owner holds the
// object through an owner slot (a pointer variable); on the request the thread
// destroys the window, deletes the object and clears the slot, so the object
// never ends while one of its own messages is being handled.
#include "core/ZnMessageLoop.h"
#include "platform/Message.h"
#include "platform/Window.h"

#include <cstdint>

// Registers a window class of that name whose messages go to `proc`; a window
// object's class does it once (in a static) before its first window.
bool RegisterWindowClass(const char16_t* className, platform::WNDPROC proc);

class CZnAbstractWindow : public IZnMessageFilter, public IZnIdleHandler {
public:
    CZnAbstractWindow();
    ~CZnAbstractWindow() override;
    CZnAbstractWindow(const CZnAbstractWindow&) = delete;
    CZnAbstractWindow& operator=(const CZnAbstractWindow&) = delete;

    platform::HWND GetWindow() const { return m_hwnd; }
    void SetWindow(platform::HWND hwnd) { m_hwnd = hwnd; }
    // The variable through which the owner thread holds this object; null for none.
    void SetOwnerSlot(CZnAbstractWindow** slot);
    CZnAbstractWindow** GetOwnerSlot() const { return m_ownerSlot; }

    // Once the window is up: adds the filter and idle handler to the message loop
    // of the calling thread. False when that thread has no loop.
    bool RegisterWithMessageLoop();
    // As the window goes: removes both when they were added.
    void UnregisterFromMessageLoop();
    bool IsRegistered() const { return m_registered != 0; }

    // Posts the destroy request to the calling thread; false (with a diagnostic
    // flag) when the thread is no program thread or the window has no owner slot.
    bool PostDestroyRequest();

    bool PreTranslateMessage(platform::MSG*) override { return false; }
    bool OnIdle(int) override { return false; }

private:
    platform::HWND m_hwnd = 0;
    CZnAbstractWindow** m_ownerSlot = nullptr;
    uint32_t m_registered = 0;
    uint32_t m_loopThread = 0;  // whose loop it joined: it leaves that one, if still there
};
