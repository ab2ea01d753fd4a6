#pragma once
// SIGINT and SIGTERM for the console program. The signals are blocked in every
// thread (threads inherit the mask of the thread that made them, so Install runs
// before any other thread exists) and read from a signal descriptor by a watcher
// thread, so no work runs in a signal handler.
//
// While the program starts, a stop signal ends the process at once: nothing the
// start-up writes is left half-done by that (files are replaced whole), and the
// module threads may still be starting, which cannot be interrupted. Once the
// start-up is over (SetStarted), a stop signal posts WM_QUIT to the main thread,
// which then stops the modules in order.
#include <atomic>
#include <cstdint>
#include <thread>

class CZnStopSignalWatcher {
public:
    CZnStopSignalWatcher() = default;
    ~CZnStopSignalWatcher();
    CZnStopSignalWatcher(const CZnStopSignalWatcher&) = delete;
    CZnStopSignalWatcher& operator=(const CZnStopSignalWatcher&) = delete;

    // Blocks the signals and starts the watcher; `mainThreadId` receives WM_QUIT.
    // False with errno set when the signals cannot be taken over.
    bool Install(uint32_t mainThreadId);
    // From now on a stop signal asks the main thread to stop.
    void SetStarted() { m_started.store(true, std::memory_order_release); }
    // True once a stop signal came.
    bool StopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }

private:
    void Watch();

    int m_signals = -1;
    int m_wake = -1;  // ends the watcher
    uint32_t m_mainThreadId = 0;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopRequested{false};
    std::thread m_thread;
};
