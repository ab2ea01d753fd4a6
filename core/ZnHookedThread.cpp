/*
 * Runs optional hooks after the base start has succeeded and before the base exit; a null context
 * turns both off.
 */
#include "core/ZnHookedThread.h"

ZN_IMPLEMENT_DYNCREATE(CZnHookedThread, CZnCustomThread)

bool CZnHookedThread::InitInstance() {
    if (!CZnCustomThread::InitInstance())
        return false;
    if (m_context && m_startHook)
        return m_startHook(m_context, this) != 0;
    return true;
}

uint32_t CZnHookedThread::ExitInstance() {
    if (m_context && m_exitHook)
        m_exitHook(m_context, this);
    return CZnCustomThread::ExitInstance();
}
