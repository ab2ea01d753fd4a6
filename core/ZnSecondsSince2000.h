#pragma once
#include <cstdint>

#include "platform/Clock.h"

// Whole seconds from 2000-01-01 00:00:00 UTC to now.
inline int64_t GetSecondsSince2000()
{
    constexpr int64_t kUnixTimeOf2000 = 946'684'800;
    return platform::Time64() - kUnixTimeOf2000;
}
