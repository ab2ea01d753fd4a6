/*
 * Starts one window timer per spec when the thread initialises and routes each tick by its id.
 * Setup fills the list first, because InitInstance reads it once; ticks with an id from the list
 * go to the callback, other ids to the base handler.
 */
#include "core/ZnTimerThread.h"

#include <algorithm>

using namespace platform;

ZN_IMPLEMENT_DYNCREATE(CZnTimerThread, CZnCustomThread)

void CZnTimerThread::Setup(CZnBaseModuleThread* owner, std::vector<ZnTimerSpec> specs, Callback callback) {
    m_owner = owner;
    m_specs = std::move(specs);
    m_callback = callback;
}

bool CZnTimerThread::InitInstance() {
    // The base must initialise first; if it fails, no timer is set.
    if (!CZnCustomThread::InitInstance())
        return false;
    for (const ZnTimerSpec& spec : m_specs)
        CZnBaseThread::SetTimer(UINT_PTR(spec.timerId), UINT(spec.periodMs));
    return true;
}

LRESULT CZnTimerThread::OnTimer(UINT message, UINT_PTR timerId, LPARAM lParam, bool& handled) {
    const bool ours = std::any_of(m_specs.begin(), m_specs.end(),
                                  [&](const ZnTimerSpec& spec) { return UINT_PTR(spec.timerId) == timerId; });
    if (ours && m_owner && m_callback)
        return m_callback(m_owner, this, int32_t(timerId));
    return CZnBaseThread::OnTimer(message, timerId, lParam, handled);
}
