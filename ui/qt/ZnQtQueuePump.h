#pragma once
// Delivers the calling thread's own queue (its posted and sent messages, internal
// records and window timers) from Qt's event loop on that thread. The loop waits
// on the queue's wake descriptor and on the thread's next due timer, so a thread
// with nothing to do is not woken at all. Qt stays behind this header.
#include <functional>
#include <memory>

class CZnQtQueuePump {
public:
    // `deliver` runs whatever waits in the queue and returns false once the
    // thread is told to end; `ended` then runs once and the pump stops.
    CZnQtQueuePump(std::function<bool()> deliver, std::function<void()> ended);
    ~CZnQtQueuePump();
    CZnQtQueuePump(const CZnQtQueuePump&) = delete;
    CZnQtQueuePump& operator=(const CZnQtQueuePump&) = delete;

    // Delivers what waits, from the event loop's first turn on, and from then on
    // whenever the queue has input.
    void Start();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
