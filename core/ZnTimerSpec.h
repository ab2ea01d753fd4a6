#pragma once
// One periodic timer of a module: its id and its period.
#include <cstdint>

struct ZnTimerSpec {
    int32_t timerId = 0;
    int32_t periodMs = 0;
};
