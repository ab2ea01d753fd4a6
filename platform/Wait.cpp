/*
 * Runs the three wait calls through one loop that checks the objects, then the thread's input,
 * then the deadline, and otherwise sleeps. Objects are examined under the process-wide SyncMutex
 * and input under the context's own mutex, the first being released before the second is taken.
 * The thread enters itself as a waiter on the objects before its first sleep and withdraws on the
 * way out.
 */
#include "platform/Wait.h"

#include "platform/Clock.h"
#include "platform/Handle.h"
#include "platform/ThreadContext.h"

#include <vector>

namespace platform {
namespace {

using SteadyTime = ThreadContext::SteadyTime;

// Under SyncMutex(): whether the wait is satisfied, taking what it takes.
bool TrySatisfyLocked(const std::vector<std::shared_ptr<WaitableObject>>& objects, bool waitAll, DWORD* index) {
    // Two passes, so that nothing is taken until every object is found signalled; a failed attempt
    // leaves them all as they were.
    if (waitAll) {
        for (const auto& object : objects)
            if (!object->IsSignaledLocked())
                return false;
        for (const auto& object : objects)
            object->AcquireLocked();
        *index = 0;
        return true;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignaledLocked()) {
            objects[i]->AcquireLocked();
            *index = DWORD(i);
            return true;
        }
    }
    return false;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool wantInput) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles))
        return WAIT_FAILED;
    // Shared references keep the objects alive through the wait even if a handle is closed
    // meanwhile.
    std::vector<std::shared_ptr<WaitableObject>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = LookupHandleAs<WaitableObject>(handles[i]);
        if (!object)
            return WAIT_FAILED;
        objects.push_back(std::move(object));
    }
    if (count == 0 && !wantInput && milliseconds == INFINITE)
        return WAIT_FAILED; // would never end

    const SteadyTime deadline = milliseconds == INFINITE
        ? SteadyTime::max()
        : std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::shared_ptr<ThreadContext> context = CurrentContext();
    ThreadContext* self = context.get();
    {
        std::lock_guard lock(self->mutex);
        if (wantInput)
            self->queueMade = true;
        // Cleared before the first check, never between a check and the sleep that follows it: a
        // poke in that gap has to survive until the test below.
        self->poked = false;
    }

    DWORD result = WAIT_TIMEOUT;
    bool registered = false;
    for (;;) {
        // A wait for input alone (a message loop going idle) never needs the
        // process-wide lock of the waitable objects.
        if (!objects.empty()) {
            std::lock_guard lock(SyncMutex());
            DWORD index = 0;
            if (TrySatisfyLocked(objects, waitAll, &index)) {
                result = WAIT_OBJECT_0 + index;
                break;
            }
            if (!registered) {
                for (const auto& object : objects)
                    object->AddWaiterLocked(self);
                registered = true;
            }
        }
        std::unique_lock lock(self->mutex);
        const uint32_t now = GetTickCount();
        if (wantInput && self->HasInputLocked(now)) {
            result = WAIT_OBJECT_0 + count;
            break;
        }
        // The deadline comes after both checks, so a time-out of 0 still polls the objects and the
        // input once.
        if (std::chrono::steady_clock::now() >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        // A poke since the object check skips the sleep and runs the loop again. Timers shorten
        // the sleep only where input counts.
        if (!self->poked)
            self->SleepLocked(lock, wantInput ? self->NextTimerLocked(now, deadline) : deadline);
        self->poked = false;
    }
    // The objects were given a raw pointer to the context, so it is withdrawn while the context is
    // still held here.
    if (registered) {
        std::lock_guard lock(SyncMutex());
        for (const auto& object : objects)
            object->RemoveWaiterLocked(self);
    }
    return result;
}

} // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return Wait(1, &handle, false, milliseconds, false);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0)
        return WAIT_FAILED;
    return Wait(count, handles, waitAll != 0, milliseconds, false);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD /*wakeMask*/) {
    return Wait(count, handles, waitAll != 0, milliseconds, true);
}

} // namespace platform
