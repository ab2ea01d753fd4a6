/*
 * Runs a thread object's hidden window and hands its messages to that owner. Create passes `this`
 * to the window creation call, so the static WindowProc can find the object again and forward to
 * Route. Route offers a message to the owner's ProcessHiddenWindowMessage and turns to the default
 * procedure when there is no owner or the owner declines. Timer messages also raise the current
 * thread's timer depth while they are handled.
 */
#include "core/ZnBaseThreadWindow.h"

#include "core/ZnBaseThread.h"
#include "platform/WindowObject.h"
#include "platform/Window.h"

#include <mutex>

namespace {

std::once_flag g_classOnce;

} // namespace

CZnBaseThreadWindow::~CZnBaseThreadWindow() { Destroy(); }

bool CZnBaseThreadWindow::Create() {
    // A handle whose window no longer exists fails IsWindow, so a new window is made in its place.
    if (m_hwnd && platform::IsWindow(m_hwnd))
        return true;
    std::call_once(g_classOnce, [] {
        platform::WNDCLASSW windowClass;
        windowClass.style = platform::CS_HREDRAW | platform::CS_VREDRAW | platform::CS_DBLCLKS;
        windowClass.lpfnWndProc = &CZnBaseThreadWindow::WindowProc;
        windowClass.lpszClassName = kClassName;
        platform::RegisterClassW(windowClass);
    });
    m_hwnd = platform::CreateWindowExW(0, kClassName, u"", 0, 0, this);
    return m_hwnd != 0;
}

void CZnBaseThreadWindow::Destroy() {
    // Cleared first, so a message delivered during DestroyWindow finds no owner in Route and gets
    // default handling.
    m_owner = nullptr;
    if (m_hwnd) {
        platform::DestroyWindow(m_hwnd);
        m_hwnd = 0;
    }
}

platform::LRESULT CZnBaseThreadWindow::WindowProc(platform::HWND hwnd, platform::UINT message,
                                                        platform::WPARAM wParam, platform::LPARAM lParam) {
    auto* window = platform::WindowObjectOf<CZnBaseThreadWindow>(hwnd, message, lParam);
    if (message == platform::WM_CREATE)
        return 0;
    if (!window)
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    return window->Route(hwnd, message, wParam, lParam);
}

platform::LRESULT CZnBaseThreadWindow::Route(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                             platform::LPARAM lParam) {
    if (!m_owner)
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    platform::LRESULT result = 0;
    if (message != platform::WM_TIMER) {
        if (!m_owner->ProcessHiddenWindowMessage(hwnd, message, wParam, lParam, result, 0))
            return platform::DefWindowProcW(hwnd, message, wParam, lParam);
        return result;
    }
    // A timer message handled inside another (a nested loop) is dropped.
    CZnBaseThread* current = CZnBaseThread::GetCurrent();
    // The depth belongs to the current thread's object, not to m_owner; without such an object no
    // nesting check applies.
    if (current && current->TimerDepth() > 0)
        return -1;
    // The destructor lowers the depth on every way out, the default-procedure return and
    // exceptions included. A depth left raised would make this thread drop all later timer
    // messages.
    struct DepthGuard {
        CZnBaseThread* thread;
        explicit DepthGuard(CZnBaseThread* t) : thread(t) {
            if (thread)
                thread->AdjustTimerDepth(+1);
        }
        ~DepthGuard() {
            if (thread)
                thread->AdjustTimerDepth(-1);
        }
    } guard(current);
    if (!m_owner->ProcessHiddenWindowMessage(hwnd, message, wParam, lParam, result, 0))
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    return result;
}
