#include "ui/qt/ZnQtQueuePump.h"

#include "platform/MessageQueue.h"

#include <QSocketNotifier>
#include <QTimer>

#include <utility>

struct CZnQtQueuePump::Parts {
    static constexpr int kLookWithoutDescriptorMs = 10;

    std::function<bool()> deliver;
    std::function<void()> ended;
    std::unique_ptr<QSocketNotifier> notifier;
    // The next due timer of the thread's queue, or input that waits already.
    QTimer due;
    bool stopped = false;

    void Run() {
        if (stopped)
            return;
        if (!deliver()) {
            stopped = true;
            due.stop();
            if (notifier)
                notifier->setEnabled(false);
            ended();
            return;
        }
        int wait = platform::ArmQueueWake();
        // Without a descriptor (the system gave none) the queue is looked at often.
        if (!notifier && (wait < 0 || wait > kLookWithoutDescriptorMs))
            wait = kLookWithoutDescriptorMs;
        if (wait < 0)
            due.stop();
        else
            due.start(wait);
    }
};

CZnQtQueuePump::CZnQtQueuePump(std::function<bool()> deliver, std::function<void()> ended)
    : m_parts(std::make_unique<Parts>()) {
    m_parts->deliver = std::move(deliver);
    m_parts->ended = std::move(ended);
    m_parts->due.setSingleShot(true);
    // Never before the timer is due: an early wake-up would find nothing and wait again.
    m_parts->due.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_parts->due, &QTimer::timeout, [parts = m_parts.get()] { parts->Run(); });
}

CZnQtQueuePump::~CZnQtQueuePump() = default;

void CZnQtQueuePump::Start() {
    const int descriptor = platform::QueueWakeDescriptor();
    if (descriptor >= 0) {
        m_parts->notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(m_parts->notifier.get(), &QSocketNotifier::activated, [parts = m_parts.get()] { parts->Run(); });
    }
    // The first delivery waits for the event loop: a quit that came before it (a
    // stop signal during start-up) then ends a loop that runs, where an exit asked
    // for before the loop starts would be lost and the program would never end.
    m_parts->due.start(0);
}
