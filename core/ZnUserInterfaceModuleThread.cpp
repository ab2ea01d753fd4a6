/*
 * Ties a window-carrying module thread to the application's message loops and serves requests to
 * destroy a window. InitInstance registers the loop and ExitInstance removes it. A request arrives
 * as a thread message whose wParam is the id of a parameter body; it is offered to the installed
 * taker first and otherwise treated as the address of a window handle.
 */
#include "core/ZnUserInterfaceModuleThread.h"

#include "core/ZnAtlModule.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Window.h"

#include <atomic>
#include <memory>

using namespace platform;

ZN_IMPLEMENT_RUNTIME_CLASS(CZnUserInterfaceModuleThread, CZnPartialModuleThread)

namespace {
// One taker serves all threads of the process, so it is atomic.
std::atomic<CZnUserInterfaceModuleThread::WindowObjectTaker> g_windowObjectTaker{nullptr};
} // namespace

void CZnUserInterfaceModuleThread::SetWindowObjectTaker(WindowObjectTaker taker) { g_windowObjectTaker = taker; }

CZnUserInterfaceModuleThread::CZnUserInterfaceModuleThread() { SetQueuePump(true); }

bool CZnUserInterfaceModuleThread::InitInstance() {
    if (!CZnPartialModuleThread::InitInstance())
        return false;
    GetAtlModule().AddMessageLoop(&GetMessageLoop());
    return true;
}

uint32_t CZnUserInterfaceModuleThread::ExitInstance() {
    // The loop is unregistered before the base class shuts the thread down.
    GetAtlModule().RemoveMessageLoop();
    return CZnPartialModuleThread::ExitInstance();
}

bool CZnUserInterfaceModuleThread::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                        LRESULT& result, uint32_t mapId) {
    // Only messages without a window, in the default map, qualify. An override of the handler can
    // clear handled to pass the message on to the base class.
    if (hwnd == 0 && mapId == 0 && message == UINT(MSG_DESTROY_WINDOW_REQUEST)) {
        bool handled = true;
        result = OnDestroyWindowRequest(message, wParam, lParam, handled);
        if (handled)
            return true;
    }
    return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

// The body names a window object variable by address; it is a window object of
// this thread that owns its window handle in the variable's first member.
LRESULT CZnUserInterfaceModuleThread::OnDestroyWindowRequest(UINT, WPARAM wParam, LPARAM, bool&) {
    // Take hands the body over, so the unique_ptr deletes it on each return path.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    if (!body)
        return LRESULT(-1);
    const HWND reply = HWND(body->GetParamUInt64(PARAM_REPLY_WINDOW, true));
    if (!IsWindow(reply)) {
        ZN_DEBUG_FLAG("destroy-window request for a window that is gone");
        return LRESULT(-1);
    }
    // The taker is loaded once, so the pointer tested is the pointer called even if another thread
    // replaces it meanwhile.
    if (const WindowObjectTaker taker = g_windowObjectTaker.load();
        taker && taker(reinterpret_cast<void*>(body->GetParamUInt64(PARAM_WINDOW_OBJECT, true)), reply))
        return LRESULT(-1);
    // Otherwise the variable only names a window handle, which is destroyed and cleared.
    auto* variable = reinterpret_cast<HWND*>(body->GetParamUInt64(PARAM_WINDOW_OBJECT, true));
    // A handle whose window is already gone is still cleared, so the variable does not keep a
    // stale value.
    if (variable && *variable) {
        if (IsWindow(*variable)) {
            if (*variable != reply)
                ZN_DEBUG_FLAG("destroy-window request names another window");
            DestroyWindow(*variable);
        }
        *variable = 0;
    }
    return LRESULT(-1);
}
