#pragma once
// A module that lives under the global module: while the global module is
// neither starting nor running it takes only prepare-quit and quit among thread
// messages, drops its hidden-window timers, and its timer-thread timers run only
// while the global module runs.
#include "core/ZnBaseModuleThread.h"

class CZnPartialModuleThread : public CZnBaseModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnPartialModuleThread)
public:
    CZnPartialModuleThread() = default;

    bool InitInstance() override;
    void ProcessMessage(platform::MSG& msg) override;
    platform::LRESULT DoTimer(CZnTimerThread* timerThread, int32_t timerId) override;
    virtual bool FilterMessage(const platform::MSG& msg);

    CZnBaseModuleThread* GetParentModule() const { return m_parent; }

private:
    // A dropped record still gets its due: a parked body tagged for this thread
    // is freed and a synchronous request is answered (with nothing done).
    void DropMessage(const platform::MSG& msg);

    CZnBaseModuleThread* m_parent = nullptr;
};
