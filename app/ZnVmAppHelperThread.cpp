#include "app/ZnVmAppHelperThread.h"

#include "core/ZnGlobalModuleThread.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Wait.h"

using namespace platform;

ZN_IMPLEMENT_DYNCREATE(CZnVmAppHelperThread, CZnCustomThread)

CZnVmAppHelperThread::CZnVmAppHelperThread() : m_started(CreateEventW(true, false)) {}

CZnVmAppHelperThread::~CZnVmAppHelperThread() {
    if (IsRunning())
        StopThread();
    if (m_started)
        CloseHandle(m_started);
}

bool CZnVmAppHelperThread::InitInstance() {
    if (!CZnCustomThread::InitInstance() || !GetGlobalModuleThread().Start())
        return false;
    SetEvent(m_started);
    return true;
}

uint32_t CZnVmAppHelperThread::ExitInstance() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    m_stopped = global.PrepareQuit() && global.Quit();
    const uint32_t result = CZnCustomThread::ExitInstance();
    return m_stopped ? result : 0;
}

bool CZnVmAppHelperThread::StartAndWait() {
    if (!m_started || !StartThread())
        return false;
    const HANDLE thread = DuplicateHandle(GetThreadHandle());
    if (!thread)
        return WaitForSingleObject(m_started, 0) == WAIT_OBJECT_0;
    const HANDLE both[] = {m_started, thread};
    WaitForMultipleObjects(2, both, false, INFINITE);
    CloseHandle(thread);
    return WaitForSingleObject(m_started, 0) == WAIT_OBJECT_0;
}

bool CZnVmAppHelperThread::StopAndWait(uint32_t limitMs) {
    return StopThreadWithin(*this, limitMs) && m_stopped.load();
}

bool StopThreadWithin(CZnBaseThread& thread, uint32_t limitMs) {
    if (!thread.IsRunning())
        return true;
    const HANDLE handle = DuplicateHandle(thread.GetThreadHandle());
    if (!handle)
        return true;  // the body has already ended
    CZnBaseThread::PostToThread(&thread, WM_QUIT, 0, 0);
    const bool ended = WaitForSingleObject(handle, limitMs) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
}
