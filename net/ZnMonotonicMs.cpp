/*
 * Sums the ticks between successive calls; the first call only sets the base and returns 0.
 */
#include "net/ZnMonotonicMs.h"

#include "platform/Clock.h"

int64_t CZnMonotonicMs::Now()
{
    const uint32_t tick = platform::GetTickCount();
    if (m_started)
        m_ms += platform::TickElapsed(tick, m_lastTick);
    m_started = true;
    m_lastTick = tick;
    return m_ms;
}
