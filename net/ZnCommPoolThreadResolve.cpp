// The comm pool's resolve threads and its address watcher.
#include "net/ZnCommPoolThread.h"

#include "core/ZnParamMessage.h"

bool CZnCommPoolThread::StartHelperThreads() { return true; }

void CZnCommPoolThread::StopHelperThreads() {}

bool CZnCommPoolThread::ForwardResolveHostRequest(std::unique_ptr<CZnParamMessage>&) { return false; }
