#pragma once
// Checks of the object model that never throw: a failed check raises the site's
// once-only debug flag and the caller goes on as documented. Evaluates to the
// condition, so it can guard the statement that follows.
#include "core/ZnDebugFlags.h"

#define ZN_OBJECT_ASSERT(cond)                  \
    ([&]() -> bool {                            \
        if (cond)                               \
            return true;                        \
        ZN_DEBUG_FLAG("check failed: " #cond);  \
        return false;                           \
    }())
