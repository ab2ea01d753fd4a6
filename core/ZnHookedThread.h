#pragma once
// A custom thread with a start hook (which may refuse the start) and an exit
// hook, both given a context; the creator fills them before starting.
#include "core/ZnCustomThread.h"

class CZnHookedThread : public CZnCustomThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnHookedThread)
public:
    using StartHook = int (*)(void* context, CZnHookedThread* thread);
    using ExitHook = void (*)(void* context, CZnHookedThread* thread);

    CZnHookedThread() = default;

    void SetHooks(void* context, StartHook start, ExitHook exit) {
        m_context = context;
        m_startHook = start;
        m_exitHook = exit;
    }
    void* GetContext() const { return m_context; }

    bool InitInstance() override;
    uint32_t ExitInstance() override;

private:
    void* m_context = nullptr;
    StartHook m_startHook = nullptr;
    ExitHook m_exitHook = nullptr;
};
