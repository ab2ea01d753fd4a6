/*
 * Runs a failing handler on its own thread and checks what the diagnostics recorded. The scope
 * installs hook, call stack and profiler for the thread, SafeInvoke turns the exception into a
 * hook call, and the test reads the collected texts after the join.
 */
#include "core/ZnThreadDiagnostics.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a thread object does around its body, reduced to the diagnostics.
class CZnTestThreadObject : public IZnThreadExceptionHook {
public:
    void OnException(uint32_t, const std::string& text) override {
        // The stack keeps its last path after the scopes unwind, so the failed method can still be
        // named here.
        texts.push_back(text + " @ " + FormatCurrentCallStack());
    }
    void Run() {
        ZnThreadDiagnosticsScope scope(this, &callStack, &profiler);
        profiler.SetEnabled(true);
        SafeInvoke([] { Handler(); });
        profiler.FormatReport(report);
    }
    static void Handler() {
        ZN_PROFILE();
        throw std::runtime_error("handler failed");
    }

    ZnCallStack callStack;
    ZnProfiler profiler;
    std::vector<std::string> texts;
    std::vector<std::string> report;
};

} // namespace

TEST(ThreadDiagnostics, AGuardedFailureReachesTheThreadsHookWithItsPath) {
    CZnTestThreadObject object;
    std::thread thread([&] { object.Run(); });
    // The join must come first, as texts and report are read without a lock.
    thread.join();
    ASSERT_EQ(object.texts.size(), 1u);
    EXPECT_NE(object.texts[0].find("handler failed @ ZnThreadDiagnosticsTest.cpp("), std::string::npos)
        << object.texts[0];
    EXPECT_NE(object.texts[0].find("CZnTestThreadObject::Handler"), std::string::npos) << object.texts[0];
    // The call was counted although it failed.
    ASSERT_EQ(object.report.size(), 2u);
    EXPECT_EQ(object.report[1], "total occurs 1 times");
    // Nothing stays installed on this thread.
    EXPECT_EQ(GetCurrentThreadExceptionHook(), nullptr);
    EXPECT_FALSE(GetCurrentProfiler()->IsEnabled());
}
