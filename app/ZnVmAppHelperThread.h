#pragma once
// The thread from which the application starts the global module thread and, at
// its end, prepares it and quits it: the global module's lifecycle calls all come
// from this one thread.
#include "core/ZnCustomThread.h"
#include "platform/Wait.h"

#include <atomic>

class CZnVmAppHelperThread : public CZnCustomThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnVmAppHelperThread)
public:
    CZnVmAppHelperThread();
    ~CZnVmAppHelperThread() override;

    bool InitInstance() override;
    uint32_t ExitInstance() override;
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;

    // Starts the thread and waits until the global module runs; false when it
    // could not be started (the helper thread has then ended).
    bool StartAndWait();
    // Prepares and quits the global module and ends the thread; true when both
    // steps succeeded. Waits at most limitMs (INFINITE: no limit); when the thread
    // has not ended by then, false and the thread still runs.
    bool StopAndWait(uint32_t limitMs = platform::INFINITE);

private:
    // The summary lines of every module for the statistics dialog (4164): the
    // request's body comes back as 4165, result 0 with the lines while the
    // modules run, else 1.
    void OnFormatSummaryRequest(platform::WPARAM wParam);

    platform::HANDLE m_started = 0;
    std::atomic<bool> m_stopped{false};
};

// Posts WM_QUIT to a thread started elsewhere and waits at most limitMs for its
// body to end; true when it has ended.
bool StopThreadWithin(CZnBaseThread& thread, uint32_t limitMs);
