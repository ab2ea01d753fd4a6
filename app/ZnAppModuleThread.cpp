#include "app/ZnAppModuleThread.h"

ZN_IMPLEMENT_DYNCREATE(CZnAppModuleThread, CZnUserInterfaceModuleThread)
