/*
 * Keeps one process-wide pointer to the clock in use and falls back to a built-in clock over
 * clock_gettime while none is installed. The pointer is atomic, so one thread may swap it while
 * others read.
 */
#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

class SystemClock final : public IClock {
public:
    uint32_t TickCount() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1'000'000u;
        return uint32_t(ms); // wraps like the 32-bit counter the code expects
    }
    int64_t UnixTimeMs() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
    }
};

SystemClock g_systemClock;
std::atomic<IClock*> g_clock{nullptr};

} // namespace

IClock& Clock() {
    IClock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_systemClock;
}

// The clock is not owned: it must outlive each read made through it.
void SetClock(IClock* clock) { g_clock.store(clock, std::memory_order_release); }

} // namespace platform
