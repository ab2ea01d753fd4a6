#pragma once
// The process-wide handle table. Every handle (thread, event, window) is a small
// non-zero integer drawn from one counter that is not reused quickly, so a stale
// handle is found out instead of reaching another object. Objects are held by
// shared pointers: whoever looked an object up (a waiter, a sender) keeps it alive
// after the handle was closed, until it is done with it.
#include "platform/Message.h"

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class ThreadContext;

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// An object that threads can wait on (threads and events). Its state and its
// waiter list are read and changed only under SyncMutex(), so a wait on several
// objects sees them all at one instant.
class WaitableObject : public KernelObject {
public:
    virtual bool IsSignaledLocked() const = 0;
    // What a satisfied wait does to the object (an auto-reset event resets).
    virtual void AcquireLocked() {}

    // Wakes every thread waiting on this object; SyncMutex() must be held.
    void WakeWaitersLocked();
    void AddWaiterLocked(ThreadContext* waiter) { m_waiters.push_back(waiter); }
    void RemoveWaiterLocked(ThreadContext* waiter);

private:
    std::vector<ThreadContext*> m_waiters;
};

std::mutex& SyncMutex();

// Enters an object into the table and returns its new handle (0 when the table is full).
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// Removes a handle from the table; the object lives on while somebody still holds it.
bool RemoveHandle(HANDLE handle);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Closes a thread or event handle. Waits that already hold the object go on.
BOOL CloseHandle(HANDLE handle);
// A second handle to the same thread or event; 0 when the source is not valid.
HANDLE DuplicateHandle(HANDLE source);

} // namespace platform
