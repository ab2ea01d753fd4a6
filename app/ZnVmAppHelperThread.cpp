/*
 * Runs the global module's Start in the thread's own InitInstance and its PrepareQuit and Quit in
 * ExitInstance, while the caller's StartAndWait and StopAndWait only trigger these and wait. The
 * event m_started carries the start's outcome to the caller, the atomic m_stopped that of the end.
 * In between, the thread answers summary requests.
 */
#include "app/ZnVmAppHelperThread.h"

#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithStringList.h"
#include "core/ZnReplyRouting.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Wait.h"

#include <memory>

using namespace platform;

ZN_IMPLEMENT_DYNCREATE(CZnVmAppHelperThread, CZnCustomThread)

CZnVmAppHelperThread::CZnVmAppHelperThread() : m_started(CreateEventW(true, false)) {}

// The thread must end before the event is closed, because InitInstance sets it from that thread.
CZnVmAppHelperThread::~CZnVmAppHelperThread() {
    if (IsRunning())
        StopThread();
    if (m_started)
        CloseHandle(m_started);
}

// The event is set only after Start succeeded, so an unset event on an ended thread means a failed
// start.
bool CZnVmAppHelperThread::InitInstance() {
    if (!CZnCustomThread::InitInstance() || !GetGlobalModuleThread().Start())
        return false;
    SetEvent(m_started);
    return true;
}

// Quit runs only if PrepareQuit succeeded; if either fails, the thread's exit code is 0.
uint32_t CZnVmAppHelperThread::ExitInstance() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    m_stopped = global.PrepareQuit() && global.Quit();
    const uint32_t result = CZnCustomThread::ExitInstance();
    return m_stopped ? result : 0;
}

bool CZnVmAppHelperThread::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                LRESULT& result, uint32_t mapId) {
    if (hwnd != 0 || message != UINT(MSG_FORMAT_SUMMARY_REQUEST))
        return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    result = 0;
    SafeCall([&] { OnFormatSummaryRequest(wParam); });
    return true;
}

void CZnVmAppHelperThread::OnFormatSummaryRequest(WPARAM wParam) {
    // The unique_ptr owns the body from here: one of another type is freed without an answer.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    auto* request = dynamic_cast<CZnParamMessageWithStringList*>(body.get());
    if (!request)
        return;
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    const bool running = global.GetState() == CZnBaseModuleThread::kRunning;
    if (running)
        global.InternalGetSummary(request->GetLines());
    request->SetParamUInt(PARAM_RESULT_CODE, running ? 0 : 1);
    PostResponse(body.release(), MSG_FORMAT_SUMMARY_RESPONSE);
}

bool CZnVmAppHelperThread::StartAndWait() {
    if (!m_started || !StartThread())
        return false;
    // A handle of its own keeps the wait valid while the thread ends. Whichever of the two is
    // signalled first, the manual-reset event still tells afterwards whether the start succeeded.
    const HANDLE thread = DuplicateHandle(GetThreadHandle());
    if (!thread)
        return WaitForSingleObject(m_started, 0) == WAIT_OBJECT_0;
    const HANDLE both[] = {m_started, thread};
    WaitForMultipleObjects(2, both, false, INFINITE);
    CloseHandle(thread);
    return WaitForSingleObject(m_started, 0) == WAIT_OBJECT_0;
}

bool CZnVmAppHelperThread::StopAndWait(uint32_t limitMs) {
    return StopThreadWithin(*this, limitMs) && m_stopped.load();
}

bool StopThreadWithin(CZnBaseThread& thread, uint32_t limitMs) {
    if (!thread.IsRunning())
        return true;
    const HANDLE handle = DuplicateHandle(thread.GetThreadHandle());
    if (!handle)
        return true;  // the body has already ended
    // Posted after duplicating, since the thread may end at once.
    CZnBaseThread::PostToThread(&thread, WM_QUIT, 0, 0);
    const bool ended = WaitForSingleObject(handle, limitMs) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
}
