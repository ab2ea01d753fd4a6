/*
 * Adds up the ticks elapsed between calls; the first call only records its tick.
 */
#include "transceiver/ZnFtMonotonicMs.h"

#include "platform/Clock.h"

int64_t CZnFtMonotonicMs::Now()
{
    const uint32_t tick = platform::GetTickCount();
    if (m_started)
        m_ms += platform::TickElapsed(tick, m_lastTick);
    m_started = true;
    m_lastTick = tick;
    return m_ms;
}
