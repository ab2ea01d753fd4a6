#pragma once
// A module thread: a request-driven thread that its parent starts, prepares for
// quitting and quits synchronously, that may own child modules (each in a cell
// that holds its pointer), runs periodic timers and answers summary and dump
// requests.
#include "core/ZnCustomThread.h"
#include "core/ZnStringList.h"
#include "core/ZnTimerSpec.h"

#include <atomic>
#include <vector>

class CZnBaseModuleThread;
class CZnTimerThread;

// A place that holds a module, null when empty.
using ZnModuleCell = CZnBaseModuleThread*;

class CZnBaseModuleThread : public CZnCustomThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnBaseModuleThread)
public:
    enum State : int32_t {
        kInitial = 0,
        kStarting = 1,
        kRunning = 2,
        kPreparingToQuit = 3,
        kPreparedToQuit = 4,
        kQuitting = 5,
        kEnded = 6,
    };
    // AppendSummaryValue flag: write the value even when it is 0.
    static constexpr uint32_t kSummaryShowZero = 4;

    CZnBaseModuleThread() = default;
    ~CZnBaseModuleThread() override;

    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    bool InitInstance() override;
    uint32_t ExitInstance() override;

    // Lifecycle, called by the parent (or the application for the global
    // module); each waits until the module answered.
    bool Start();
    bool PrepareQuit();
    bool Quit();
    int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    bool IsStartingOrRunning() const;

    virtual bool InternalStart();
    virtual bool InternalStop();
    virtual bool StartChildModules();
    virtual bool PrepareQuitChildModules();
    virtual bool QuitChildModules();
    virtual bool InternalLoadConfig();
    virtual bool InternalSaveConfig();
    virtual bool PostMessageToChildModules(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    virtual bool PostMessageToModule(ZnModuleCell* cell, platform::UINT message, platform::WPARAM wParam,
                                     platform::LPARAM lParam);
    virtual void InternalDumpInfo(ZnStringList& lines, uint32_t flags);
    virtual bool PostMessageToTimerThreads(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);

    virtual platform::LRESULT OnStartRequest(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                             bool& handled);
    virtual platform::LRESULT OnFirstRunNotify(platform::UINT message, platform::WPARAM wParam,
                                               platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnPrepareQuitRequest(platform::UINT message, platform::WPARAM wParam,
                                                   platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnQuitRequest(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                            bool& handled);
    virtual platform::LRESULT OnFormatSummaryRequest(platform::UINT message, platform::WPARAM wParam,
                                                     platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnDumpDebugInfoRequest(platform::UINT message, platform::WPARAM wParam,
                                                     platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT DoTimer(CZnTimerThread* timerThread, int32_t timerId);
    virtual void InternalGetSummary(ZnStringList& lines);
    virtual void AppendSummaryText(ZnStringList& lines, std::u16string_view label, std::u16string_view text);
    virtual void AppendSummaryValue(ZnStringList& lines, std::u16string_view label, int64_t value, uint32_t flags);
    // True: timers run on a timer thread of their own; false: on the module's
    // hidden window.
    virtual bool UsesTimerThread();

    // Creates a module of `moduleClass` through the registry and starts it; on
    // success it is stored in `cell`, which becomes a child cell. No class is a
    // success with nothing started; a failed start deletes the module.
    bool CreateAndStartChildModule(const ZnRuntimeClass* moduleClass, ZnModuleCell* cell);

    bool SetTimers(const std::vector<ZnTimerSpec>& specs);
    bool SetTimer(int32_t timerId, int32_t periodMs);
    bool DestroyTimerThreads();
    // The callback of the timer threads: runs the module's timer only while the
    // module is running.
    static platform::LRESULT TimerFunc(CZnBaseModuleThread* module, CZnTimerThread* timerThread, int32_t timerId);

    // Sends MSG_FORMAT_SUMMARY_REQUEST with `lines` and waits for the answer.
    static bool SendFormatSummaryRequest(CZnBaseModuleThread* module, ZnStringList& lines);

    const std::vector<ZnModuleCell*>& GetChildCells() const { return m_childCells; }
    size_t GetTimerThreadCount() const { return m_timerThreads.size(); }

protected:
    // Only the thread that drives the lifecycle writes the state.
    void SetState(int32_t state) { m_state.store(state, std::memory_order_release); }

private:
    std::atomic<int32_t> m_state{kInitial};
    std::vector<ZnModuleCell*> m_childCells;
    std::vector<CZnTimerThread*> m_timerThreads;
};
