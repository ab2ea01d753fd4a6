// The Kad thread's diagnostic summary and dump.
#include "kad/ZnKadNetThread.h"

void CZnKadNetThread::InternalDumpInfo(ZnStringList& lines, uint32_t flags) {
    CZnBaseMasterModuleThread::InternalDumpInfo(lines, flags);
}

void CZnKadNetThread::InternalGetSummary(ZnStringList& lines) {
    CZnBaseMasterModuleThread::InternalGetSummary(lines);
}
