#pragma once
// Adds a delta to a counter when the scope ends, also when an exception passes:
// for depth counters that must come back however a call leaves.
#include <cstdint>

class ZnCounterGuard {
public:
    ZnCounterGuard(int32_t* counter, int32_t delta) : m_counter(counter), m_delta(delta) {}
    ~ZnCounterGuard() {
        if (m_counter)
            *m_counter += m_delta;
    }
    ZnCounterGuard(const ZnCounterGuard&) = delete;
    ZnCounterGuard& operator=(const ZnCounterGuard&) = delete;

private:
    int32_t* m_counter;
    int32_t m_delta;
};
