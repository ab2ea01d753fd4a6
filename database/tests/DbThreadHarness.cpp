/*
 * Brings up the real database thread for a test and collects what it answers.
 * RunningDatabase::Start writes the settings file, points the process-wide profile at it, and
 * starts the recorder and then the global module. Answers arrive on the recorder's own thread and
 * wait in a locked queue until the test takes them with Next or Drain. The waits for answers and
 * for the module's start are bounded, so silence gives false or an empty answer.
 */
#include "DbThreadHarness.h"

#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "platform/Utf.h"

#include <fstream>
#include <future>
#include <thread>

namespace dbtest {

ZN_IMPLEMENT_DYNCREATE(QuickDatabaseThread, CZnDatabaseThread)

bool AnswerRecorder::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                          platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) {
    if ((message < MSG_REGISTER_FILE_REQUEST || message > MSG_UPDATE_FILE_ATTR_RESPONSE) &&
        message != MSG_DUMP_DEBUG_INFO_RESPONSE)
        return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    // wParam is only a key into the message object table; Take hands the body over, and the
    // unique_ptr owns it from here.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers.emplace_back(message, std::move(body));
    }
    m_changed.notify_all();
    return true;
}

std::pair<uint32_t, std::unique_ptr<CZnParamMessage>> AnswerRecorder::Next(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_changed.wait_for(guard, wait, [&] { return !m_answers.empty(); }))
        return {0, nullptr};
    auto answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

bool AnswerRecorder::Drain(size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    // On time-out the answers that did arrive stay queued; when more than count arrived, the
    // surplus stays for Next.
    if (!m_changed.wait_for(guard, kWait, [&] { return m_answers.size() >= count; }))
        return false;
    m_answers.erase(m_answers.begin(), m_answers.begin() + std::ptrdiff_t(count));
    return true;
}

bool Bounded(std::function<bool()> step) {
    // The promise is shared because a step that runs past kWait still sets it after this function
    // has returned. Its future, unlike one from std::async, does not block in its destructor.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kWait) == std::future_status::ready && result.get();
}

bool WaitUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

bool RunningDatabase::Start(const std::string& settingsFolder, const std::u16string& connectionString,
                            const char* enabled, bool waitConnected, const std::string& dbUpdate) {
    {
        // The inner scope closes the stream, so the lines are written out before the module
        // starts.
        std::ofstream ini(settingsFolder + "/settings.ini");
        ini << "[Settings\\Database]\nEnabled=" << enabled
            << "\nConnectionString=" << platform::Utf16ToUtf8(connectionString) << "\n";
        if (!dbUpdate.empty())
            ini << "[Settings\\DBUpdate]\n" << dbUpdate;
    }
    {
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock guard = profile.LockForWriting();
        profile.SetStorageMode(ZnSettingsStore::kStorageIniFile);
        profile.SetIniFolder(platform::Utf8ToUtf16(settingsFolder));
        profile.SetIniFileName(u"settings.ini");
    }
    if (!recorder.StartThread())
        return false;
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // Set before the module starts, so that the database cell gets the class with the 10 ms tick.
    global.SetModuleClass(CZnGlobalModuleThread::kDatabase, QuickDatabaseThread::GetThisClass());
    if (!Bounded([&] { return global.Start(); }))
        return false;
    module = static_cast<CZnDatabaseThread*>(global.GetModule(CZnGlobalModuleThread::kDatabase));
    if (!module)
        return false;
    return !waitConnected || WaitUntil([] {
        ZnAppProfile& profile = GetAppProfile();
        // Locked anew for each check, which leaves the lock free in between for whoever sets the
        // connected flag.
        CZnScopedLock guard = profile.LockForReading();
        return profile.IsDatabaseConnected();
    });
}

RunningDatabase::~RunningDatabase() {
    recorder.StopThread();
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    if (global.GetState() == CZnBaseModuleThread::kRunning)
        Bounded([&] { return global.PrepareQuit() && global.Quit(); });
    global.ClearModuleClasses();
    ZnAppProfile& profile = GetAppProfile();
    // The profile outlives this object, so its database settings are reset for the next test.
    CZnScopedLock guard = profile.LockForWriting();
    profile.SetStorageMode(ZnSettingsStore::kStorageNone);
    profile.SetDatabaseConnected(false);
    profile.SetDatabaseEnabled(false);
    profile.SetDatabaseConnectionString(u"");
}

} // namespace dbtest
