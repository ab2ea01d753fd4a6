/*
 * Grants up to m_maxEvents events without reading the clock, then refuses until m_windowMs has
 * passed since the window began.
 */
#include "core/ZnRateLimiter.h"

#include "platform/Clock.h"

void ZnRateLimiter::Init() {
    m_count = 0;
    m_windowStart = platform::GetTickCount();
}

bool ZnRateLimiter::Allow() {
    if (m_count < m_maxEvents) {
        ++m_count;
        return true;
    }
    const uint32_t now = platform::GetTickCount();
    if (platform::TickElapsed(now, m_windowStart) < m_windowMs)
        return false;
    m_windowStart = now;
    // The event being granted is the new window's first, so the count starts at 1.
    m_count = 1;
    return true;
}
