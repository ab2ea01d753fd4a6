#pragma once
// The module of a cell of the global module table while the global module thread
// runs; null otherwise or when the cell is empty. The player posts to other
// modules only through this.
#include <cstdint>

class CZnBaseModuleThread;

CZnBaseModuleThread* RunningModule(int32_t cell);
