/*
 * Drives a ZnProfiler through scoped probes and checks the report text and the per-probe
 * statistics. The fixture replaces both time sources: g_fakeCpu supplies the costs and a manual
 * clock the elapsed time, so the expected strings can be exact. Call opens a scope, moves the CPU
 * reading and lets the scope close; FormatReport then turns the recorded calls into lines. The
 * last test does without the fixture and profiles a real function, so it can check only the shape
 * of the line and not its times.
 */
#include "core/ZnProfiler.h"

#include <gtest/gtest.h>

#include <regex.h>

#include <string>
#include <vector>

#include "platform/Clock.h"

namespace {

// A thread CPU clock the test moves by hand.
ZnCpuTimes g_fakeCpu;
ZnCpuTimes FakeCpu() { return g_fakeCpu; }

class Profiler : public ::testing::Test {
protected:
    void SetUp() override {
        g_fakeCpu = {};
        SetCpuTimesSource(&FakeCpu);
        profiler.SetEnabled(true);
        SetCurrentProfiler(&profiler);
    }
    void TearDown() override {
        SetCurrentProfiler(nullptr);
        SetCpuTimesSource(nullptr);
    }
    // One call of the probe that costs the given user and kernel milliseconds.
    void Call(const ZnProfilerProbe& probe, int64_t userMs, int64_t kernelMs) {
        ZnProfileScope scope(probe);
        // CPU times count in units of 100 ns, 10000 to the millisecond: 20 ms adds 200000. The
        // scope must already be open here, since it measures the change between its start and its
        // end.
        g_fakeCpu.user += userMs * 10000;
        g_fakeCpu.kernel += kernelMs * 10000;
    }

    platform::ManualClock clock{1000, 1'700'000'000'000};
    // Declared after clock, which it is built from: members are destroyed in reverse order, so
    // clock outlives it.
    platform::ScopedClock scopedClock{clock};
    ZnProfiler profiler;
};

} // namespace

TEST_F(Profiler, ReportListsProbesByCostThenTheTotal) {
    const ZnProfilerProbe run("/src/core/Foo.cpp", 10, "CZnFoo::Run", NextProfileProbeId());
    const ZnProfilerProbe go("Bar.cpp", 20, "CZnBar::Go", NextProfileProbeId());
    const ZnProfilerProbe idle("Baz.cpp", 30, "CZnBaz::Idle", NextProfileProbeId());
    Call(run, 20, 10);
    Call(run, 0, 0);
    Call(go, 45, 5);
    // Sets the base of the usage figures: 50 ms of 10000 ms is 0.5%, 30 ms is 0.3%.
    clock.Advance(10'000);

    std::vector<std::string> lines;
    profiler.FormatReport(lines);
    // The dearer probe comes first although the other ran earlier and more often. The directory is
    // cut from Foo.cpp, and the idle probe gets no line.
    const std::vector<std::string> expected{
        "Bar.cpp(20): CZnBar::Go occurs 1 times, costs 50 ms ,average cost 50.000000 ms, elapses 10 s, "
        "average cpu usage 0.5000%",
        "Foo.cpp(10): CZnFoo::Run occurs 2 times, costs 30 ms ,average cost 15.000000 ms, elapses 10 s, "
        "average cpu usage 0.3000%",
        "total occurs 3 times",
    };
    EXPECT_EQ(lines, expected);

    const ZnProbeStats* stats = profiler.GetStats(run.id);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->totalUser, 200000);
    EXPECT_EQ(stats->totalKernel, 100000);
    // The last sample belongs to the second, free call alone, while the totals add up both calls.
    EXPECT_EQ(stats->last.user, 0);
    EXPECT_EQ(profiler.GetStats(idle.id), nullptr);
}

// The clock does not move here. Taking 0 s as 1 s keeps the usage division defined: 7 ms of 1000
// ms is 0.7%.
TEST_F(Profiler, ElapsedTimeOfZeroCountsAsOneSecond) {
    const ZnProfilerProbe probe("Foo.cpp", 1, "Quick", NextProfileProbeId());
    Call(probe, 7, 0);
    std::vector<std::string> lines;
    profiler.FormatReport(lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Foo.cpp(1): Quick occurs 1 times, costs 7 ms ,average cost 7.000000 ms, elapses 1 s, "
                        "average cpu usage 0.7000%");
}

TEST_F(Profiler, NothingIsRecordedWithoutCallsOrWhileDisabled) {
    std::vector<std::string> lines;
    profiler.FormatReport(lines);
    EXPECT_TRUE(lines.empty()); // no total line either

    const ZnProfilerProbe probe("Foo.cpp", 1, "Off", NextProfileProbeId());
    profiler.SetEnabled(false);
    Call(probe, 5, 5);
    profiler.FormatReport(lines);
    EXPECT_TRUE(lines.empty());

    // A thread without a profiler of its own gets one that never records.
    SetCurrentProfiler(nullptr);
    EXPECT_FALSE(GetCurrentProfiler()->IsEnabled());
}

namespace {
int ProfiledWork(int n) {
    ZN_PROFILE();
    // Being volatile, the sum cannot be optimised away together with the loop.
    volatile int sum = 0;
    for (int i = 0; i < n; ++i) sum = sum + i;
    return sum;
}
} // namespace

TEST(ProfilerOnThreadClock, ProfiledMethodsReportWithTheirOwnName) {
    ZnProfiler profiler;
    profiler.SetEnabled(true);
    SetCurrentProfiler(&profiler);
    for (int i = 0; i < 3; ++i)
        ProfiledWork(1000);
    // The profiler is a local variable, so the thread must let go of it before the test returns.
    SetCurrentProfiler(nullptr);
    std::vector<std::string> lines;
    profiler.FormatReport(lines);
    ASSERT_EQ(lines.size(), 2u);
    regex_t pattern;
    ASSERT_EQ(regcomp(&pattern,
                      "^ZnProfilerTest\\.cpp\\([0-9]+\\): \\{anonymous\\}::ProfiledWork occurs 3 times, "
                      "costs [0-9]+ ms ,average cost [0-9]+\\.[0-9]{6} ms, elapses [0-9]+ s, "
                      "average cpu usage [0-9]+\\.[0-9]{4}%$",
                      REG_EXTENDED | REG_NOSUB),
              0);
    EXPECT_EQ(regexec(&pattern, lines[0].c_str(), 0, nullptr, 0), 0) << lines[0];
    regfree(&pattern);
    EXPECT_EQ(lines[1], "total occurs 3 times");
}
