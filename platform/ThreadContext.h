#pragma once
// Internal to platform: what the layer keeps for each thread that uses it. One
// mutex and one condition variable cover the thread's system queue, its internal
// queue, the messages sent to it and the wake-ups of its waits, so a post or a
// signal that comes between a check and a wait is never lost.
#include "platform/Message.h"
#include "platform/MessageRing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class ThreadContext;

// A message sent from another thread, waiting for the owner of its window.
struct SentMessage {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;                       // under sender->mutex
    std::shared_ptr<ThreadContext> sender;
};

struct TimerEntry {
    HWND hwnd = 0;
    UINT_PTR id = 0;
    uint32_t period = 0;
    uint32_t due = 0;   // tick-clock time of the next WM_TIMER
    bool held = false;  // never due while held (HoldTimer)
};

class ThreadContext {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    explicit ThreadContext(DWORD id) : m_id(id) {}
    ~ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    DWORD Id() const { return m_id; }

    // A waited-on object changed state: wake the owner if it waits.
    void Poke();
    // Wakes the owner if it sleeps; the mutex must be held.
    void WakeLocked() {
        if (NeedsWakeLocked())
            cv.notify_one();
    }
    // As WakeLocked, for callers that notify after unlocking (the woken owner
    // then does not run into the held mutex): true when they must notify.
    // Only the owner sleeps on the condition variable, and it checks its state
    // under the mutex before sleeping, so a notify that comes just after the
    // unlock still finds it waiting.
    bool NeedsWakeLocked() {
        ++generation;
        if (wakeArmed)
            SignalWakeDescriptorLocked();
        if (!waiting)
            return false;
        waiting = false; // one notify per sleep is enough
        return true;
    }
    // Posted, internal or sent messages, or a due timer; the mutex must be held.
    bool HasInputLocked(uint32_t now) const;
    // Sleeps on the condition variable (the mutex held by `lock`) until woken or
    // until `until`; the owner thread only.
    void SleepLocked(std::unique_lock<std::mutex>& lock, SteadyTime until);
    // Real time at which the next timer falls due, or `limit` when that is later;
    // with a window other than 0, only that window's timers count.
    SteadyTime NextTimerLocked(uint32_t now, SteadyTime limit, HWND only = 0) const;

    // The descriptor another event loop waits on for this thread (QueueWakeDescriptor);
    // written once per arming, when something arrives.
    void SignalWakeDescriptorLocked();

    std::mutex mutex;
    std::condition_variable cv;
    int wakeFd = -1;
    bool wakeArmed = false;
    uint64_t generation = 0;   // raised by every change that can end a wait
    bool waiting = false;
    bool poked = false;
    bool queueMade = false;
    bool ended = false;
    std::deque<MSG> posted;
    MessageRing internal;
    // Internal records the owner took out ahead of handling them, up to
    // kReadAhead under one lock, so that posters and the owner meet on the mutex
    // once per run of records rather than once per record. Only the owner takes
    // from here, without the lock; it refills (and the thread's end empties it)
    // under the lock, where others count what is left.
    static constexpr size_t kReadAhead = 64;
    MSG ahead[kReadAhead];
    std::atomic<size_t> aheadNext{0};
    std::atomic<size_t> aheadCount{0};
    size_t AheadLeft() const {
        const size_t next = aheadNext.load(std::memory_order_relaxed);
        return aheadCount.load(std::memory_order_relaxed) - next;
    }
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<TimerEntry> timers;

private:
    const DWORD m_id;
};

// The calling thread's context, made on first use.
std::shared_ptr<ThreadContext> CurrentContext();
// The context of a live thread, or null.
std::shared_ptr<ThreadContext> FindContext(DWORD threadId);
// Ends the calling thread's context: messages sent to it fail, its queues and
// timers go, its windows leave the registry. Runs when a thread ends.
void EndCurrentContext();
// Gives the calling thread a known id before its context exists (threads we start).
void AdoptThreadId(DWORD id);
DWORD NewThreadId();

// Hands a sent message its result and wakes the sender.
void CompleteSentMessage(SentMessage& sent, LRESULT result);
// Runs every message sent to the calling thread; returns how many ran.
size_t DeliverSentMessages(ThreadContext& context);

// Implemented by the window registry.
void DropWindowsOfThread(DWORD threadId);
LRESULT CallWindowProcOnOwner(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform
