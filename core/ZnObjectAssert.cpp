/*
 * Counts reported check failures in one atomic and prints their place and expression; the
 * once-per-site filter sits in the macro.
 */
#include "core/ZnObjectAssert.h"

#include <cstdio>

namespace {
std::atomic<int32_t> g_failures{0};
}

int32_t ZnObjectAssertFailures() { return g_failures.load(); }

namespace zn_detail {
void NoteObjectAssertFailure(const char* file, int line, const char* expr) {
    g_failures.fetch_add(1);
    std::fprintf(stderr, "%s(%d): check failed: %s\n", file, line, expr);
}
} // namespace zn_detail
