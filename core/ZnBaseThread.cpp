#include "core/ZnBaseThread.h"

#include "core/ZnMessageNames.h"

#include "core/ZnMessageObjectTable.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnThreadLocalSlots.h"
#include "core/ZnThreadDiagnostics.h"
#include "core/ZnThreadRegistry.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "platform/Wait.h"
#include "platform/Window.h"

#include <memory>
#include <vector>

using namespace platform;

namespace {

bool IsIdleBreaking(UINT message) {
    return message != WM_MOUSEMOVE && message != WM_NCMOUSEMOVE && message != WM_PAINT && message != WM_SYSTIMER;
}

// Closes a handle when its scope ends.
struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle)
            CloseHandle(handle);
    }
};

} // namespace

ZN_IMPLEMENT_ROOT_RUNTIME_CLASS(CZnBaseThread)

CZnBaseThread::CZnBaseThread() : m_window(this) {}

CZnBaseThread::~CZnBaseThread() {
    if (IsRunning())
        StopThread();
    if (const HANDLE resume = m_resumeEvent.exchange(0))
        CloseHandle(resume);
}

bool CZnBaseThread::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, uint32_t) { return false; }

void CZnBaseThread::OnException(uint32_t, const std::u16string&) {}

CZnBaseThread* CZnBaseThread::GetCurrent() {
    void** cell = GetCurrentThreadCell(false);
    return cell ? static_cast<CZnBaseThread*>(*cell) : nullptr;
}

bool CZnBaseThread::StartThread(int /*priority*/, uint32_t flags) {
    if (IsRunning())
        return false;
    m_readyEvent = CreateEventW(true, false);
    if (!m_readyEvent)
        ZN_DEBUG_FLAG("thread start without a ready event");
    if (const HANDLE old = m_resumeEvent.exchange((flags & START_SUSPENDED) ? CreateEventW(true, false) : 0))
        CloseHandle(old);
    DWORD id = 0;
    const HANDLE handle = CreateThread([this] { return ThreadMain(); }, CREATE_SUSPENDED, &id);
    if (!handle) {
        CloseHandle(m_readyEvent);
        CloseHandle(m_resumeEvent.exchange(0));
        m_readyEvent = 0;
        return false;
    }
    m_threadHandle.store(handle, std::memory_order_release);
    m_threadId.store(id, std::memory_order_release);
    // Our own handle to wait on: the body closes the object's one as it ends.
    HandleCloser thread{DuplicateHandle(handle)};
    ResumeThread(handle);
    if (m_readyEvent) {
        const HANDLE both[] = {m_readyEvent, thread.handle};
        WaitForMultipleObjects(thread.handle ? 2 : 1, both, false, INFINITE);
        CloseHandle(m_readyEvent);
        m_readyEvent = 0;
    }
    return true;
}

bool CZnBaseThread::Resume() {
    const HANDLE resume = m_resumeEvent.load();
    return resume && SetEvent(resume);
}

void CZnBaseThread::StopThread() {
    if (!IsRunning())
        return;
    if (GetCurrent() == this) {
        PostToThread(this, WM_QUIT, 0, 0);
        return;
    }
    HandleCloser thread{DuplicateHandle(GetThreadHandle())};
    if (!thread.handle)
        return; // the body has already ended
    PostToThread(this, WM_QUIT, 0, 0);
    Resume(); // a suspended start goes on to see the quit
    WaitForSingleObject(thread.handle, INFINITE);
}

uint32_t CZnBaseThread::ThreadMain() {
    // Queue, current-thread variable and registry come before the starter goes
    // on, so that a post made right after StartThread finds the thread.
    MSG msg;
    PeekMessageW(&msg, 0, WM_USER, WM_USER, PM_NOREMOVE);
    void** cell = GetCurrentThreadCell(true);
    *cell = this;
    const uint32_t threadId = GetCurrentThreadId();
    m_queue.BindToCurrentThread();
    ZnThreadRegistry::Get().Add(threadId, this);
    if (m_readyEvent)
        SetEvent(m_readyEvent);
    if (const HANDLE resume = m_resumeEvent.load())
        WaitForSingleObject(resume, INFINITE);

    uint32_t exitCode = 0;
    {
        const ZnThreadDiagnosticsScope diagnostics(this, &m_callStack, &m_profiler);
        bool initialised = false;
        if (SafeCall([&] { initialised = InitInstance(); }) && initialised)
            exitCode = Run();
        else
            SafeCall([&] { exitCode = ExitInstance(); });
    }

    *cell = nullptr;
    ZnThreadRegistry::Get().Remove(threadId, this);
    DropLeftoverRecords();
    m_queue.Unbind();
    ZnThreadLocalSlots::Get().ReleaseThread();
    const HANDLE handle = m_threadHandle.exchange(0, std::memory_order_acq_rel);
    m_threadId.store(0, std::memory_order_release);
    CloseHandle(handle);
    return exitCode;
}

void CZnBaseThread::DropLeftoverRecords() {
    const uint32_t threadId = GetCurrentThreadId();
    MSG records[64];
    for (size_t n; (n = m_queue.Get(records, 64)) > 0;)
        for (size_t i = 0; i < n; ++i)
            GetMessageObjectTable().ReleaseUnclaimed(records[i].message, records[i].wParam, threadId);
}

bool CZnBaseThread::InitInstance() {
    if (m_queuePump)
        SetTimer(TIMER_PUMP_PRIVATE_QUEUE, 100);
    return true;
}

uint32_t CZnBaseThread::ExitInstance() {
    m_window.Destroy();
    return uint32_t(m_loop.CurrentMessage().wParam);
}

uint32_t CZnBaseThread::Run() {
    uint32_t result = 0;
    if (!SafeCall([&] { result = RunMessageLoop(); }))
        return 0;
    return result;
}

uint32_t CZnBaseThread::RunMessageLoop() {
    bool idle = true;
    int idleCount = 0;
    MSG& current = m_loop.CurrentMessage();
    MSG peeked;
    auto handled = [&](UINT message) {
        if (IsIdleBreaking(message)) {
            idle = true;
            idleCount = 0;
        }
    };
    auto exitLoop = [&] {
        uint32_t exitCode = 0;
        SafeCall([&] { exitCode = ExitInstance(); });
        return exitCode;
    };
    for (;;) {
        while (idle && m_queue.Count() == 0 && !PeekMessageW(&peeked, 0, 0, 0, PM_NOREMOVE)) {
            if (!m_loop.OnIdle(idleCount++))
                idle = false;
        }
        size_t count = 0;
        while (count < kInternalPerPass && m_queue.Get(&current, 1) == 1) {
            if (current.message == WM_QUIT)
                return exitLoop();
            ProcessMessage(current);
            ++count;
            handled(current.message);
        }
        while (count < kMessagesPerPass && PeekMessageW(&peeked, 0, 0, 0, PM_NOREMOVE)) {
            const int got = GetMessageW(&current, 0, 0, 0);
            if (got == -1)
                break;
            if (got == 0)
                return exitLoop();
            ProcessMessage(current);
            ++count;
            handled(current.message);
        }
        if (count > 0)
            continue;
        // Any record, post, sent message or due timer ends the wait; the check
        // and the wait share one lock, so nothing that arrives is missed. The
        // wait has no bound of its own: a pass that finds nothing to do does
        // nothing, and a bound would only wake every idle thread of the node
        // for no work (a node runs a score of message loops).
        // The queue pump serves loops other than this one (a modal loop run by a
        // handler): while this loop waits, each internal record wakes it anyway, so
        // the pump's timer is held and does not wake the thread for nothing.
        const bool pumpHeld = m_queuePump && platform::HoldTimer(GetHiddenWindow(), TIMER_PUMP_PRIVATE_QUEUE);
        MsgWaitForMultipleObjects(0, nullptr, false, INFINITE, QS_ALLEVENTS);
        if (pumpHeld)
            platform::ReleaseTimer(GetHiddenWindow(), TIMER_PUMP_PRIVATE_QUEUE);
    }
}

void CZnBaseThread::ProcessMessage(MSG& msg) {
    const uint64_t bodyToken = GetMessageObjectTable().FindUnclaimed(msg.message, msg.wParam, GetThreadId());
    // The thread's call stack names the message while it is handled.
    ZnCallStackScope trace;
    if (const char* name = msg.hwnd == 0 ? GetMessageIdName(msg.message) : nullptr)
        ZnCallStack::Push(name, GetCurrentCallStack(), trace);
    SafeCall([&] {
        if (msg.hwnd == 0) {
            LRESULT result = 0;
            if (ProcessWindowMessage(0, msg.message, msg.wParam, msg.lParam, result, 0))
                return;
        }
        if (m_loop.PreTranslateMessage(&msg))
            return;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    });
    ZnCallStack::Pop(trace);
    // A body that travelled with this message and that nobody took is freed.
    GetMessageObjectTable().ReleaseUnclaimed(msg.wParam, bodyToken);
}

LRESULT CZnBaseThread::OnTimer(UINT, UINT_PTR timerId, LPARAM, bool& handled) {
    if (timerId != TIMER_PUMP_PRIVATE_QUEUE) {
        handled = false;
        return 0;
    }
    // Takes every queued record with one lock and handles them without it, so
    // internal messages flow while another loop (a modal one) runs here.
    const size_t queued = m_queue.Count();
    if (queued == 0)
        return 0;
    MSG stackBuffer[64];
    std::unique_ptr<MSG[]> heapBuffer;
    MSG* records = stackBuffer;
    if (queued > 64) {
        heapBuffer = std::make_unique<MSG[]>(queued);
        records = heapBuffer.get();
    }
    const size_t taken = m_queue.Get(records, queued);
    for (size_t i = 0; i < taken; ++i)
        ProcessMessage(records[i]);
    if (taken > 0)
        PostMessageW(GetHiddenWindow(), WM_TIMER, TIMER_PUMP_PRIVATE_QUEUE, 0);
    return 0;
}

bool CZnBaseThread::CreateHiddenWindow() {
    if (GetCurrent() != this)
        return false; // windows belong to the thread that makes them
    return m_window.Create();
}

bool CZnBaseThread::ProcessHiddenWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                               uint32_t mapId) {
    if (message == WM_TIMER && mapId == 0) {
        bool handled = true;
        result = OnTimer(message, wParam, lParam, handled);
        return handled;
    }
    return false;
}

UINT_PTR CZnBaseThread::SetTimer(UINT_PTR timerId, UINT periodMs) {
    if (!CreateHiddenWindow())
        return 0;
    return platform::SetTimer(GetHiddenWindow(), timerId, periodMs);
}

bool CZnBaseThread::PostToThread(CZnBaseThread* thread, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!thread)
        return false;
    if (message == WM_QUIT)
        return PostThreadMessageW(thread->GetThreadId(), WM_QUIT, wParam, lParam) != 0;
    return ZnThreadRegistry::Get().WithThread(thread, [&](bool registered) {
        if (!registered) {
            ZN_DEBUG_FLAG("post to a thread object that is not registered");
            return false;
        }
        return thread->m_queue.Put(0, message, wParam, lParam);
    });
}

bool CZnBaseThread::PostToThreadId(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return ZnThreadRegistry::Get().WithThreadId(threadId, [&](CZnBaseThread* thread) {
        if (!thread || message == WM_QUIT)
            return PostThreadMessageW(threadId, message, wParam, lParam) != 0;
        return thread->m_queue.Put(0, message, wParam, lParam);
    });
}

bool CZnBaseThread::PostToWindow(HWND hwnd, UINT message, WPARAM wParam) {
    DWORD processId = 0;
    const DWORD owner = GetWindowThreadProcessId(hwnd, &processId);
    if (owner == 0 || processId != GetCurrentProcessId())
        return PostMessageW(hwnd, message, wParam, 0) != 0;
    return ZnThreadRegistry::Get().WithThreadId(owner, [&](CZnBaseThread* thread) {
        if (!thread)
            return PostMessageW(hwnd, message, wParam, 0) != 0;
        return thread->m_queue.Put(hwnd, message, wParam, 0);
    });
}
