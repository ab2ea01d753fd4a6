#pragma once
// The program's two clocks behind one replaceable interface, so that time-outs of
// seconds and minutes can be tested without waiting.
//  - the tick clock: a monotonic 32-bit millisecond counter that wraps; compare
//    ticks only by subtraction (TickElapsed), never with < across a wrap.
//  - calendar time: seconds and milliseconds since 1970 (UTC).
#include <cstdint>

namespace platform {

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t TickCount() = 0;      // monotonic milliseconds, wraps at 2^32
    virtual int64_t UnixTimeMs() = 0;      // calendar time in milliseconds since 1970
};

// The clock the whole process reads. Tests install their own and restore with nullptr.
IClock& Clock();
void SetClock(IClock* clock);

inline uint32_t GetTickCount() { return Clock().TickCount(); }
inline int64_t Time64() { return Clock().UnixTimeMs() / 1000; }
inline int64_t UnixTimeMs() { return Clock().UnixTimeMs(); }

// Milliseconds from `since` to `now` on the wrapping tick clock.
inline uint32_t TickElapsed(uint32_t now, uint32_t since) { return now - since; }

// A clock that moves only when told; for tests.
class ManualClock final : public IClock {
public:
    explicit ManualClock(uint32_t tick = 1000, int64_t unixMs = 1'700'000'000'000) : m_tick(tick), m_unixMs(unixMs) {}
    uint32_t TickCount() override { return m_tick; }
    int64_t UnixTimeMs() override { return m_unixMs; }
    void Advance(uint32_t ms) { m_tick += ms; m_unixMs += ms; }
    void SetTick(uint32_t tick) { m_tick = tick; }
    void SetUnixTimeMs(int64_t ms) { m_unixMs = ms; }

private:
    uint32_t m_tick;
    int64_t m_unixMs;
};

// Installs a clock for the life of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(IClock& clock) { SetClock(&clock); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace platform
