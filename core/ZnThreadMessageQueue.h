#pragma once
// A thread object's internal queue: records {window, message, WPARAM, LPARAM}
// that the program's own threads put and the owner takes oldest first. It lives
// beside the owner's system queue under the same lock and wake-up, so a record
// put while the owner is about to wait always wakes it. Unbound (every put fails)
// while no body runs.
#include "platform/MessageQueue.h"

#include <cstddef>

class ZnThreadMessageQueue {
public:
    // Binds to the calling thread's queue; the body does this before it registers.
    void BindToCurrentThread() { m_queue = platform::InternalQueue::OfCurrentThread(); }
    void Unbind() { m_queue = platform::InternalQueue(); }

    bool Put(const platform::MSG& record) { return m_queue.Put(record); }
    bool Put(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    size_t Get(platform::MSG* out, size_t max) { return m_queue.Get(out, max); }
    size_t Count() const { return m_queue.Count(); }

private:
    platform::InternalQueue m_queue;
};
