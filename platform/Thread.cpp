/*
 * Runs each body on a detached std::thread whose state lives in a shared object. The running
 * thread keeps its own reference to that object, so closing the handle cannot destroy it early.
 * The suspended flag, the end and the exit code change only under SyncMutex.
 */
#include "platform/Thread.h"

#include "platform/Handle.h"
#include "platform/ThreadContext.h"

#include <condition_variable>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

class ThreadObject final : public WaitableObject {
public:
    explicit ThreadObject(DWORD id, bool suspended) : id(id), suspended(suspended) {}
    bool IsSignaledLocked() const override { return ended; }

    const DWORD id;
    // Under SyncMutex():
    bool suspended;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    std::condition_variable resumed;
};

} // namespace

HANDLE CreateThread(std::function<DWORD()> body, DWORD flags, DWORD* threadId) {
    auto object = std::make_shared<ThreadObject>(NewThreadId(), (flags & CREATE_SUSPENDED) != 0);
    const HANDLE handle = AddHandle(object);
    if (handle == 0)
        return 0;
    try {
        std::thread([object, body = std::move(body)]() mutable {
            // Must precede the body, or the first GetCurrentThreadId would draw a new number that
            // differs from the object's id.
            AdoptThreadId(object->id);
            {
                std::unique_lock lock(SyncMutex());
                // The condition is tested before sleeping, so a ResumeThread that came earlier is
                // not missed.
                object->resumed.wait(lock, [&] { return !object->suspended; });
            }
            const DWORD code = body();
            // Destroys what the body captured while the thread still counts as running, before a
            // waiter can see it as ended.
            body = nullptr;
            EndCurrentContext();
            std::lock_guard lock(SyncMutex());
            object->exitCode = code;
            object->ended = true;
            object->WakeWaitersLocked();
        }).detach();
    } catch (const std::system_error&) {
        // The handle was made before the thread, so it has to go when the thread cannot start.
        RemoveHandle(handle);
        return 0;
    }
    if (threadId)
        *threadId = object->id;
    return handle;
}

DWORD ResumeThread(HANDLE thread) {
    auto object = LookupHandleAs<ThreadObject>(thread);
    if (!object)
        return 0xFFFFFFFF;
    std::lock_guard lock(SyncMutex());
    // On a thread that already runs, this returns 0 and changes nothing.
    const DWORD previous = object->suspended ? 1 : 0;
    object->suspended = false;
    object->resumed.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    auto object = LookupHandleAs<ThreadObject>(thread);
    if (!object || !exitCode)
        return 0;
    std::lock_guard lock(SyncMutex());
    *exitCode = object->exitCode;
    return 1;
}

DWORD GetThreadId(HANDLE thread) {
    auto object = LookupHandleAs<ThreadObject>(thread);
    return object ? object->id : 0;
}

DWORD GetCurrentProcessId() { return DWORD(::getpid()); }

} // namespace platform
