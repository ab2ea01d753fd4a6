/*
 * Gives each thread a message queue with posting, filtered peeking and blocking reads, plus a
 * separate internal queue. Reads deliver sent messages first, then search the posted ones in
 * order, and offer a due timer only when no posted message fits. This state lives in the thread's
 * ThreadContext under its mutex, and a blocked reader sleeps until the generation counter changes
 * or a timer falls due. A thread that waits on a descriptor instead calls ArmQueueWake before each
 * wait.
 */
#include "platform/MessageQueue.h"

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/ThreadContext.h"
#include "platform/Window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

// A filter of 0 already means any window, so messages without a window need this value of their
// own.
constexpr HWND kThreadMessagesOnly = HWND(-1);

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    if ((filterMin == 0 && filterMax == 0) || message == WM_QUIT)
        return true;
    return message >= filterMin && message <= filterMax;
}

bool MatchesWindow(HWND msgWindow, HWND filter) {
    if (filter == 0)
        return true;
    if (filter == kThreadMessagesOnly)
        return msgWindow == 0;
    return msgWindow == filter;
}

// Under the context's mutex: a posted message or a due timer for the filter.
bool FindLocked(ThreadContext& context, MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
    for (auto it = context.posted.begin(); it != context.posted.end(); ++it) {
        if (MatchesWindow(it->hwnd, hwnd) && InRange(it->message, filterMin, filterMax)) {
            *msg = *it;
            if (remove)
                context.posted.erase(it);
            return true;
        }
    }
    if (!InRange(WM_TIMER, filterMin, filterMax) || hwnd == kThreadMessagesOnly)
        return false;
    // Ticks wrap, so the signed difference decides what is due: with now 5 and due 0xFFFFFFFB it
    // is 10, meaning ten milliseconds late.
    const uint32_t now = GetTickCount();
    for (TimerEntry& timer : context.timers) {
        if (!MatchesWindow(timer.hwnd, hwnd) || timer.held || int32_t(now - timer.due) < 0)
            continue;
        *msg = MSG{};
        msg->hwnd = timer.hwnd;
        msg->message = WM_TIMER;
        msg->wParam = timer.id;
        msg->time = now;
        // Counted from now, not from the old due time, so missed periods are dropped: a 100 ms
        // timer due at 1000 but taken at 1350 is next due at 1450. A peek without removal leaves
        // it due.
        if (remove)
            timer.due = now + timer.period;
        return true;
    }
    return false;
}

ThreadContext& MadeQueue() {
    std::shared_ptr<ThreadContext> context = CurrentContext();
    // Only the owner sets the flag, so the owner may look at it without the lock.
    if (!context->queueMade) {
        // The write needs the lock because posting threads read the flag under it.
        std::lock_guard lock(context->mutex);
        context->queueMade = true;
    }
    return *context; // the thread's holder keeps it alive
}

} // namespace

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadContext> context = FindContext(threadId);
    if (!context)
        return 0;
    std::lock_guard lock(context->mutex);
    // Posting fails until the target thread has made its queue by a first call that reads or arms
    // it.
    if (!context->queueMade || context->ended)
        return 0;
    MSG msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    context->posted.push_back(msg);
    context->WakeLocked();
    return 1;
}

void PostQuitMessage(int exitCode) {
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, WPARAM(exitCode), 0);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    ThreadContext& context = MadeQueue();
    // Sent messages run first; the usual case, none, costs one lock in all.
    for (;;) {
        {
            std::lock_guard lock(context.mutex);
            // Checking and searching under one lock leaves no gap in which a sent message could
            // arrive and be passed over.
            if (context.sent.empty())
                return FindLocked(context, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? 1 : 0;
        }
        DeliverSentMessages(context);
    }
}

int GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (hwnd != 0 && hwnd != kThreadMessagesOnly && !IsWindow(hwnd))
        return -1;
    ThreadContext& context = MadeQueue();
    for (;;) {
        DeliverSentMessages(context);
        std::unique_lock lock(context.mutex);
        if (FindLocked(context, msg, hwnd, filterMin, filterMax, true))
            return msg->message == WM_QUIT ? 0 : 1;
        // This message came between the delivery above and the lock. Its rise of the generation
        // would already be part of the value noted below, so sleeping now would miss it.
        if (!context.sent.empty())
            continue;
        // Whatever arrives raises the generation; timers that the filter lets
        // through wake by their due time (none of them is due now).
        const bool timersPass = InRange(WM_TIMER, filterMin, filterMax) && hwnd != kThreadMessagesOnly;
        const uint64_t seen = context.generation;
        while (context.generation == seen) {
            const auto next = timersPass
                ? context.NextTimerLocked(GetTickCount(), ThreadContext::SteadyTime::max(), hwnd)
                : ThreadContext::SteadyTime::max();
            context.SleepLocked(lock, next);
            // Leaves only the inner loop, so that the search runs again and finds the timer.
            if (next != ThreadContext::SteadyTime::max() && std::chrono::steady_clock::now() >= next)
                break;
        }
    }
}

int QueueWakeDescriptor() {
    ThreadContext& context = MadeQueue();
    std::lock_guard lock(context.mutex);
    // Made once and then reused. It must not block, because ArmQueueWake reads it even when
    // nothing was signalled.
    if (context.wakeFd < 0)
        context.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return context.wakeFd;
}

// Returns 0 when input is already there, -1 when no timer limits the wait, and otherwise the
// milliseconds to the nearest timer.
int ArmQueueWake() {
    ThreadContext& context = MadeQueue();
    std::lock_guard lock(context.mutex);
    // Clears old wake-ups, which would end the next wait at once. Input that caused them is still
    // found by the check below, under the same lock.
    if (context.wakeFd >= 0) {
        uint64_t count = 0;
        (void)!read(context.wakeFd, &count, sizeof count);
    }
    const uint32_t now = GetTickCount();
    if (context.HasInputLocked(now))
        return 0;
    context.wakeArmed = context.wakeFd >= 0;
    int next = -1;
    for (const TimerEntry& timer : context.timers) {
        if (timer.held)
            continue;
        // At least 1, since 0 would tell the caller that input is waiting.
        const int left = std::max<int32_t>(int32_t(timer.due - now), 1);
        if (next < 0 || left < next)
            next = left;
    }
    return next;
}

InternalQueue InternalQueue::OfCurrentThread() {
    InternalQueue queue;
    queue.m_context = CurrentContext();
    std::lock_guard lock(queue.m_context->mutex);
    queue.m_context->queueMade = true;
    return queue;
}

bool InternalQueue::Put(const MSG& msg) {
    if (!m_context)
        return false;
    bool notify;
    {
        std::lock_guard lock(m_context->mutex);
        if (m_context->ended)
            return false;
        m_context->internal.Push(msg);
        notify = m_context->NeedsWakeLocked();
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    if (notify)
        m_context->cv.notify_one();
    return true;
}

namespace {

// The owner's records taken ahead, oldest first, without the lock.
size_t TakeAhead(ThreadContext& context, MSG* out, size_t max) {
    const size_t next = context.aheadNext.load(std::memory_order_relaxed);
    const size_t n = std::min(max, context.aheadCount.load(std::memory_order_relaxed) - next);
    std::copy(context.ahead + next, context.ahead + next + n, out);
    context.aheadNext.store(next + n, std::memory_order_relaxed);
    return n;
}

} // namespace

// Only one thread may call this, as the records taken ahead are read without the lock. Small reads
// refill that buffer under a single lock, and the calls that follow are served from it.
size_t InternalQueue::Get(MSG* out, size_t max) {
    if (!m_context)
        return 0;
    ThreadContext& context = *m_context;
    size_t n = TakeAhead(context, out, max);
    if (n == max)
        return n;
    std::lock_guard lock(context.mutex);
    // The buffer is empty here, so records popped now keep their order. A request at least as
    // large as the buffer skips it and saves a copy.
    if (max - n >= ThreadContext::kReadAhead)
        return n + context.internal.Pop(out + n, max - n);
    context.aheadNext.store(0, std::memory_order_relaxed);
    context.aheadCount.store(context.internal.Pop(context.ahead, ThreadContext::kReadAhead), std::memory_order_relaxed);
    return n + TakeAhead(context, out + n, max - n);
}

size_t InternalQueue::Count() const {
    if (!m_context)
        return 0;
    std::lock_guard lock(m_context->mutex);
    // Records taken ahead have left the internal queue but not yet reached the caller, so they
    // still count.
    return m_context->internal.Count() + m_context->AheadLeft();
}

} // namespace platform
