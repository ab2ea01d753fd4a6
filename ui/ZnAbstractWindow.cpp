/*
 * Ties window objects to their owner slots, to the message loop of their thread and to deferred
 * destruction. A global map, guarded by one lock, records which object each slot belongs to.
 * PostDestroyRequest sends the slot's address and the window handle to the current thread;
 * TakeDestroyRequest, installed by the first constructor, checks both against the map before it
 * destroys anything.
 */
#include "ui/ZnAbstractWindow.h"

#include "core/ZnAtlModule.h"
#include "core/ZnBaseThread.h"
#include "core/ZnCustomThread.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnUserInterfaceModuleThread.h"
#include "platform/Thread.h"
#include "platform/Window.h"

#include <map>
#include <mutex>

namespace {

// The owner slots of live window objects. A destroy request names a slot by
// address; only a slot listed here, still holding the object whose window the
// request names, is taken.
std::mutex g_slotsLock;
std::map<CZnAbstractWindow**, CZnAbstractWindow*>& Slots() {
    // Allocated once and never freed, so window objects that end during program exit can still
    // remove their entries.
    static auto* slots = new std::map<CZnAbstractWindow**, CZnAbstractWindow*>;
    return *slots;
}

bool TakeDestroyRequest(void* address, platform::HWND window) {
    auto* slot = static_cast<CZnAbstractWindow**>(address);
    CZnAbstractWindow* object = nullptr;
    {
        // The lock must be released before the delete below: the destructor calls SetOwnerSlot,
        // which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_slotsLock);
        const auto it = Slots().find(slot);
        // False says that the address is no known slot; true says that the request is dealt with,
        // even if it was out of date and nothing was destroyed.
        if (it == Slots().end())
            return false;
        object = it->second;
        // The slot is a window object's: it is never read as a window handle,
        // even when it now holds another object than the one that asked.
        if (*slot != object || object->GetWindow() != window) {
            ZN_DEBUG_FLAG("destroy request for a window object that its slot no longer holds");
            return true;
        }
    }
    if (platform::IsWindow(window))
        platform::DestroyWindow(window);
    *slot = nullptr;
    delete object;
    return true;
}

} // namespace

bool RegisterWindowClass(const char16_t* className, platform::WNDPROC proc) {
    platform::WNDCLASSW windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.lpszClassName = className;
    return platform::RegisterClassW(windowClass) != 0;
}

CZnAbstractWindow::CZnAbstractWindow() {
    // The static runs its initialiser once, however many windows are made.
    static const bool installed = [] {
        CZnUserInterfaceModuleThread::SetWindowObjectTaker(&TakeDestroyRequest);
        return true;
    }();
    (void)installed;
}

CZnAbstractWindow::~CZnAbstractWindow() {
    UnregisterFromMessageLoop();
    SetOwnerSlot(nullptr);
}

void CZnAbstractWindow::SetOwnerSlot(CZnAbstractWindow** slot) {
    std::lock_guard<std::mutex> lock(g_slotsLock);
    if (m_ownerSlot) {
        const auto it = Slots().find(m_ownerSlot);
        // Another object may have taken over the slot since, and its entry has to stay.
        if (it != Slots().end() && it->second == this)
            Slots().erase(it);
    }
    m_ownerSlot = slot;
    if (slot)
        Slots()[slot] = this;
}

bool CZnAbstractWindow::RegisterWithMessageLoop() {
    if (m_registered)
        return true;
    const uint32_t thread = platform::GetCurrentThreadId();
    ZnMessageLoop* loop = GetAtlModule().GetMessageLoop(thread);
    if (!loop)
        return false;
    loop->AddMessageFilter(this);
    loop->AddIdleHandler(this);
    // Remembered because removal must reach the loop that was joined, whichever thread asks for
    // it.
    m_loopThread = thread;
    m_registered = 1;
    return true;
}

void CZnAbstractWindow::UnregisterFromMessageLoop() {
    if (!m_registered)
        return;
    if (ZnMessageLoop* loop = GetAtlModule().GetMessageLoop(m_loopThread)) {
        loop->RemoveMessageFilter(this);
        loop->RemoveIdleHandler(this);
    }
    m_registered = 0;
}

bool CZnAbstractWindow::PostDestroyRequest() {
    CZnBaseThread* thread = CZnBaseThread::GetCurrent();
    if (!thread || !m_ownerSlot) {
        ZN_DEBUG_FLAG("destroy request for a window without an owner slot or off a program thread");
        return false;
    }
    auto* body = new CZnParamMessage;
    body->AddParam(PARAM_WINDOW_OBJECT).SetUInt64(uint64_t(reinterpret_cast<uintptr_t>(m_ownerSlot)));
    body->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(m_hwnd));
    return CZnCustomThread::PostParamMessage(thread, platform::UINT(MSG_DESTROY_WINDOW_REQUEST), body);
}
