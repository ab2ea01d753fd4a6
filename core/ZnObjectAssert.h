#pragma once
// Soft assertions of the object model: a failed check is remembered once per
// site and the caller goes on as documented. Tests read the process-wide count.
#include <atomic>
#include <cstdint>

// Number of distinct check sites that have failed so far in this process.
int32_t ZnObjectAssertFailures();

namespace zn_detail {
void NoteObjectAssertFailure(const char* file, int line, const char* expr);
}

// Evaluates to the condition, so it can guard the following statement.
#define ZN_OBJECT_ASSERT(cond)                                                      \
    ([&]() -> bool {                                                                \
        if (cond) return true;                                                      \
        static std::atomic<bool> s_raised{false};                                   \
        if (!s_raised.exchange(true))                                               \
            zn_detail::NoteObjectAssertFailure(__FILE__, __LINE__, #cond);          \
        return false;                                                               \
    }())
