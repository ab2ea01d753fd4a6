#pragma once
// Installs a thread object's diagnostic members as the calling thread's for the
// life of its body: the exception hook that guards report to, the call stack that
// traced methods push on, the profiler that profiled methods count in, and an
// alternate stack for the fatal-signal handler. They are removed again when the
// scope ends, before the thread object goes away.
#include "core/ZnExceptionGuard.h"
#include "core/ZnFatalSignalHandler.h"
#include "core/ZnProfiler.h"
#include "core/ZnTrace.h"

class ZnThreadDiagnosticsScope {
public:
    ZnThreadDiagnosticsScope(IZnThreadExceptionHook* hook, ZnCallStack* callStack, ZnProfiler* profiler) {
        SetCurrentThreadExceptionHook(hook);
        SetCurrentCallStack(callStack);
        SetCurrentProfiler(profiler);
        InstallFatalSignalStackForCurrentThread();
    }
    ~ZnThreadDiagnosticsScope() {
        SetCurrentProfiler(nullptr);
        SetCurrentCallStack(nullptr);
        SetCurrentThreadExceptionHook(nullptr);
    }
    ZnThreadDiagnosticsScope(const ZnThreadDiagnosticsScope&) = delete;
    ZnThreadDiagnosticsScope& operator=(const ZnThreadDiagnosticsScope&) = delete;
};
