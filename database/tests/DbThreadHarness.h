#pragma once
// The database thread running under the global module over a settings file of its
// own, and a thread that records its answers; for tests and benchmarks.
#include "core/ZnCustomThread.h"
#include "core/ZnParamMessage.h"
#include "database/ZnDatabaseThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace dbtest {

inline constexpr auto kWait = std::chrono::seconds(20);

// The database thread with a status tick short enough for tests.
class QuickDatabaseThread : public CZnDatabaseThread {
    ZN_DECLARE_RUNTIME_CLASS(QuickDatabaseThread)
protected:
    int32_t GetCheckDatabasePeriodMs() const override { return 10; }
};

// Records the database answers posted to it, in order.
class AnswerRecorder : public CZnCustomThread {
public:
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    // The next answer; {0, null} when none came within the wait.
    std::pair<uint32_t, std::unique_ptr<CZnParamMessage>> Next() { return Next(kWait); }
    std::pair<uint32_t, std::unique_ptr<CZnParamMessage>> Next(std::chrono::milliseconds wait);
    // Waits until `count` answers arrived and drops them; false on time-out.
    bool Drain(size_t count);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::pair<uint32_t, std::unique_ptr<CZnParamMessage>>> m_answers;
};

// Runs a step on a thread of its own and waits for it, bounded.
bool Bounded(std::function<bool()> step);
// Waits, bounded, until the condition holds.
bool WaitUntil(const std::function<bool()>& condition);

// The global module with the quick database thread in its cell, over a settings
// file in `settingsFolder`; stopped and the settings store reset on destruction.
class RunningDatabase {
public:
    ~RunningDatabase();
    // With `waitConnected` also waits until the thread connected; `dbUpdate` holds
    // lines of "Settings\DBUpdate" ("Key=Value\n" each).
    bool Start(const std::string& settingsFolder, const std::u16string& connectionString,
               const char* enabled = "yes", bool waitConnected = true, const std::string& dbUpdate = "");
    CZnDatabaseThread* module = nullptr;
    AnswerRecorder recorder;
};

} // namespace dbtest
