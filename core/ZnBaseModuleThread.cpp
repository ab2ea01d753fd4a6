/*
 * Runs a module on its own thread through a fixed life cycle: Start, PrepareQuit, then Quit, each
 * allowed only from the proper state. Each call sends a request to the module's thread and waits
 * for an answer, which the handler gives by setting an event. The module thread starts its
 * children while initialising and quits them, last one first, while exiting. A parent reaches each
 * child through a cell, a pointer that is filled once the child runs and emptied after it has
 * quit. Timer ticks are delivered only in the running state.
 */
#include "core/ZnBaseModuleThread.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithStringList.h"
#include "core/ZnReplyRouting.h"
#include "core/ZnTimerThread.h"
#include "core/ZnTrace.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Utf.h"
#include "platform/Wait.h"

#include <algorithm>
#include <memory>

using namespace platform;

ZN_IMPLEMENT_RUNTIME_CLASS(CZnBaseModuleThread, CZnCustomThread)

namespace {
// The event handle travels inside wParam; zero means that nobody is waiting.
void SetEventIn(WPARAM wParam) {
    if (wParam)
        SetEvent(HANDLE(wParam));
}
} // namespace

CZnBaseModuleThread::~CZnBaseModuleThread() {
    // Timer threads were given a pointer to this module, so they must be stopped before the object
    // goes away.
    DestroyTimerThreads();
    if (IsRunning())
        StopThread();
}

bool CZnBaseModuleThread::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                               LRESULT& result, uint32_t mapId) {
    // Only messages without a window, in the default map, are requests to the module itself.
    if (hwnd == 0 && mapId == 0) {
        using Handler = LRESULT (CZnBaseModuleThread::*)(UINT, WPARAM, LPARAM, bool&);
        Handler handler = nullptr;
        switch (int32_t(message)) {
        case MSG_PREPARE_QUIT_REQUEST: handler = &CZnBaseModuleThread::OnPrepareQuitRequest; break;
        case MSG_QUIT_REQUEST: handler = &CZnBaseModuleThread::OnQuitRequest; break;
        case MSG_START_REQUEST: handler = &CZnBaseModuleThread::OnStartRequest; break;
        case MSG_FORMAT_SUMMARY_REQUEST: handler = &CZnBaseModuleThread::OnFormatSummaryRequest; break;
        case MSG_DUMP_DEBUG_INFO_REQUEST: handler = &CZnBaseModuleThread::OnDumpDebugInfoRequest; break;
        case MSG_FIRST_RUN_NOTIFY: handler = &CZnBaseModuleThread::OnFirstRunNotify; break;
        default: break;
        }
        if (handler) {
            bool handled = true;
            result = (this->*handler)(message, wParam, lParam, handled);
            // A handler that clears handled lets the message go on to the base class.
            if (handled)
                return true;
        }
    }
    return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

bool CZnBaseModuleThread::IsStartingOrRunning() const {
    const int32_t state = GetState();
    return state == kStarting || state == kRunning;
}

bool CZnBaseModuleThread::Start() {
    const int32_t state = GetState();
    // An ended module may be started again; one in any state between is refused.
    if (state != kInitial && state != kEnded)
        return false;
    SetState(kStarting);
    if (!StartThread())
        return false;
    // A module whose initialisation failed ends its thread without answering;
    // the wait ends with the thread.
    if (!SendAndWait(this, MSG_START_REQUEST, 0)) {
        StopThread();
        return false;
    }
    SetState(kRunning);
    // Posted after the state change. OnFirstRunNotify passes it on unchanged, so a child can
    // receive it from its own Start and again from its parent, told apart by the thread id in
    // wParam.
    PostToThread(this, MSG_FIRST_RUN_NOTIFY, WPARAM(GetThreadId()), 0);
    return true;
}

bool CZnBaseModuleThread::PrepareQuit() {
    if (GetState() != kRunning)
        return false;
    // Set before the request goes out, so TimerFunc drops further ticks while the module prepares.
    SetState(kPreparingToQuit);
    if (!SendAndWait(this, MSG_PREPARE_QUIT_REQUEST, 0))
        return false;
    SetState(kPreparedToQuit);
    return true;
}

bool CZnBaseModuleThread::Quit() {
    if (GetState() != kPreparedToQuit) {
        ZN_DEBUG_FLAG("quit of a module that was not prepared");
        return false;
    }
    // A handle of its own stays valid for the wait below, whatever becomes of the thread object's
    // handle. It has to be closed on both ways out.
    const HANDLE thread = DuplicateHandle(GetThreadHandle());
    SetState(kQuitting);
    if (!SendAndWait(this, MSG_QUIT_REQUEST, 0)) {
        if (thread)
            CloseHandle(thread);
        return false;
    }
    if (thread) {
        // The answer to the quit request arrives before the thread has ended. Only this wait
        // ensures that ExitInstance is through, which matters because a parent deletes the module
        // once Quit returns true.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    SetState(kEnded);
    return true;
}

bool CZnBaseModuleThread::InitInstance() {
    ZN_TRACE();
    // The order matters: the configuration is loaded before children start, and the first failing
    // step keeps the later ones from running.
    return CZnCustomThread::InitInstance() && InternalLoadConfig() && InternalStart();
}

uint32_t CZnBaseModuleThread::ExitInstance() {
    // Saving comes first, while the children still exist. If it returns false, InternalStop is not
    // called.
    if (InternalSaveConfig())
        InternalStop();
    return CZnCustomThread::ExitInstance();
}

bool CZnBaseModuleThread::InternalStart() { return StartChildModules(); }
bool CZnBaseModuleThread::InternalStop() { return QuitChildModules(); }
bool CZnBaseModuleThread::StartChildModules() { return true; }
bool CZnBaseModuleThread::InternalLoadConfig() { return true; }
bool CZnBaseModuleThread::InternalSaveConfig() { return true; }
bool CZnBaseModuleThread::UsesTimerThread() { return true; }

bool CZnBaseModuleThread::PrepareQuitChildModules() {
    // Children are prepared in reverse order of their entry in the list, so later ones, which may
    // use earlier ones, go first. A child that is not running returns false and does not hold up
    // the rest.
    for (auto it = m_childCells.rbegin(); it != m_childCells.rend(); ++it)
        if (**it)
            (**it)->PrepareQuit();
    return true;
}

bool CZnBaseModuleThread::QuitChildModules() {
    for (auto it = m_childCells.rbegin(); it != m_childCells.rend(); ++it) {
        ZnModuleCell* cell = *it;
        // Quit succeeds only for a prepared child. One that refuses is not deleted and keeps its
        // cell and its place in the list.
        if (*cell && (*cell)->Quit()) {
            delete *cell;
            *cell = nullptr;
        }
    }
    // Emptied cells leave the list, so a module started again does not find its
    // old children twice.
    std::erase_if(m_childCells, [](ZnModuleCell* cell) { return *cell == nullptr; });
    return true;
}

bool CZnBaseModuleThread::PostMessageToChildModules(UINT message, WPARAM wParam, LPARAM lParam) {
    for (ZnModuleCell* cell : m_childCells)
        PostMessageToModule(cell, message, wParam, lParam);
    return true;
}

bool CZnBaseModuleThread::PostMessageToModule(ZnModuleCell* cell, UINT message, WPARAM wParam, LPARAM lParam) {
    // An empty cell counts as success, so callers need not check whether the child was started.
    if (!cell || !*cell)
        return true;
    return PostToThread(*cell, message, wParam, lParam);
}

bool CZnBaseModuleThread::PostMessageToTimerThreads(UINT message, WPARAM wParam, LPARAM lParam) {
    for (CZnTimerThread* thread : m_timerThreads)
        PostToThread(thread, message, wParam, lParam);
    return true;
}

bool CZnBaseModuleThread::CreateAndStartChildModule(const ZnRuntimeClass* moduleClass, ZnModuleCell* cell) {
    // No class means that there is nothing to start, which is success. An occupied cell is refused
    // below, since overwriting it would lose the module it holds.
    if (!moduleClass)
        return true;
    if (!cell || *cell)
        return false;
    CZnBaseModuleThread* module = CreateObjectAs<CZnBaseModuleThread>(moduleClass);
    if (!module)
        return false;
    if (!module->Start()) {
        delete module;
        return false;
    }
    *cell = module;
    // The list stores the address of the cell, not the module, so the cell must stay where it is
    // while listed. The search keeps a cell that is filled again from being entered twice.
    if (std::find(m_childCells.begin(), m_childCells.end(), cell) == m_childCells.end())
        m_childCells.push_back(cell);
    return true;
}

LRESULT CZnBaseModuleThread::OnStartRequest(UINT, WPARAM wParam, LPARAM, bool&) {
    SetEventIn(wParam);
    return 0;
}

LRESULT CZnBaseModuleThread::OnFirstRunNotify(UINT message, WPARAM wParam, LPARAM lParam, bool&) {
    PostMessageToChildModules(message, wParam, lParam);
    return 0;
}

LRESULT CZnBaseModuleThread::OnPrepareQuitRequest(UINT, WPARAM wParam, LPARAM, bool&) {
    // Children are prepared before the event is set, so when PrepareQuit returns to the caller the
    // request has already been passed down the tree.
    PrepareQuitChildModules();
    SetEventIn(wParam);
    return 0;
}

LRESULT CZnBaseModuleThread::OnQuitRequest(UINT, WPARAM wParam, LPARAM, bool&) {
    // Answering first releases the caller from its request. WM_QUIT then ends the message loop,
    // and the caller waits for the thread itself.
    SetEventIn(wParam);
    PostToThread(this, WM_QUIT, 0, 0);
    return 0;
}

LRESULT CZnBaseModuleThread::OnFormatSummaryRequest(UINT, WPARAM wParam, LPARAM lParam, bool&) {
    // The event is set however the summary went, so the sender never hangs.
    struct Answer {
        WPARAM event;
        ~Answer() { SetEventIn(event); }
    } answer{wParam};
    // The list belongs to the sender and is filled directly from this thread, which works because
    // the sender waits for the event and does not touch it meanwhile.
    if (lParam)
        InternalGetSummary(*reinterpret_cast<ZnStringList*>(lParam));
    return 0;
}

LRESULT CZnBaseModuleThread::OnDumpDebugInfoRequest(UINT, WPARAM wParam, LPARAM, bool&) {
    // wParam is a number in the message table, not a pointer. Take hands the object over, so a
    // body of another type is freed on return.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    auto* request = dynamic_cast<CZnParamMessageWithStringList*>(body.get());
    if (!request)
        return 0;
    const uint32_t flags = request->GetParamUInt(PARAM_FLAGS, true);
    InternalDumpInfo(request->GetLines(), flags);
    request->GetLines().AddTail(u"end of thread");
    request->SetParamUInt(PARAM_RESULT_CODE, 0);
    // Release gives the request up to the reply, which carries the collected lines back in the
    // same object.
    PostResponse(body.release(), MSG_DUMP_DEBUG_INFO_RESPONSE);
    return 0;
}

void CZnBaseModuleThread::InternalDumpInfo(ZnStringList& lines, uint32_t) {
    lines.AddTail(u"Thread:\t" + GetRuntimeClass()->GetClassName());
}

void CZnBaseModuleThread::InternalGetSummary(ZnStringList&) {}

void CZnBaseModuleThread::AppendSummaryText(ZnStringList& lines, std::u16string_view label, std::u16string_view text) {
    if (text.empty())
        return;
    std::u16string line(label);
    line += u": ";
    line += text;
    lines.AddTail(std::move(line));
}

void CZnBaseModuleThread::AppendSummaryValue(ZnStringList& lines, std::u16string_view label, int64_t value,
                                             uint32_t flags) {
    // Zero values are left out unless kSummaryShowZero is set; the same flags also steer the
    // number format.
    if (value == 0 && !(flags & kSummaryShowZero))
        return;
    std::u16string line(label);
    line += u": ";
    line += FormatByteSize(value, flags);
    lines.AddTail(std::move(line));
}

bool CZnBaseModuleThread::SendFormatSummaryRequest(CZnBaseModuleThread* module, ZnStringList& lines) {
    return SendAndWait(module, MSG_FORMAT_SUMMARY_REQUEST, LPARAM(&lines));
}

bool CZnBaseModuleThread::SetTimers(const std::vector<ZnTimerSpec>& specs) {
    // Starting is allowed too, so a module can set its timers from InternalStart.
    if (!IsStartingOrRunning())
        return false;
    if (UsesTimerThread()) {
        // One thread serves all timers of a call, and each further call adds another thread. They
        // are kept in m_timerThreads until DestroyTimerThreads stops and deletes them.
        auto* thread = new CZnTimerThread;
        thread->Setup(this, specs, &CZnBaseModuleThread::TimerFunc);
        thread->StartThread();
        m_timerThreads.push_back(thread);
    } else {
        // The base class must be named here: the SetTimer of this class would call SetTimers again
        // without end.
        for (const ZnTimerSpec& spec : specs)
            CZnBaseThread::SetTimer(UINT_PTR(spec.timerId), UINT(spec.periodMs));
    }
    return true;
}

bool CZnBaseModuleThread::SetTimer(int32_t timerId, int32_t periodMs) {
    return SetTimers({ZnTimerSpec{timerId, periodMs}});
}

bool CZnBaseModuleThread::DestroyTimerThreads() {
    for (CZnTimerThread*& thread : m_timerThreads) {
        // The thread has to be stopped before its object is deleted, as it would otherwise run on
        // freed memory.
        thread->StopThread();
        delete thread;
        thread = nullptr;
    }
    m_timerThreads.clear();
    if (m_timerThreads.capacity() > 4)
        m_timerThreads.shrink_to_fit();
    return true;
}

LRESULT CZnBaseModuleThread::TimerFunc(CZnBaseModuleThread* module, CZnTimerThread* timerThread, int32_t timerId) {
    // Ticks that arrive during start or after PrepareQuit are dropped, not kept for later.
    if (!module || module->GetState() != kRunning)
        return 0;
    return module->DoTimer(timerThread, timerId);
}

LRESULT CZnBaseModuleThread::DoTimer(CZnTimerThread*, int32_t timerId) {
    bool handled = false;
    // The tick is given the form of a WM_TIMER message, so OnTimer can treat both kinds of timer
    // alike. What it puts in handled is not used.
    return OnTimer(WM_TIMER, UINT_PTR(timerId), 0, handled);
}
