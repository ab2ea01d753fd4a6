#pragma once
// Soft checks written as expressions: ZN_VALUE_CHECK(cond) evaluates to cond and, when
// it is false, raises the call site's once-only debug flag with the condition's text.
#include "core/ZnDebugFlags.h"

#define ZN_VALUE_CHECK(cond) ((cond) ? true : ([] { ZN_DEBUG_FLAG("failed: " #cond); return false; })())
