/*
 * Measures the CPU time a thread spends in profiled methods and formats the totals. A probe
 * describes one method for the whole process, while each ZnProfiler keeps its own stats, indexed
 * by probe id. BeginScope creates the entry on first use and notes the starting CPU times; End
 * looks the entry up again and adds the difference. The stats have no lock, so a profiler belongs
 * to one thread, found through t_profiler.
 */
#include "core/ZnProfiler.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>

#include "platform/Clock.h"
#include "platform/Format.h"

namespace {

ZnCpuTimes ThreadCpuTimesFromSystem() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return {};
    // Seconds and microseconds become 100-ns units: 2 s and 500 us give 20,000,000 + 5,000 =
    // 20,005,000.
    auto hundredNs = [](const timeval& tv) {
        return static_cast<int64_t>(tv.tv_sec) * 10'000'000 + static_cast<int64_t>(tv.tv_usec) * 10;
    };
    return {hundredNs(usage.ru_utime), hundredNs(usage.ru_stime)};
}

std::atomic<ZnCpuTimesSource> g_cpuSource{nullptr};
std::atomic<int32_t> g_nextProbeId{0};
thread_local ZnProfiler* t_profiler = nullptr;

} // namespace

ZnCpuTimes GetCurrentThreadCpuTimes() {
    // Loaded once, so the pointer tested is the one called even if another thread replaces the
    // source in between.
    const ZnCpuTimesSource source = g_cpuSource.load();
    return source ? source() : ThreadCpuTimesFromSystem();
}

void SetCpuTimesSource(ZnCpuTimesSource source) { g_cpuSource.store(source); }

// Incrementing first makes 1 the lowest id, which leaves 0 to mean no probe in a default scope.
int32_t NextProfileProbeId() { return ++g_nextProbeId; }

// The texts are interned because the stats copy the bare pointers, and methodText may be a
// temporary.
ZnProfilerProbe::ZnProfilerProbe(const char* sourceFile, int32_t sourceLine, const std::string& methodText,
                                 int32_t probeId, const std::string& detailText)
    : id(probeId),
      file(InternTraceText(TraceFileBaseName(sourceFile))),
      line(sourceLine),
      method(InternTraceText(methodText)),
      detail(InternTraceText(detailText)) {}

void ZnProfilerProbe::BeginScope(ZnProfilerScope& scope, ZnProfiler* profiler) const {
    // Set before the early return, because End runs in any case and repeats these checks.
    scope.profiler = profiler;
    scope.probeId = id;
    if (!profiler || !profiler->IsEnabled() || id <= 0)
        return;
    // Ids are process-wide, so a thread may meet id 5 first: the vector grows to 6 entries and 0
    // to 4 stay unused at -1.
    if (static_cast<size_t>(id) >= profiler->m_stats.size())
        profiler->m_stats.resize(static_cast<size_t>(id) + 1);
    ZnProbeStats& stats = profiler->m_stats[id];
    if (stats.probeId < 0) {
        stats.probeId = id;
        stats.file = file;
        stats.line = line;
        stats.method = method;
        stats.firstUseTime = platform::Time64();
        stats.firstUseTick = platform::GetTickCount();
        stats.firstUseCpu = GetCurrentThreadCpuTimes();
    }
    // Read last, so that setting up the entry is not charged to the method.
    stats.begin = GetCurrentThreadCpuTimes();
}

void ZnProfilerScope::End() {
    if (!profiler || !profiler->IsEnabled() || probeId <= 0 ||
        static_cast<size_t>(probeId) >= profiler->m_stats.size())
        return;
    // Looked up by id again because a nested scope may have grown m_stats and moved its entries
    // since BeginScope.
    ZnProbeStats& stats = profiler->m_stats[probeId];
    // The entry can still be unused when the profiler was enabled only after BeginScope had
    // returned early.
    if (stats.probeId < 0)
        return;
    ++stats.count;
    stats.end = GetCurrentThreadCpuTimes();
    stats.last = {stats.end.user - stats.begin.user, stats.end.kernel - stats.begin.kernel};
    stats.totalUser += stats.last.user;
    stats.totalKernel += stats.last.kernel;
}

const ZnProbeStats* ZnProfiler::GetStats(int32_t probeId) const {
    if (probeId <= 0 || static_cast<size_t>(probeId) >= m_stats.size() || m_stats[probeId].probeId < 0)
        return nullptr;
    // The pointer holds only until a later BeginScope grows m_stats.
    return &m_stats[probeId];
}

void ZnProfiler::FormatReport(std::vector<std::string>& lines) const {
    std::vector<const ZnProbeStats*> used;
    for (const ZnProbeStats& stats : m_stats)
        if (stats.probeId >= 0)
            used.push_back(&stats);
    // A stable sort leaves methods with equal milliseconds in probe id order.
    std::stable_sort(used.begin(), used.end(), [](const ZnProbeStats* a, const ZnProbeStats* b) {
        return a->TotalMilliseconds() > b->TotalMilliseconds();
    });
    const int64_t now = platform::Time64();
    int64_t totalCount = 0;
    for (const ZnProbeStats* stats : used) {
        // Whole seconds since first use; a method first used within the current second would give
        // 0 and divide by zero below.
        int64_t elapsed = now - stats->firstUseTime;
        if (elapsed == 0)
            elapsed = 1;
        // The count is 0 while a method's first call is still open, as End has not run yet.
        const int64_t calls = stats->count == 0 ? 1 : stats->count;
        const int64_t totalMs = stats->TotalMilliseconds();
        // 500 ms over 200 calls averages 2.5 ms; over 10 s elapsed it is 500 * 0.1 / 10 = 5% CPU
        // usage.
        lines.push_back(platform::Format(
            "%s(%d): %s occurs %I64d times, costs %d ms ,average cost %.6lf ms, elapses %I64d s, "
            "average cpu usage %.4lf%%",
            stats->file, stats->line, stats->method, stats->count, static_cast<int32_t>(totalMs),
            static_cast<double>(totalMs) / static_cast<double>(calls), elapsed,
            static_cast<double>(totalMs) * 0.1 / static_cast<double>(elapsed)));
        totalCount += stats->count;
    }
    if (totalCount > 0) {
        lines.push_back(platform::Format("total occurs %I64d times", totalCount));
    }
}

ZnProfiler* GetCurrentProfiler() {
    static ZnProfiler s_neverEnabled;
    return t_profiler ? t_profiler : &s_neverEnabled;
}

// Only the pointer is kept, so the thread must install null or another profiler before this one is
// destroyed.
void SetCurrentProfiler(ZnProfiler* profiler) { t_profiler = profiler; }
