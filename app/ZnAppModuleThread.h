#pragma once
// The application's module thread: the user-interface module started last, from
// the last cell of the global module table.
#include "core/ZnUserInterfaceModuleThread.h"

class CZnAppModuleThread : public CZnUserInterfaceModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnAppModuleThread)
public:
    CZnAppModuleThread() = default;
};
