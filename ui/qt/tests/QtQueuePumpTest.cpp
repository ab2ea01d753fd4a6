// The main thread's queue delivered from Qt's event loop: woken by posts from other
// threads and by its due timers, and by nothing else.
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "platform/Window.h"
#include "ui/qt/ZnQtQueuePump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr int kGuardMs = 30000;  // a loop that is never told to end ends here (a failure)

class QtQueuePump : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "ui_qt_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            s_app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete s_app;
        s_app = nullptr;
    }
    static QCoreApplication* s_app;
};
QCoreApplication* QtQueuePump::s_app = nullptr;

// Posts come from another thread one at a time, each once the one before was
// delivered: with no timer on the thread, only the queue's wake-up can deliver
// them. Then a timer ticks: the thread is woken for its ticks, not in between.
TEST_F(QtQueuePump, WakesForPostsFromOtherThreadsAndForDueTimersOnly) {
    static const bool registered = [] {
        platform::WNDCLASSW wc;
        wc.lpfnWndProc = platform::DefWindowProcW;
        wc.lpszClassName = u"QueuePumpTestWindow";
        return platform::RegisterClassW(wc) != 0;
    }();
    ASSERT_TRUE(registered);
    constexpr int kPosts = 20;
    constexpr int kTicks = 8;
    constexpr platform::UINT_PTR kTimer = 3;
    const platform::DWORD self = platform::GetCurrentThreadId();
    platform::MSG made{};
    platform::PeekMessageW(&made, 0, 0, 0, platform::PM_NOREMOVE);  // the queue the posts go to
    const platform::HWND hwnd = platform::CreateWindowExW(0, u"QueuePumpTestWindow", u"", 0, 0, nullptr);
    ASSERT_NE(hwnd, 0u);

    std::mutex lock;
    std::condition_variable changed;
    int posted = 0, delivered = 0, ticks = 0, runs = 0, runsBeforeTicks = 0;
    bool ended = false;
    QEventLoop loop;
    CZnQtQueuePump pump(
        [&] {
            ++runs;
            platform::MSG msg{};
            while (platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE)) {
                if (msg.message == platform::WM_QUIT)
                    return false;
                if (msg.message == platform::WM_TIMER && ++ticks == kTicks)
                    platform::PostQuitMessage(0);
                if (msg.message != platform::WM_USER)
                    continue;
                std::lock_guard guard(lock);
                if (++delivered == kPosts) {
                    // The posts are done: the timer starts, and its ticks are counted from here.
                    runsBeforeTicks = runs;
                    platform::SetTimer(hwnd, kTimer, 50);
                }
                changed.notify_all();
            }
            return true;
        },
        [&] {
            ended = true;
            loop.quit();
        });
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i) {
            std::unique_lock guard(lock);
            if (!changed.wait_for(guard, std::chrono::milliseconds(kGuardMs), [&] { return delivered == posted; }))
                return;
            ++posted;
            platform::PostThreadMessageW(self, platform::WM_USER, 0, 0);
        }
    });
    pump.Start();
    QTimer::singleShot(kGuardMs, &loop, &QEventLoop::quit);
    loop.exec();
    poster.join();
    platform::DestroyWindow(hwnd);

    ASSERT_TRUE(ended) << "delivered " << delivered << " posts, " << ticks << " ticks";
    EXPECT_EQ(delivered, kPosts);
    EXPECT_EQ(ticks, kTicks);
    // One run for the start and one per post at the most, then one per tick: a
    // thread that looked at its queue every few milliseconds would run about five
    // times per 50 ms tick.
    EXPECT_LE(runsBeforeTicks, kPosts + 1);
    EXPECT_LE(runs - runsBeforeTicks, kTicks + 1);
}

// A stop that arrives before the event loop runs (a signal during start-up) ends
// the loop once it runs: ending before it would leave it waiting for ever.
TEST_F(QtQueuePump, AQuitPostedBeforeTheLoopRunsEndsTheLoop) {
    platform::PostQuitMessage(0);
    QEventLoop loop;
    bool endedWhileRunning = false, ended = false;
    CZnQtQueuePump pump(
        [] {
            platform::MSG msg{};
            while (platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE))
                if (msg.message == platform::WM_QUIT)
                    return false;
            return true;
        },
        [&] {
            ended = true;
            endedWhileRunning = loop.isRunning();
            loop.quit();
        });
    pump.Start();
    QTimer::singleShot(kGuardMs, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(endedWhileRunning) << "the pump ended before the loop ran, so the loop's end was lost";
}

} // namespace
