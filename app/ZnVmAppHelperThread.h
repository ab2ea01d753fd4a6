#pragma once
// The thread from which the application starts the global module thread and, at
// its end, prepares it and quits it: the global module's lifecycle calls all come
// from this one thread.
#include "core/ZnCustomThread.h"

class CZnVmAppHelperThread : public CZnCustomThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnVmAppHelperThread)
public:
    CZnVmAppHelperThread();
    ~CZnVmAppHelperThread() override;

    bool InitInstance() override;
    uint32_t ExitInstance() override;

    // Starts the thread and waits until the global module runs; false when it
    // could not be started (the helper thread has then ended).
    bool StartAndWait();
    // Prepares and quits the global module and ends the thread; true when both
    // steps succeeded.
    bool StopAndWait();

private:
    platform::HANDLE m_started = 0;
    bool m_stopped = false;
};
