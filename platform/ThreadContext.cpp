/*
 * Gives each thread an id and a context, lets other threads find the context by that id, and ends
 * it with the thread. A thread-local holder owns the context, while the registry has only a weak
 * pointer. A sent message goes from the receiver's queue through DeliverSentMessages to
 * CompleteSentMessage, which stores the result and wakes the sender. The registry mutex and the
 * context mutexes are taken one after another here, never nested.
 */
#include "platform/ThreadContext.h"

#include "platform/Clock.h"
#include "platform/Thread.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <unordered_map>

namespace platform {
namespace {

struct ContextRegistry {
    std::mutex mutex;
    std::unordered_map<DWORD, std::weak_ptr<ThreadContext>> contexts;
};

ContextRegistry& Registry() {
    // Never freed, so a thread that ends during process exit still finds it after static objects
    // are destroyed.
    static ContextRegistry* registry = new ContextRegistry;
    return *registry;
}

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

// Ends the context when a thread that never ended it explicitly goes away.
struct ContextHolder {
    std::shared_ptr<ThreadContext> context;
    ~ContextHolder() {
        if (context)
            EndCurrentContext();
    }
};
thread_local ContextHolder t_holder;

} // namespace

DWORD NewThreadId() {
    DWORD id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    // 0 marks a thread that has no id yet, so it must not be given out.
    if (id == 0) // after a wrap
        id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    return id;
}

void AdoptThreadId(DWORD id) { t_threadId = id; }

DWORD GetCurrentThreadId() {
    if (t_threadId == 0)
        t_threadId = NewThreadId();
    return t_threadId;
}

// Runs when the last shared pointer goes, so a thread that found this context earlier cannot meet
// a closed descriptor.
ThreadContext::~ThreadContext() {
    if (wakeFd >= 0)
        close(wakeFd);
}

void ThreadContext::SignalWakeDescriptorLocked() {
    // Disarming here means that 100 posts after one arming cause a single write.
    wakeArmed = false;
    const uint64_t one = 1;
    // A full counter (never, at one write per arming) is as readable as any.
    (void)!write(wakeFd, &one, sizeof one);
}

void ThreadContext::Poke() {
    std::lock_guard lock(mutex);
    poked = true;
    WakeLocked();
}

bool ThreadContext::HasInputLocked(uint32_t now) const {
    if (!posted.empty() || internal.Count() > 0 || AheadLeft() > 0 || !sent.empty())
        return true;
    // The signed difference survives the wrap of the 32-bit tick count: now 5 and due 0xFFFFFFFB
    // give 10, so the timer is due.
    for (const TimerEntry& timer : timers)
        if (!timer.held && int32_t(now - timer.due) >= 0)
            return true;
    return false;
}

// Can return with nothing changed, as condition variables may wake spuriously, so the caller must
// check its state again.
void ThreadContext::SleepLocked(std::unique_lock<std::mutex>& lock, SteadyTime until) {
    waiting = true;
    if (until == SteadyTime::max())
        cv.wait(lock);
    else
        cv.wait_until(lock, until);
    // A wake has cleared this already, but a timeout has not.
    waiting = false;
}

ThreadContext::SteadyTime ThreadContext::NextTimerLocked(uint32_t now, SteadyTime limit, HWND only) const {
    SteadyTime next = limit;
    const SteadyTime realNow = std::chrono::steady_clock::now();
    for (const TimerEntry& timer : timers) {
        if ((only != 0 && timer.hwnd != only) || timer.held)
            continue;
        // Turns tick time into steady-clock time: due 1500 at now 1200 gives 300 ms from now, and
        // an overdue timer gives the present moment.
        const int32_t left = int32_t(timer.due - now);
        const SteadyTime due = realNow + std::chrono::milliseconds(left > 0 ? left : 0);
        if (due < next)
            next = due;
    }
    return next;
}

std::shared_ptr<ThreadContext> CurrentContext() {
    if (!t_holder.context) {
        auto context = std::make_shared<ThreadContext>(GetCurrentThreadId());
        ContextRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        registry.contexts[context->Id()] = context;
        t_holder.context = std::move(context);
    }
    return t_holder.context;
}

std::shared_ptr<ThreadContext> FindContext(DWORD threadId) {
    ContextRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.contexts.find(threadId);
    return it == registry.contexts.end() ? nullptr : it->second.lock();
}

void EndCurrentContext() {
    // Moving the pointer out leaves the holder empty, so its destructor does nothing after an
    // explicit end.
    std::shared_ptr<ThreadContext> context = std::move(t_holder.context);
    if (!context)
        return;
    {
        ContextRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        // Goes first, so that FindContext gives this context to nobody new; whoever already has it
        // can see the ended flag under its mutex.
        registry.contexts.erase(context->Id());
    }
    std::deque<std::shared_ptr<SentMessage>> sent;
    {
        std::lock_guard lock(context->mutex);
        context->ended = true;
        context->posted.clear();
        context->internal.Clear();
        context->aheadNext.store(0, std::memory_order_relaxed);
        context->aheadCount.store(0, std::memory_order_relaxed);
        context->timers.clear();
        // Taken out so that the senders are answered after this mutex is released. Holding it
        // while locking a sender's mutex could deadlock two threads that end with messages to each
        // other.
        sent.swap(context->sent);
    }
    // Senders waiting on this thread get 0 instead of waiting for ever.
    for (auto& message : sent)
        CompleteSentMessage(*message, 0);
    DropWindowsOfThread(context->Id());
}

void CompleteSentMessage(SentMessage& sent, LRESULT result) {
    // The result and the flag change under the sender's mutex, so the sender cannot miss them
    // between its check and its sleep.
    std::lock_guard lock(sent.sender->mutex);
    sent.result = result;
    sent.done = true;
    sent.sender->WakeLocked();
}

size_t DeliverSentMessages(ThreadContext& context) {
    size_t count = 0;
    for (;;) {
        std::shared_ptr<SentMessage> message;
        {
            std::lock_guard lock(context.mutex);
            if (context.sent.empty())
                return count;
            // Removed before it runs and run without the mutex, so the window procedure may itself
            // post, send or deliver. Messages that arrive meanwhile are run by this same loop.
            message = std::move(context.sent.front());
            context.sent.pop_front();
        }
        LRESULT result = 0;
        try {
            result = CallWindowProcOnOwner(message->hwnd, message->message, message->wParam, message->lParam);
        } catch (...) {
            // The sender has to be answered before the exception leaves, since the message is no
            // longer in the queue and nothing else would complete it.
            CompleteSentMessage(*message, 0);
            throw;
        }
        CompleteSentMessage(*message, result);
        ++count;
    }
}

} // namespace platform
