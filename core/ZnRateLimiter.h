#pragma once
// Lets at most `maxEvents` through per window of tick-clock milliseconds: the first
// maxEvents calls pass, then nothing until the window has run out, when a new window
// starts with that call.
#include <cstdint>

class ZnRateLimiter {
public:
    ZnRateLimiter(uint32_t maxEvents, uint32_t windowMs) : m_maxEvents(maxEvents), m_windowMs(windowMs) { Init(); }

    void Init();
    bool Allow();

private:
    uint32_t m_maxEvents;
    uint32_t m_windowMs;
    uint32_t m_count = 0;
    uint32_t m_windowStart = 0;
};
