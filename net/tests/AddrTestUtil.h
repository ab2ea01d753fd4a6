#pragma once
// Test helpers for the resolve and address threads: a thread that records the
// protocol messages it receives, and a scope that keeps the global module running
// with no child modules.
#include "core/ZnCustomThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnConnectionProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace addr_test {

inline constexpr std::chrono::seconds kWait{10};

// Keeps every message in [first, last] that it receives, in order, with its body.
class RecordingThread : public CZnCustomThread {
public:
    struct Received {
        uint32_t message = 0;
        std::unique_ptr<CZnParamMessage> body;
    };

    RecordingThread(uint32_t first, uint32_t last) : m_first(first), m_last(last) {}
    ~RecordingThread() override { StopThread(); }

    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        if (message < m_first || message > m_last)
            return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        std::lock_guard<std::mutex> guard(m_lock);
        m_received.push_back({message, TakeProtocolMessage(wParam)});
        m_arrived.notify_all();
        return true;
    }

    // The next message, waiting at most `wait`; message 0 when none came.
    Received Next(std::chrono::milliseconds wait = kWait) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_arrived.wait_for(guard, wait, [&] { return !m_received.empty(); }))
            return {};
        Received next = std::move(m_received.front());
        m_received.pop_front();
        return next;
    }

private:
    const uint32_t m_first;
    const uint32_t m_last;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Received> m_received;
};

// Runs a lifecycle step on another thread and waits for it at most ten seconds.
inline bool Bounded(std::function<bool()> step) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kWait) == std::future_status::ready && result.get();
}

// The global module running with empty cells for the scope's lifetime.
class RunningGlobalModule {
public:
    RunningGlobalModule() {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        m_started = Bounded([&] { return global.Start(); });
    }
    ~RunningGlobalModule() {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        if (global.GetState() == CZnBaseModuleThread::kRunning) {
            EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        }
    }
    RunningGlobalModule(const RunningGlobalModule&) = delete;
    RunningGlobalModule& operator=(const RunningGlobalModule&) = delete;

    bool Started() const { return m_started; }

private:
    bool m_started = false;
};

// Address lists as texts, for readable comparisons.
inline std::vector<std::string> Texts(const ZnByteArrayArray& list) {
    std::vector<std::string> out;
    for (const ZnByteArray& address : list) {
        std::u16string text = SockAddrToString(address.GetData(), static_cast<size_t>(address.GetCount()));
        out.emplace_back(text.begin(), text.end());
    }
    return out;
}

} // namespace addr_test
