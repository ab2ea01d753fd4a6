#pragma once
// Milliseconds on the monotonic tick clock (platform::GetTickCount), widened to
// 64 bits: each reading adds the ticks since the one before, so the count never
// goes back and never follows a calendar clock that is stepped. The 32-bit tick
// wraps every 49 days; read once a pass, the count loses nothing to that.
#include <cstdint>

class CZnMonotonicMs {
public:
    int64_t Now();

private:
    bool m_started = false;
    uint32_t m_lastTick = 0;
    int64_t m_ms = 0;
};
