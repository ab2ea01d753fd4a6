#pragma once
// A thread that runs a module's timers on its own hidden window and hands each
// tick to the module's timer callback.
#include "core/ZnCustomThread.h"
#include "core/ZnTimerSpec.h"

#include <vector>

class CZnBaseModuleThread;

class CZnTimerThread : public CZnCustomThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnTimerThread)
public:
    using Callback = platform::LRESULT (*)(CZnBaseModuleThread* owner, CZnTimerThread* thread, int32_t timerId);

    CZnTimerThread() = default;

    // Fill before StartThread.
    void Setup(CZnBaseModuleThread* owner, std::vector<ZnTimerSpec> specs, Callback callback);

    bool InitInstance() override;
    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override;

    const std::vector<ZnTimerSpec>& GetSpecs() const { return m_specs; }

private:
    std::vector<ZnTimerSpec> m_specs;
    CZnBaseModuleThread* m_owner = nullptr;
    Callback m_callback = nullptr;
};
