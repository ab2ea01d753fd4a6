#pragma once
// The per-thread profiler: profiled methods count their calls and the thread's CPU
// time spent in them; when the thread ends its profiler forms one report line per
// method, costliest first. A disabled profiler costs nothing per call.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ZnTrace.h"

// CPU times of the calling thread, 100-ns units.
struct ZnCpuTimes {
    int64_t user = 0;
    int64_t kernel = 0;
};
ZnCpuTimes GetCurrentThreadCpuTimes();
// Replaces the thread CPU clock (tests); null restores getrusage(RUSAGE_THREAD).
using ZnCpuTimesSource = ZnCpuTimes (*)();
void SetCpuTimesSource(ZnCpuTimesSource source);

// The next probe id of the process; the first is 1.
int32_t NextProfileProbeId();

class ZnProfiler;
struct ZnProfilerScope;

// One per profiled method, filled on its first call.
struct ZnProfilerProbe {
    ZnProfilerProbe(const char* file, int32_t line, const std::string& method, int32_t probeId,
                    const std::string& detail = std::string());

    void BeginScope(ZnProfilerScope& scope, ZnProfiler* profiler) const;

    int32_t id;
    const char* file;   // interned
    int32_t line;
    const char* method; // interned
    const char* detail; // interned, always empty
};

struct ZnProfilerScope {
    ZnProfiler* profiler = nullptr;
    int32_t probeId = 0;
    void End();
};

// What one thread measured for one probe.
struct ZnProbeStats {
    int32_t probeId = -1; // -1 while unused
    const char* file = nullptr;
    int32_t line = 0;
    const char* method = nullptr;
    int64_t firstUseTime = 0; // wall-clock seconds
    uint32_t firstUseTick = 0;
    ZnCpuTimes firstUseCpu;
    ZnCpuTimes begin;
    ZnCpuTimes end;
    int64_t count = 0;
    int64_t totalUser = 0;
    int64_t totalKernel = 0;
    ZnCpuTimes last;

    int64_t TotalMilliseconds() const { return (totalUser + totalKernel) / 10000; }
};

class ZnProfiler {
public:
    void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
    bool IsEnabled() const { return m_enabled != 0; }

    // One line per used probe, costliest first, then the total line when anything ran.
    void FormatReport(std::vector<std::string>& lines) const;
    const ZnProbeStats* GetStats(int32_t probeId) const;

private:
    friend struct ZnProfilerProbe;
    friend struct ZnProfilerScope;

    int32_t m_enabled = 0;
    std::vector<ZnProbeStats> m_stats; // indexed by probe id; entry 0 unused
};

// The calling thread's profiler: the one its thread object installed, else a
// process-wide profiler that is never enabled.
ZnProfiler* GetCurrentProfiler();
void SetCurrentProfiler(ZnProfiler* profiler);

// Times a scope with a probe.
class ZnProfileScope {
public:
    ZnProfileScope(const ZnProfilerProbe& probe) { probe.BeginScope(m_scope, GetCurrentProfiler()); }
    ~ZnProfileScope() { m_scope.End(); }
    ZnProfileScope(const ZnProfileScope&) = delete;
    ZnProfileScope& operator=(const ZnProfileScope&) = delete;

private:
    ZnProfilerScope m_scope;
};

// Opens a traced and profiled method.
#define ZN_PROFILE()                                                                            \
    ZN_TRACE();                                                                                 \
    static const ZnProfilerProbe ZN_TRACE_CONCAT(zn_probe_, __LINE__)(                         \
        __FILE__, __LINE__, QualifiedMethodName(__PRETTY_FUNCTION__), NextProfileProbeId());    \
    ZnProfileScope ZN_TRACE_CONCAT(zn_profileScope_, __LINE__)(ZN_TRACE_CONCAT(zn_probe_, __LINE__))
