#pragma once
// Each thread's system queue (posted messages, messages sent from other threads,
// timers) and, beside it, the internal queue of records that the program's own
// threads exchange. Both are made on the thread's first use of either and are
// covered by one lock and one wake-up.
#include "platform/Message.h"

#include <cstddef>
#include <memory>

namespace platform {

class ThreadContext;

// Fails (0) when the thread does not exist, has not made its queue yet, or ended.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Runs messages sent to this thread from other threads, then looks for a posted
// message matching the filter (window 0: any; HWND(-1): thread messages only;
// a range of 0..0: every message; WM_QUIT passes every range), and when no
// posted message matches, for a due timer, which yields one WM_TIMER and, when
// removed, is next due one period later (missed ticks coalesce).
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits for a message as PeekMessageW finds it: 1, 0 for WM_QUIT, -1 for a bad window filter.
int GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);

// For a thread whose waiting is done by another event loop (the display's): that
// loop waits on this descriptor and on the thread's next timer instead of looking
// at the queue every few milliseconds. The calling thread's own, made on first use
// (with its queue); -1 when the system gives none.
int QueueWakeDescriptor();
// Called by that loop once it has delivered what waited, before it waits: 0 when
// input waits already (deliver again), else the milliseconds until the next timer
// falls due (-1: no timer). From now on until the descriptor has been read, any
// input that comes (a post, an internal record, a sent message, a timer set or
// released) makes the descriptor readable; reading it is this call's work.
int ArmQueueWake();

// A thread's internal queue. A default-made object is unbound: every Put fails.
class InternalQueue {
public:
    InternalQueue() = default;
    // The calling thread's queue (made now if need be).
    static InternalQueue OfCurrentThread();

    explicit operator bool() const { return m_context != nullptr; }
    // Appends one record and wakes the owner; false once the owner ended.
    bool Put(const MSG& msg);
    // Takes up to `max` records, oldest first.
    size_t Get(MSG* out, size_t max);
    size_t Count() const;

private:
    std::shared_ptr<ThreadContext> m_context;
};

} // namespace platform
