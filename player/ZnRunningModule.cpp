/*
 * Checks that the global module thread is running before it looks up the cell.
 */
#include "player/ZnRunningModule.h"

#include "core/ZnGlobalModuleThread.h"

CZnBaseModuleThread* RunningModule(int32_t cell) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    if (global.GetState() != CZnBaseModuleThread::kRunning)
        return nullptr;
    return global.GetModule(cell);
}
