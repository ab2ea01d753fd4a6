#pragma once
// Soft checks of values and parameter messages: a check that fails sets a once-only
// flag of its call site (kept for a debugger or a dump) and the caller goes on as the
// code says. ZN_VALUE_CHECK(cond) evaluates to cond.
#include <atomic>

namespace zn_value_check {
// Number of call sites whose flag is set, process-wide.
inline std::atomic<int> g_sitesFailed{0};

inline bool Fail(std::atomic<bool>& flag)
{
    if (!flag.exchange(true, std::memory_order_relaxed))
        g_sitesFailed.fetch_add(1, std::memory_order_relaxed);
    return false;
}
} // namespace zn_value_check

#define ZN_VALUE_CHECK(cond)                                                        \
    ((cond) ? true : [] {                                                           \
        static std::atomic<bool> s_failedOnce{false};                               \
        return zn_value_check::Fail(s_failedOnce);                                  \
    }())
