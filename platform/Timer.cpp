/*
 * Keeps window timers as entries in the owner thread's context, guarded by that context's mutex.
 * Arming and killing work on the calling thread's own context, while holding and releasing look up
 * the owner's and so work from other threads too. No message is made here: a change that may alter
 * the next due time wakes the owner, which then works out afresh how long to sleep.
 */
#include "platform/Timer.h"

#include "platform/Clock.h"
#include "platform/ThreadContext.h"
#include "platform/Window.h"

#include <algorithm>

namespace platform {
namespace {

// Like the system, periods below 10 ms are raised to 10 ms.
constexpr UINT kMinimumPeriod = 10;

bool OwnedByCaller(HWND hwnd) {
    return hwnd != 0 && GetWindowThreadProcessId(hwnd, nullptr) == CurrentContext()->Id();
}

BOOL SetHeld(HWND hwnd, UINT_PTR id, bool held) {
    const DWORD owner = hwnd != 0 ? GetWindowThreadProcessId(hwnd, nullptr) : 0;
    std::shared_ptr<ThreadContext> context = owner != 0 ? FindContext(owner) : nullptr;
    if (!context)
        return 0;
    std::lock_guard lock(context->mutex);
    for (TimerEntry& timer : context->timers) {
        if (timer.hwnd != hwnd || timer.id != id)
            continue;
        // Only a change from held to free restarts the period; releasing a timer that already runs
        // leaves its due time alone.
        if (timer.held && !held) {
            timer.due = GetTickCount() + timer.period;
            // A thread asleep until its next due timer wakes to count this one.
            context->WakeLocked();
        }
        timer.held = held;
        return 1;
    }
    return 0;
}

} // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    if (id == 0 || !OwnedByCaller(hwnd))
        return 0;
    // A request of 0 or 3 ms becomes 10, one of 25 stays 25.
    const uint32_t period = std::max(elapseMs, kMinimumPeriod);
    const uint32_t due = GetTickCount() + period;
    std::shared_ptr<ThreadContext> context = CurrentContext();
    std::lock_guard lock(context->mutex);
    for (TimerEntry& timer : context->timers) {
        if (timer.hwnd == hwnd && timer.id == id) {
            timer.period = period;
            timer.due = due;
            // Re-arming also ends a hold, so a held timer that is set again falls due without a
            // ReleaseTimer.
            timer.held = false;
            // Due sooner than before, perhaps: a thread that waits for its next timer counts it anew.
            context->WakeLocked();
            return id;
        }
    }
    context->timers.push_back(TimerEntry{hwnd, id, period, due});
    context->WakeLocked();
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<ThreadContext> context = CurrentContext();
    std::lock_guard lock(context->mutex);
    auto& timers = context->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end())
        return 0;
    timers.erase(it);
    return 1;
}

BOOL HoldTimer(HWND hwnd, UINT_PTR id) { return SetHeld(hwnd, id, true); }

BOOL ReleaseTimer(HWND hwnd, UINT_PTR id) { return SetHeld(hwnd, id, false); }

} // namespace platform
