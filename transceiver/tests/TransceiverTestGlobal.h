#pragma once
// Starts the global module thread for a test (optionally with modules in its
// cells) and quits it at the end, every wait bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "core/ZnGlobalModuleThread.h"

namespace trx_test {

// Generous: a loaded machine (two cores, sanitizers, other tests beside) may
// take many seconds for what takes milliseconds alone.
constexpr auto kWait = std::chrono::seconds(60);

// Runs `step` on another thread and waits for it at most kWait.
inline bool Bounded(std::function<bool()> step) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kWait) == std::future_status::ready && result.get();
}

inline bool StartGlobal() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    return !global.IsStartingOrRunning() && Bounded([&] { return global.Start(); });
}

inline void QuitGlobal() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    if (global.IsStartingOrRunning()) {
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    }
    global.ClearModuleClasses();
}

// The global module running with empty cells, for tests that drive a
// transceiver object from the test thread.
class GlobalRunning : public ::testing::Test {
protected:
    void SetUp() override {
        GetGlobalModuleThread().ClearModuleClasses();
        ASSERT_TRUE(StartGlobal());
    }
    void TearDown() override { QuitGlobal(); }
};

} // namespace trx_test
