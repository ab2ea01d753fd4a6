#pragma once
// Threads for window tests: a user-interface module thread that runs calls on
// itself (where window objects live), and a stand-in module that records the
// requests windows post to it so a test can look at them and answer them.
#include "core/ZnParamMessage.h"
#include "core/ZnPartialModuleThread.h"
#include "core/ZnUserInterfaceModuleThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace ui_test {

inline constexpr auto kLongWait = std::chrono::seconds(30);

// Runs `step` on another thread and waits for it, at most kLongWait.
bool Bounded(std::function<bool()> step);

// Runs a call on its own thread, as the owners of windows do their work.
class WindowThread : public CZnUserInterfaceModuleThread {
public:
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    // Runs `fn` on the thread and waits for it; messages it posts come later.
    void Run(std::function<void()> fn);
};

// What stand-in modules received: each request with the message id and the cell
// of the module it reached, in arrival order.
struct ReceivedRequest {
    platform::UINT message = 0;
    int32_t cell = -1;
    std::unique_ptr<CZnParamMessage> body;  // null for a request without a body
};

class StandInModules {
public:
    // The requests to keep (others go to the module's own handling).
    static void Watch(std::set<platform::UINT> messages);
    static bool WaitFor(size_t count);
    static size_t Count();
    // Takes the request at `index` out (its body then belongs to the caller).
    static ReceivedRequest Take(size_t index);
    static void Clear();
};

// A module for any cell of the global module table that records the watched
// requests; registered under its class name for SetModuleClass.
class StandInModule : public CZnPartialModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(StandInModule)
public:
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
};

} // namespace ui_test
