/*
 * Gates a module's messages and timers on the state of the global module. ProcessMessage puts each
 * message to FilterMessage and either handles it or hands it to DropMessage, which settles what
 * the sender left behind. Until InitInstance succeeds m_parent is null, which counts as a global
 * module that is not running.
 */
#include "core/ZnPartialModuleThread.h"

#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "platform/Event.h"

using namespace platform;

ZN_IMPLEMENT_RUNTIME_CLASS(CZnPartialModuleThread, CZnBaseModuleThread)

bool CZnPartialModuleThread::InitInstance() {
    if (!CZnBaseModuleThread::InitInstance())
        return false;
    m_parent = &GetGlobalModuleThread();
    return true;
}

bool CZnPartialModuleThread::FilterMessage(const MSG& msg) {
    if (m_parent && m_parent->IsStartingOrRunning())
        return true;
    if (msg.hwnd == 0)
        return msg.message == UINT(MSG_QUIT_REQUEST) || msg.message == UINT(MSG_PREPARE_QUIT_REQUEST) ||
               msg.message == WM_QUIT;
    return msg.message != WM_TIMER;
}

void CZnPartialModuleThread::ProcessMessage(MSG& msg) {
    if (FilterMessage(msg))
        CZnCustomThread::ProcessMessage(msg);
    else
        DropMessage(msg);
}

void CZnPartialModuleThread::DropMessage(const MSG& msg) {
    if (msg.hwnd == 0 && (msg.message == UINT(MSG_FORMAT_SUMMARY_REQUEST) || msg.message == UINT(MSG_START_REQUEST))) {
        // For these two messages wParam is an event handle, so it is signalled for whoever waits
        // on it and kept away from the object table.
        if (msg.wParam)
            SetEvent(HANDLE(msg.wParam));
        return;
    }
    GetMessageObjectTable().ReleaseUnclaimed(msg.message, msg.wParam, GetThreadId());
}

LRESULT CZnPartialModuleThread::DoTimer(CZnTimerThread* timerThread, int32_t timerId) {
    // Stricter than FilterMessage: while the global module is still starting, messages pass but
    // timers get -1.
    if (!m_parent || m_parent->GetState() != kRunning)
        return LRESULT(-1);
    return CZnBaseModuleThread::DoTimer(timerThread, timerId);
}
