#include "core/ZnHeldTimer.h"

#include "core/ZnBaseThread.h"
#include "platform/Timer.h"

bool CZnHeldTimer::HoldWhileIdle(const std::function<bool()>& idle) {
    CZnBaseThread* current = CZnBaseThread::GetCurrent();
    const platform::HWND window = current ? current->GetHiddenWindow() : 0;
    if (window == 0 || m_held.load() || !idle())
        return m_held.load();
    // The timer is held before the flag is raised: a release that comes before
    // the flag finds nothing to do, and its work is seen below.
    m_window.store(window);
    if (!platform::HoldTimer(window, m_timerId))
        return false;
    m_held.store(true);
    // Pairs with the fence of Release: either the adder sees the flag, or the
    // work it added is seen here.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!idle() && m_held.exchange(false)) {
        platform::ReleaseTimer(window, m_timerId);
        return false;
    }
    return true;
}

void CZnHeldTimer::Release() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_held.load(std::memory_order_relaxed) && m_held.exchange(false))
        platform::ReleaseTimer(m_window.load(), m_timerId);
}
