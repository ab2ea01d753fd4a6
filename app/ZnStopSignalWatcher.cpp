/*
 * Turns SIGINT and SIGTERM into either an immediate exit or a WM_QUIT for the main thread. Install
 * blocks both signals and opens a signalfd and an eventfd, and the watcher thread sleeps in poll
 * on the two. The destructor writes to the eventfd to end that thread.
 */
#include "app/ZnStopSignalWatcher.h"

#include "platform/Message.h"
#include "platform/MessageQueue.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

// The thread has to be joined before the descriptors are closed, because Watch still polls them.
CZnStopSignalWatcher::~CZnStopSignalWatcher() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    if (m_signals >= 0)
        ::close(m_signals);
    if (m_wake >= 0)
        ::close(m_wake);
}

bool CZnStopSignalWatcher::Install(uint32_t mainThreadId) {
    m_mainThreadId = mainThreadId;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // pthread_sigmask returns its error instead of setting errno, hence the copy.
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr)) {
        errno = error;
        return false;
    }
    m_signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    if (m_signals < 0 || m_wake < 0)
        return false;
    m_thread = std::thread([this] { Watch(); });
    return true;
}

void CZnStopSignalWatcher::Watch() {
    for (;;) {
        pollfd waits[2] = {{m_signals, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake descriptor is looked at first, so a signal that arrives together with the
        // wake-up is not acted on.
        if (waits[1].revents != 0)
            return;
        signalfd_siginfo info{};
        if (::read(m_signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        m_stopRequested.store(true, std::memory_order_release);
        if (!m_started.load(std::memory_order_acquire)) {
            // SIGINT exits with 130 and SIGTERM with 143; _exit skips destructors and exit
            // handlers.
            static const char kText[] = "stopped during start-up\n";
            (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
            ::_exit(128 + static_cast<int>(info.ssi_signo));
        }
        platform::PostThreadMessageW(m_mainThreadId, platform::WM_QUIT, 0, 0);
    }
}
