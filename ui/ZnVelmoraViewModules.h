#pragma once
// Inside the channel manager view: the modules it sends requests to, each only
// while the global module thread runs.
#include "core/ZnGlobalModuleThread.h"

#include <cstdint>

// The module of a cell of the global module table; null while the global module
// thread is not running or the cell is empty.
inline CZnBaseModuleThread* ViewModule(int32_t cell) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    if (global.GetState() != CZnBaseModuleThread::kRunning)
        return nullptr;
    return global.GetModule(cell);
}
