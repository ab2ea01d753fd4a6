#include "core/ZnCustomThread.h"

#include "core/ZnDumpWriter.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnThreadRegistry.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Wait.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace platform;

ZN_IMPLEMENT_RUNTIME_CLASS(CZnCustomThread, CZnBaseThread)

namespace {
std::atomic<bool> g_profilerReport{false};
}

void CZnCustomThread::SetProfilerReportEnabled(bool enabled) { g_profilerReport.store(enabled); }

bool CZnCustomThread::IsProfilerReportEnabled() { return g_profilerReport.load(); }

bool CZnCustomThread::InitInstance() {
    if (!CZnBaseThread::InitInstance())
        return false;
    // COM initialisation (IsComRequired) has nothing to do here.
    std::srand(uint32_t(std::time(nullptr)));
    GetProfiler().SetEnabled(true);
    return true;
}

uint32_t CZnCustomThread::ExitInstance() {
    if (IsProfilerReportEnabled()) {
        std::vector<std::string> lines;
        GetProfiler().FormatReport(lines);
        for (const std::string& line : lines)
            WriteDebugDump(line);
    }
    return CZnBaseThread::ExitInstance();
}

uint32_t CZnCustomThread::Run() { return CZnBaseThread::Run(); }

void CZnCustomThread::ProcessMessage(MSG& msg) { CZnBaseThread::ProcessMessage(msg); }

bool CZnCustomThread::ProcessHiddenWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                 LRESULT& result, uint32_t mapId) {
    bool handled = false;
    if (!SafeCall([&] {
            handled = CZnBaseThread::ProcessHiddenWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        })) {
        result = 0;
        return true;
    }
    return handled;
}

void CZnCustomThread::OnException(uint32_t, const std::u16string&) {}

void CZnCustomThread::HandleException(void*, uint32_t code, const std::u16string& text) { OnException(code, text); }

bool CZnCustomThread::IsComRequired() { return false; }

bool CZnCustomThread::PostParamMessage(CZnBaseThread* target, UINT message, CZnParamMessage* body) {
    if (!body)
        return false;
    if (!target) {
        DeleteParkedMessage(body);
        return false;
    }
    // Under the registry's read lock the target cannot end or start again, so the
    // body is parked for the very thread whose loop takes the record (or frees the
    // body with the records it never reached as it ends). A body that did not go
    // is deleted after the lock, since its destructor may post in turn.
    const bool posted = ZnThreadRegistry::Get().WithThread(target, [&](bool registered) {
        if (!registered) {
            ZN_DEBUG_FLAG("parameter message posted to a thread object that is not registered");
            return false;
        }
        CZnMessageObjectTable& table = GetMessageObjectTable();
        const int32_t handle = table.StoreFor(body, message, target->GetThreadId());
        if (handle == 0)
            return false;
        if (target->GetQueue().Put(0, message, WPARAM(handle), 0))
            return true;
        // Nobody will take it: take it back rather than leave it parked to the end.
        table.Take(handle);
        return false;
    });
    if (!posted)
        DeleteParkedMessage(body);
    return posted;
}

bool CZnCustomThread::SendAndWait(CZnBaseThread* target, UINT message, LPARAM lParam) {
    if (!target)
        return false;
    // Our own handle to the target thread, valid until we are done with it.
    const HANDLE thread = DuplicateHandle(target->GetThreadHandle());
    if (!thread)
        return false; // no body runs
    const HANDLE done = CreateEventW(false, false);
    bool answered = false;
    if (done && PostToThreadId(target->GetThreadId(), message, WPARAM(done), lParam)) {
        const HANDLE both[] = {done, thread};
        const DWORD result = WaitForMultipleObjects(2, both, false, INFINITE);
        // A receiver may set the event and end right after; the event counts.
        answered = result == WAIT_OBJECT_0 || WaitForSingleObject(done, 0) == WAIT_OBJECT_0;
    }
    CloseHandle(done);
    CloseHandle(thread);
    return answered;
}
