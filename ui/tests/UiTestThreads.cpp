/*
 * Lets a test run code on a window-owning thread and catch the requests that windows post to
 * modules. WindowThread::Run posts a heap-allocated task to the thread and waits for its future.
 * StandInModule moves the watched requests, bodies included, into one process-wide store;
 * StandInModules sets what is watched, waits on the store and takes requests out. Watch has to
 * come before the request is posted, since an unwatched message goes to the base class and is not
 * stored.
 */
#include "ui/tests/UiTestThreads.h"

#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnSimpleException.h"
#include "platform/MessageQueue.h"

#include <future>
#include <thread>

namespace ui_test {

namespace {

constexpr platform::UINT kRunOnThread = platform::WM_USER + 0x321;

struct Store {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<platform::UINT> watched;
    std::vector<ReceivedRequest> requests;
};
Store& TheStore() {
    static Store store;
    return store;
}

} // namespace

bool Bounded(std::function<bool()> step) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    // The promise is shared because the thread is detached: after a timeout the step goes on and
    // still needs a promise to set. What the step captures has to live that long too.
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kLongWait) == std::future_status::ready && result.get();
}

bool WindowThread::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                        platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) {
    if (hwnd == 0 && message == kRunOnThread) {
        // Run gave up the pointer when it posted the message; the unique_ptr owns the task from
        // here and deletes it after the call.
        std::unique_ptr<std::packaged_task<void()>> task(reinterpret_cast<std::packaged_task<void()>*>(wParam));
        (*task)();
        result = 0;
        return true;
    }
    return CZnUserInterfaceModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

void WindowThread::Run(std::function<void()> fn) {
    auto* task = new std::packaged_task<void()>(std::move(fn));
    std::future<void> done = task->get_future();
    // Call this from another thread: the target has to be free to take the message, or the wait
    // below runs out.
    ASSERT_TRUE(platform::PostThreadMessageW(GetThreadId(), kRunOnThread, platform::WPARAM(task), 0));
    ASSERT_EQ(done.wait_for(kLongWait), std::future_status::ready);
}

void StandInModules::Watch(std::set<platform::UINT> messages) {
    std::lock_guard lock(TheStore().mutex);
    TheStore().watched = std::move(messages);
}

bool StandInModules::WaitFor(size_t count) {
    std::unique_lock lock(TheStore().mutex);
    return TheStore().changed.wait_for(lock, kLongWait, [&] { return TheStore().requests.size() >= count; });
}

size_t StandInModules::Count() {
    std::lock_guard lock(TheStore().mutex);
    return TheStore().requests.size();
}

ReceivedRequest StandInModules::Take(size_t index) {
    std::lock_guard lock(TheStore().mutex);
    EXPECT_LT(index, TheStore().requests.size());
    if (index >= TheStore().requests.size())
        return {};
    // The emptied entry stays in the list, so later indexes and Count do not change.
    return std::move(TheStore().requests[index]);
}

void StandInModules::Clear() {
    std::lock_guard lock(TheStore().mutex);
    TheStore().requests.clear();
    TheStore().watched.clear();
}

bool StandInModule::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                         platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) {
    {
        std::lock_guard lock(TheStore().mutex);
        if (hwnd != 0 || !TheStore().watched.count(message))
            return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
    ReceivedRequest request;
    request.message = message;
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // The module does not store its own cell, so it looks for itself in the global table; the cell
    // stays -1 if it is not found.
    for (int32_t cell = 0; cell < CZnGlobalModuleThread::kCellCount; ++cell)
        if (global.GetModule(cell) == this)
            request.cell = cell;
    if (wParam != 0) {
        try {
            request.body.reset(GetMessageObjectTable().Take(int32_t(wParam)));
        } catch (CZnSimpleException* error) {
            delete error;  // a request without a parked body
        }
    }
    {
        std::lock_guard lock(TheStore().mutex);
        TheStore().requests.push_back(std::move(request));
    }
    TheStore().changed.notify_all();
    result = 0;
    return true;
}

ZN_IMPLEMENT_DYNCREATE(StandInModule, CZnPartialModuleThread)

} // namespace ui_test
