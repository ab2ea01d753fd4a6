#pragma once
// Once-only debug flags: a process-wide flag per call site, set the first time an
// impossible case is seen there. Nothing else happens and the code goes on; the
// count of raised flags lets tests and dumps see that one was hit.
#include <atomic>
#include <cstdint>

namespace zn_once_flag {
inline std::atomic<uint32_t> g_raised{0};
inline void Raise(std::atomic<bool>& site) {
    if (!site.exchange(true, std::memory_order_relaxed))
        g_raised.fetch_add(1, std::memory_order_relaxed);
}
} // namespace zn_once_flag

#define ZN_ONCE_FLAG()                              \
    do {                                            \
        static std::atomic<bool> zn_once_site{false}; \
        ::zn_once_flag::Raise(zn_once_site);        \
    } while (0)

// How many distinct once-only flags have been raised in this process.
inline uint32_t ZnOnceFlagsRaised() { return zn_once_flag::g_raised.load(std::memory_order_relaxed); }
