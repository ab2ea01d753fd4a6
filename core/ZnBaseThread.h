#pragma once
// The base of every thread of the program that exchanges messages: its body, its
// internal queue and message loop, its hidden window with the timers, and posting
// to threads and windows from anywhere.
//
// Body: make the system queue, enter the registry, signal the starter, then
// InitInstance, Run (the message loop) and ExitInstance, leave the registry.
// Everything the body runs for the program (initialisation, handlers, timers,
// exit) runs under SafeCall, so a failure reaches OnException and the thread goes
// on.
#include "core/ZnBaseThreadWindow.h"
#include "core/ZnExceptionGuard.h"
#include "core/ZnMessageLoop.h"
#include "core/ZnProfiler.h"
#include "core/ZnRuntimeClass.h"
#include "core/ZnSimpleException.h"
#include "core/ZnThreadMessageQueue.h"
#include "core/ZnTrace.h"
#include "platform/Message.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

// The root of the registered thread classes. It is the exception hook of its own
// thread: guards on the thread report to its OnException.
class CZnBaseThread : public IZnThreadExceptionHook {
    ZN_DECLARE_ROOT_RUNTIME_CLASS(CZnBaseThread)
public:
    static constexpr platform::UINT_PTR TIMER_PUMP_PRIVATE_QUEUE = 1;
    static constexpr uint32_t START_SUSPENDED = 4;     // StartThread flag
    static constexpr size_t kInternalPerPass = 1024;   // internal records per loop pass
    static constexpr size_t kMessagesPerPass = 2048;   // all messages per loop pass

    CZnBaseThread();
    // Stops a thread that still runs (a last resort: stop it before deleting).
    virtual ~CZnBaseThread();
    CZnBaseThread(const CZnBaseThread&) = delete;
    CZnBaseThread& operator=(const CZnBaseThread&) = delete;

    // The thread-message map: non-zero when handled. Empty here.
    virtual bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                      platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId);
    virtual uint32_t ThreadMain();
    // Arms the queue pump (TIMER_PUMP_PRIVATE_QUEUE every 100 ms) when the queue-pump flag is set.
    virtual bool InitInstance();
    // Destroys the hidden window; returns the WPARAM of the last message (the exit
    // code that WM_QUIT carries).
    virtual uint32_t ExitInstance();
    // Runs the message loop; 0 when a failure escaped it.
    virtual uint32_t Run();
    // Handles one record: thread messages go to the map first, then to the
    // filters, then are dispatched. A parked body that travelled with a thread
    // message and that no handler took is deleted afterwards.
    virtual void ProcessMessage(platform::MSG& msg);
    // TIMER_PUMP_PRIVATE_QUEUE drains the internal queue; others are not handled here.
    virtual platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                                      bool& handled);
    virtual bool CreateHiddenWindow();
    virtual bool ProcessHiddenWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                            platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId);
    // The exception hook; empty here.
    void OnException(uint32_t code, const std::u16string& text) override;
    std::u16string GetLastExceptionText() const override { return m_lastExceptionText; }

    // Starts the body on a new thread; returns once the thread is registered (so
    // posts made right after succeed). Priorities are left to the system here;
    // START_SUSPENDED keeps the body waiting before InitInstance until Resume.
    bool StartThread(int priority = 0, uint32_t flags = 0);
    // Lets a thread started with START_SUSPENDED go on.
    bool Resume();
    // Posts WM_QUIT and waits until the body ended (on a handle of its own).
    void StopThread();
    // A timer of the hidden window (made first); the owner thread only.
    platform::UINT_PTR SetTimer(platform::UINT_PTR timerId, platform::UINT periodMs);

    // The thread object whose body runs on the calling thread, or null.
    static CZnBaseThread* GetCurrent();

    // Runs `fn` under the exception guard (a thrown CZnSimpleException is
    // deleted; every failure is reported to the calling thread's OnException).
    // True when `fn` ran to its end.
    template <class Fn>
    static bool SafeCall(Fn&& fn);

    static bool PostToThread(CZnBaseThread* thread, platform::UINT message, platform::WPARAM wParam,
                             platform::LPARAM lParam);
    static bool PostToThreadId(uint32_t threadId, platform::UINT message, platform::WPARAM wParam,
                               platform::LPARAM lParam);
    static bool PostToWindow(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam);

    platform::HANDLE GetThreadHandle() const { return m_threadHandle.load(std::memory_order_acquire); }
    uint32_t GetThreadId() const { return m_threadId.load(std::memory_order_acquire); }
    bool IsRunning() const { return GetThreadId() != 0; }
    ZnThreadMessageQueue& GetQueue() { return m_queue; }
    ZnMessageLoop& GetMessageLoop() { return m_loop; }
    platform::HWND GetHiddenWindow() const { return m_window.GetHwnd(); }

    int32_t TimerDepth() const { return m_timerDepth; }
    void AdjustTimerDepth(int32_t delta) { m_timerDepth += delta; }
    int32_t& ExceptionHookDepth() { return m_exceptionHookDepth; }
    std::u16string& LastExceptionText() { return m_lastExceptionText; }
    ZnProfiler& GetProfiler() { return m_profiler; }
    ZnCallStack& GetCallStack() { return m_callStack; }

protected:
    void SetQueuePump(bool on) { m_queuePump = on ? 1 : 0; }

private:
    uint32_t RunMessageLoop();
    // Hands records the body never reached back: their parked bodies are deleted.
    void DropLeftoverRecords();

    std::atomic<platform::HANDLE> m_threadHandle{0};
    std::atomic<uint32_t> m_threadId{0};
    int32_t m_queuePump = 0;
    ZnThreadMessageQueue m_queue;
    ZnMessageLoop m_loop;
    CZnBaseThreadWindow m_window;
    int32_t m_timerDepth = 0;
    int32_t m_exceptionHookDepth = 0;
    std::u16string m_lastExceptionText;
    ZnCallStack m_callStack;
    ZnProfiler m_profiler;

    // Start hand-shake: the starter waits for `ready`; a suspended start waits
    // for `resume` in the body.
    platform::HANDLE m_readyEvent = 0;
    std::atomic<platform::HANDLE> m_resumeEvent{0};
};

template <class Fn>
bool CZnBaseThread::SafeCall(Fn&& fn) {
    auto body = [](void* context) { (*static_cast<std::remove_reference_t<Fn>*>(context))(); };
    return zn_detail::GuardedRun(body, &fn, ReportExceptionToCurrentThread);
}
