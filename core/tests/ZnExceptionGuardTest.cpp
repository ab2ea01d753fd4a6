/*
 * Checks the guard that runs a function, catches whatever it throws and returns zero or an empty
 * result instead. The failure goes to a report function or to the hook installed for the current
 * thread, which also keeps the last text. The cases cover several kinds of thrown value, a missing
 * hook, a report that itself fails and a throwing destructor, and finally a counter restored
 * during unwinding.
 */
#include "core/ZnExceptionGuard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ZnCounterGuard.h"
#include "core/ZnSimpleException.h"

namespace {

// A thread object's hook, reduced to what the guard talks to.
class RecordingHook : public IZnThreadExceptionHook {
public:
    void OnException(uint32_t code, const std::string& text) override {
        reports.emplace_back(code, text);
        lastText = text;
    }
    std::string GetLastExceptionText() const override { return lastText; }
    std::vector<std::pair<uint32_t, std::string>> reports;
    std::string lastText;
};

// Uninstalls the hook on leaving the scope, so the thread isn't left with a pointer to a destroyed
// local hook.
class ScopedHook {
public:
    explicit ScopedHook(IZnThreadExceptionHook* hook) { SetCurrentThreadExceptionHook(hook); }
    ~ScopedHook() { SetCurrentThreadExceptionHook(nullptr); }
};

intptr_t ThrowSimple(void*) { CZnSimpleException::ThrowFormat("Invalid parameter '%d'", 7); }
intptr_t ThrowStandard(void*) { throw std::runtime_error("bad state"); }
intptr_t ThrowAllocation(void*) { throw std::bad_alloc(); }
intptr_t ThrowOther(void*) { throw 42; }
// Hands its argument back, which shows that the guard passes argument and result through
// unchanged.
intptr_t ReturnArgument(void* argument) { return reinterpret_cast<intptr_t>(argument); }

} // namespace

TEST(SafeCall, CatchesEachKindReportsItAndReturnsZero) {
    struct Case {
        const char* name;
        ZnGuardedFunction function;
        const char* text;
    };
    const Case cases[] = {
        {"simple exception (freed by the guard)", &ThrowSimple, "Invalid parameter '7'"},
        {"standard exception", &ThrowStandard, "bad state"},
        {"out of memory", &ThrowAllocation, "std::bad_alloc"},
        {"anything else", &ThrowOther, "Unknown Exception"},
    };
    for (const Case& c : cases) {
        RecordingHook hook;
        ScopedHook scope(&hook);
        EXPECT_EQ(SafeCall(c.function, reinterpret_cast<void*>(5)), 0) << c.name;
        ASSERT_EQ(hook.reports.size(), 1u) << c.name;
        // C++ exceptions are reported with code 0; the text tells them apart.
        EXPECT_EQ(hook.reports[0], std::make_pair(uint32_t{0}, std::string(c.text))) << c.name;
        EXPECT_EQ(GetCurrentThreadExceptionText(), c.text);
    }
}

TEST(SafeCall, ReturnsTheResultWhenNothingFails) {
    RecordingHook hook;
    ScopedHook scope(&hook);
    EXPECT_EQ(SafeCall(&ReturnArgument, reinterpret_cast<void*>(42)), 42);
    // A null function is not called and counts as no failure.
    EXPECT_EQ(SafeCall(nullptr, nullptr), 0);
    EXPECT_EQ(SafeInvoke([] { return std::string("done"); }), "done");
    EXPECT_TRUE(hook.reports.empty());
}

TEST(SafeCall, WithoutAHookTheFailureIsSwallowedAndTheThreadGoesOn) {
    EXPECT_EQ(GetCurrentThreadExceptionHook(), nullptr);
    EXPECT_EQ(SafeCall(&ThrowSimple, nullptr), 0);
    EXPECT_EQ(GetCurrentThreadExceptionText(), "");
}

TEST(SafeCall, AFailingReportIsSwallowedToo) {
    // Static, so that the lambda can count without capturing anything.
    static int reports = 0;
    auto throwingReport = [](uint32_t, const std::string&) {
        ++reports;
        throw std::logic_error("report failed");
    };
    EXPECT_EQ(SafeCall(&ThrowOther, nullptr, throwingReport), 0);
    // The report runs once: its own exception is swallowed and not reported again.
    EXPECT_EQ(reports, 1);
}

TEST(SafeCall, HooksArePerThread) {
    RecordingHook mine;
    ScopedHook scope(&mine);
    RecordingHook theirs;
    std::thread other([&] {
        ScopedHook otherScope(&theirs);
        SafeInvoke([] { throw std::runtime_error("over there"); });
    });
    // The join makes it safe to read the other thread's reports here.
    other.join();
    EXPECT_TRUE(mine.reports.empty());
    ASSERT_EQ(theirs.reports.size(), 1u);
    EXPECT_EQ(theirs.reports[0].second, "over there");
}

TEST(SafeCall, SafeDeleteClearsThePointerAndSurvivesAFailingDestructor) {
    struct Throwing {
        // Destructors are noexcept by default, and a throw would end the program before the guard
        // could catch it.
        ~Throwing() noexcept(false) { throw std::runtime_error("in destructor"); }
    };
    RecordingHook hook;
    ScopedHook scope(&hook);
    auto* doomed = new Throwing;
    SafeDelete(doomed);
    // The pointer is cleared although the destructor threw.
    EXPECT_EQ(doomed, nullptr);
    ASSERT_EQ(hook.reports.size(), 1u);
    EXPECT_EQ(hook.reports[0].second, "in destructor");
}

TEST(CounterGuard, RestoresTheCounterOnReturnAndOnException) {
    int32_t depth = 0;
    auto enter = [&](bool fail) {
        ++depth;
        // Adds -1 to the counter when the scope ends, which balances the increment above even when
        // the exception leaves early.
        ZnCounterGuard leave(&depth, -1);
        if (fail)
            throw std::runtime_error("inside");
    };
    enter(false);
    EXPECT_EQ(depth, 0);
    SafeInvoke([&] { enter(true); }, nullptr);
    EXPECT_EQ(depth, 0);
}
