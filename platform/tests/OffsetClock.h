#pragma once
// The system clocks moved forward by an offset that tests raise; safe to read from
// every thread, and ticking, so timer threads keep running. Installed with
// platform::ScopedClock, it lets a test pass a time-out of seconds without waiting.
#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/Clock.h"

namespace test_support {

class OffsetClock final : public platform::IClock {
public:
    uint32_t TickCount() override { return SystemTick() + static_cast<uint32_t>(m_offsetMs.load()); }
    int64_t UnixTimeMs() override {
        const int64_t fixed = m_fixedUnixMs.load();
        return fixed != 0 ? fixed : SystemUnixMs() + m_offsetMs.load();
    }
    void Advance(int64_t ms) { m_offsetMs += ms; }
    // Calendar time stands still at `ms` (0: follows the system again).
    void FixCalendar(int64_t ms) { m_fixedUnixMs = ms; }

private:
    static uint32_t SystemTick() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1'000'000u);
    }
    static int64_t SystemUnixMs() {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
    }

    std::atomic<int64_t> m_offsetMs{0};
    std::atomic<int64_t> m_fixedUnixMs{0};
};

} // namespace test_support
