// Lifecycle of the Kad thread and its node file "config\kn.dat".
#include "kad/ZnKadNetThread.h"

using namespace platform;

LRESULT CZnKadNetThread::OnStartRequest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    LoadNodeFile();
    return CZnBaseMasterModuleThread::OnStartRequest(message, wParam, lParam, handled);
}

bool CZnKadNetThread::InternalSaveConfig() {
    return SaveNodeFile();
}

bool CZnKadNetThread::LoadNodeFile() {
    return true;
}

bool CZnKadNetThread::SaveNodeFile() {
    return true;
}
