/*
 * Runs a callable inside one set of catch clauses and turns what escapes into a report and a false
 * result. SafeCall and the header's SafeInvoke and SafeDelete all go through GuardedRun. The
 * default report goes to a hook stored per thread, and a thread without a hook drops it silently.
 */
#include "core/ZnExceptionGuard.h"

#include <cxxabi.h>

#include <exception>
#include <memory>

#include "core/ZnSimpleException.h"

namespace {

thread_local IZnThreadExceptionHook* t_hook = nullptr;

// A failing report must not undo the guard.
void Report(ZnReportCallback report, uint32_t code, const std::string& text) {
    if (!report)
        return;
    try {
        report(code, text);
    } catch (CZnSimpleException* inner) {
        // The exception thrown by the report itself is owned here as well and would leak
        // otherwise.
        delete inner;
    } catch (abi::__forced_unwind&) {
        // pthread_cancel and pthread_exit unwind with this; swallowing it in catch (...) makes
        // glibc abort the process.
        throw;
    } catch (...) {
    }
}

} // namespace

void SetCurrentThreadExceptionHook(IZnThreadExceptionHook* hook) { t_hook = hook; }

IZnThreadExceptionHook* GetCurrentThreadExceptionHook() { return t_hook; }

void ReportExceptionToCurrentThread(uint32_t code, const std::string& text) {
    if (t_hook)
        t_hook->OnException(code, text);
}

std::string GetCurrentThreadExceptionText() { return t_hook ? t_hook->GetLastExceptionText() : std::string(); }

namespace zn_detail {

bool GuardedRun(void (*body)(void*), void* context, ZnReportCallback report) {
    try {
        body(context);
        return true;
    } catch (CZnSimpleException* exception) {
        // Thrown by pointer: the catcher owns it.
        const ZnExceptionPtr owned(exception);
        // A thrown null pointer also lands here, hence the fallback text.
        Report(report, 0, owned ? owned->GetText() : std::string(kUnknownExceptionText));
    } catch (const std::exception& exception) {
        Report(report, 0, exception.what());
    } catch (abi::__forced_unwind&) {
        throw; // thread cancellation must finish unwinding
    } catch (...) {
        Report(report, 0, kUnknownExceptionText);
    }
    return false;
}

} // namespace zn_detail

intptr_t SafeCall(ZnGuardedFunction function, void* argument, ZnReportCallback report) {
    if (!function)
        return 0;
    return SafeInvoke([&] { return function(argument); }, report);
}
