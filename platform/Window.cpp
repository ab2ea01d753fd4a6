/*
 * Keeps windows as kernel objects behind handles, plus one locked registry of the classes and of
 * each live window's owner thread. Creation copies the class's procedure into the window, enters
 * it in the registry and calls it with WM_CREATE; destruction sends the last two messages and then
 * unregisters. A post goes into the owner context's posted list, a send from another thread into
 * its sent list, after which the sender sleeps until the message is done. Procedures are called
 * with none of these locks held, so they may call back into these functions.
 */
#include "platform/Window.h"

#include "platform/Handle.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/ThreadContext.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

// owner, className and proc never change after construction and are read without the mutex. A
// shared pointer from Find keeps the object usable even after its handle is removed.
class WindowObject final : public KernelObject {
public:
    WindowObject(DWORD owner, std::u16string className, WNDPROC proc)
        : owner(owner), className(std::move(className)), proc(proc) {}

    const DWORD owner;
    const std::u16string className;
    const WNDPROC proc;
    std::mutex mutex;   // guards what follows
    intptr_t userData = 0;
    std::map<std::u16string, HANDLE> props;
    bool destroying = false;
};

struct WindowRegistry {
    std::mutex mutex;
    std::unordered_map<std::u16string, WNDPROC> classes;
    std::unordered_map<HWND, DWORD> windowsOwners;   // every live window and its owner
};

// Allocated once and never deleted, so threads still running at process exit can use it while
// static destructors run.
WindowRegistry& Registry() {
    static WindowRegistry* registry = new WindowRegistry;
    return *registry;
}

std::shared_ptr<WindowObject> Find(HWND hwnd) {
    return hwnd ? LookupHandleAs<WindowObject>(hwnd) : nullptr;
}

// Sends no messages: DestroyWindow calls the procedure beforehand, while the handle still
// resolves.
void Unregister(HWND hwnd) {
    {
        WindowRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        registry.windowsOwners.erase(hwnd);
    }
    RemoveHandle(hwnd);
}

// Looks only in the calling thread's context, which is enough because DestroyWindow has checked
// the owner and SetTimer stores timers with the owner.
void KillTimersOf(HWND hwnd) {
    std::shared_ptr<ThreadContext> context = CurrentContext();
    std::lock_guard lock(context->mutex);
    auto& timers = context->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const TimerEntry& t) { return t.hwnd == hwnd; }),
                 timers.end());
}

} // namespace

uint16_t RegisterClassW(const WNDCLASSW& windowClass) {
    if (!windowClass.lpszClassName || !windowClass.lpfnWndProc)
        return 0;
    WindowRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    if (!registry.classes.emplace(windowClass.lpszClassName, windowClass.lpfnWndProc).second)
        return 0;
    return uint16_t(0xC000 + registry.classes.size());
}

BOOL UnregisterClassW(const char16_t* className) {
    if (!className)
        return 0;
    WindowRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    // Windows already made keep working, as each carries its own copy of the procedure.
    return registry.classes.erase(className) ? 1 : 0;
}

HWND CreateWindowExW(uint32_t exStyle, const char16_t* className, const char16_t* windowName, uint32_t style,
                     HWND parent, void* createParam) {
    if (!className)
        return 0;
    WNDPROC proc = nullptr;
    {
        WindowRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        auto it = registry.classes.find(className);
        if (it == registry.classes.end())
            return 0;
        // Copied out under the lock and called after it, so that WM_CREATE may itself register
        // classes or make windows.
        proc = it->second;
    }
    const DWORD owner = GetCurrentThreadId();
    CurrentContext(); // the owner's context must exist for posts and timers
    const HWND hwnd = AddHandle(std::make_shared<WindowObject>(owner, className, proc));
    if (hwnd == 0)
        return 0;
    {
        WindowRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        registry.windowsOwners[hwnd] = owner;
    }
    // Lives on this stack frame, so the pointer in WM_CREATE's LPARAM is good only during that
    // call.
    CREATESTRUCTW create;
    create.lpCreateParams = createParam;
    create.hwndParent = parent;
    create.style = style;
    create.dwExStyle = exStyle;
    create.lpszName = windowName;
    create.lpszClass = className;
    if (proc(hwnd, WM_CREATE, 0, LPARAM(&create)) == -1) {
        // A refused window goes through full destruction, so its procedure still sees WM_DESTROY
        // and WM_NCDESTROY.
        DestroyWindow(hwnd);
        return 0;
    }
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    std::shared_ptr<WindowObject> window = Find(hwnd);
    if (!window || window->owner != GetCurrentThreadId())
        return 0;
    {
        std::lock_guard lock(window->mutex);
        // A procedure that calls DestroyWindow again from WM_DESTROY gets 0 here instead of a
        // second round of messages.
        if (window->destroying)
            return 0;
        window->destroying = true;
    }
    KillTimersOf(hwnd);
    // The handle goes last, so both messages can still reach the window's user data and
    // properties.
    window->proc(hwnd, WM_DESTROY, 0, 0);
    window->proc(hwnd, WM_NCDESTROY, 0, 0);
    Unregister(hwnd);
    return 1;
}

void DropWindowsOfThread(DWORD threadId) {
    // Collects first and unregisters afterwards, because Unregister locks the registry again and
    // erases from the map walked here. These windows get no WM_DESTROY.
    std::vector<HWND> owned;
    {
        WindowRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        for (const auto& [hwnd, owner] : registry.windowsOwners)
            if (owner == threadId)
                owned.push_back(hwnd);
    }
    for (HWND hwnd : owned)
        Unregister(hwnd);
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) ? 1 : 0; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    std::shared_ptr<WindowObject> window = Find(hwnd);
    if (!window)
        return 0;
    if (processId)
        *processId = GetCurrentProcessId();
    return window->owner;
}

std::u16string GetClassNameW(HWND hwnd) {
    std::shared_ptr<WindowObject> window = Find(hwnd);
    return window ? window->className : std::u16string();
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd == 0)
        return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
    std::shared_ptr<WindowObject> window = Find(hwnd);
    if (!window)
        return 0;
    std::shared_ptr<ThreadContext> context = FindContext(window->owner);
    if (!context)
        return 0;
    std::lock_guard lock(context->mutex);
    if (context->ended)
        return 0;
    MSG msg;
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    context->posted.push_back(msg);
    context->WakeLocked();
    return 1;
}

LRESULT CallWindowProcOnOwner(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<WindowObject> window = Find(hwnd);
    // A procedure runs only on its window's owner thread; a call from elsewhere, or after the
    // window went, answers 0.
    if (!window || window->owner != GetCurrentThreadId())
        return 0;
    return window->proc(hwnd, message, wParam, lParam);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<WindowObject> window = Find(hwnd);
    if (!window)
        return 0;
    // On the owner's thread this is a plain nested call, ahead of anything posted; queueing it
    // would leave the thread waiting for itself.
    if (window->owner == GetCurrentThreadId())
        return window->proc(hwnd, message, wParam, lParam);
    std::shared_ptr<ThreadContext> target = FindContext(window->owner);
    if (!target)
        return 0;
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = CurrentContext();
    {
        std::lock_guard lock(target->mutex);
        if (target->ended)
            return 0;
        target->sent.push_back(sent);
        target->WakeLocked();
    }
    ThreadContext& self = *sent->sender;
    for (;;) {
        // Messages sent to this thread meanwhile are handled, so two threads
        // sending to each other do not wait for ever.
        DeliverSentMessages(self);
        // Both tests and the start of the sleep share one hold of this thread's mutex, so a change
        // made under it cannot slip in between.
        std::unique_lock lock(self.mutex);
        if (sent->done)
            break;
        if (self.sent.empty())
            self.SleepLocked(lock, ThreadContext::SteadyTime::max());
    }
    sent->sender.reset(); // breaks the cycle through the context
    return sent->result;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg || msg->hwnd == 0)
        return 0;
    return CallWindowProcOnOwner(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) { return 0; }

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

intptr_t SetWindowLongPtrW(HWND hwnd, int index, intptr_t value) {
    std::shared_ptr<WindowObject> window = Find(hwnd);
    if (!window || index != GWLP_USERDATA)
        return 0;
    std::lock_guard lock(window->mutex);
    // Hands back the old value, so 0 may mean a first call as well as a missing window.
    return std::exchange(window->userData, value);
}

intptr_t GetWindowLongPtrW(HWND hwnd, int index) {
    std::shared_ptr<WindowObject> window = Find(hwnd);
    if (!window || index != GWLP_USERDATA)
        return 0;
    std::lock_guard lock(window->mutex);
    return window->userData;
}

BOOL SetPropW(HWND hwnd, const char16_t* name, HANDLE value) {
    std::shared_ptr<WindowObject> window = Find(hwnd);
    if (!window || !name)
        return 0;
    std::lock_guard lock(window->mutex);
    // Setting a name again overwrites its value; the old one is not returned or closed.
    window->props[name] = value;
    return 1;
}

HANDLE GetPropW(HWND hwnd, const char16_t* name) {
    std::shared_ptr<WindowObject> window = Find(hwnd);
    if (!window || !name)
        return 0;
    std::lock_guard lock(window->mutex);
    auto it = window->props.find(name);
    // A 0 can mean no window, no such property or a property set to 0.
    return it == window->props.end() ? 0 : it->second;
}

HANDLE RemovePropW(HWND hwnd, const char16_t* name) {
    std::shared_ptr<WindowObject> window = Find(hwnd);
    if (!window || !name)
        return 0;
    std::lock_guard lock(window->mutex);
    auto it = window->props.find(name);
    if (it == window->props.end())
        return 0;
    const HANDLE value = it->second;
    window->props.erase(it);
    return value;
}

} // namespace platform
