/*
 * Checks window creation, sent and posted messages and timers, all through one window procedure
 * whose answers are simple arithmetic on wParam. RegisterTestClass has to run before a window of
 * the test class is made. Messages for a window are handled on the thread that created it, so the
 * cross-thread tests start a second thread, either pumping its queue or deliberately not. Exact
 * due times are tested on a manual clock, and wake-ups of a blocked thread on the real one.
 */
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "platform/Wait.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;

namespace {

constexpr DWORD kLong = 10000;
constexpr UINT WM_ECHO = WM_USER + 1;      // answers wParam * 2
constexpr UINT WM_BOUNCE = WM_USER + 2;    // sends WM_ECHO to the window in lParam
constexpr UINT WM_RECORD = WM_USER + 3;

// The log is per thread: only messages handled on the thread that set the pointer are recorded, so
// windows of other threads need no locking. The pointer must go back to null before the vector it
// names goes out of scope.
thread_local std::vector<UINT>* t_log = nullptr;

LRESULT TestProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (t_log)
        t_log->push_back(message);
    switch (message) {
    case WM_CREATE: {
        // A creation parameter of 1 makes the procedure answer -1, which refuses the creation; any
        // other value lets it go ahead.
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        return create->lpCreateParams == reinterpret_cast<void*>(1) ? -1 : 0;
    }
    case WM_ECHO:
        return LRESULT(wParam * 2);
    case WM_BOUNCE:
        // The added 1 shows that the answer passed through both procedures: a wParam of 6 gives 12
        // from the echo and 13 from here.
        return SendMessageW(HWND(lParam), WM_ECHO, wParam, 0) + 1;
    default:
        return 0;
    }
}

void RegisterTestClass() {
    // The static runs the registration once per process however many tests call this, and later
    // calls only check the stored result.
    static const bool registered = [] {
        WNDCLASSW wc;
        wc.lpfnWndProc = TestProc;
        wc.lpszClassName = u"PlatformTestWindow";
        return RegisterClassW(wc) != 0;
    }();
    ASSERT_TRUE(registered);
}

// A thread with a window that pumps messages until WM_QUIT.
struct WindowThread {
    // The window is created inside the new thread because that thread must own it and pump its
    // messages. The constructor returns only after `ready` is set, so `hwnd` is filled in before a
    // test uses it.
    WindowThread() {
        HANDLE ready = CreateEventW(true, false);
        handle = CreateThread(
            [this, ready] {
                hwnd = CreateWindowExW(0, u"PlatformTestWindow", u"", 0, 0, nullptr);
                SetEvent(ready);
                MSG msg;
                // GetMessageW returns 0 for WM_QUIT, which ends the loop and lets the thread
                // finish.
                while (GetMessageW(&msg, 0, 0, 0) > 0)
                    DispatchMessageW(&msg);
                return 0u;
            },
            0, &id);
        EXPECT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
        CloseHandle(ready);
    }
    ~WindowThread() {
        // The quit message goes to the thread and not to its window. Waiting for the thread
        // afterwards keeps this object alive until the lambda, which holds `this`, has ended.
        PostThreadMessageW(id, WM_QUIT, 0, 0);
        EXPECT_EQ(WaitForSingleObject(handle, kLong), WAIT_OBJECT_0);
        CloseHandle(handle);
    }
    HANDLE handle = 0;
    DWORD id = 0;
    HWND hwnd = 0;
};

} // namespace

TEST(Window, LifecyclePropertiesAndDispatch) {
    RegisterTestClass();
    std::vector<UINT> log;
    t_log = &log;
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, nullptr), 0u);
    EXPECT_EQ(CreateWindowExW(0, u"PlatformTestWindow", u"", 0, 0, reinterpret_cast<void*>(1)), 0u);
    // The unknown class adds nothing to the log. The refused creation still runs the two destroy
    // messages after WM_CREATE, so a procedure can release there what it had set up.
    EXPECT_EQ(log, (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    log.clear();

    HWND hwnd = CreateWindowExW(0, u"PlatformTestWindow", u"", 0, 0, nullptr);
    ASSERT_NE(hwnd, 0u);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
    EXPECT_EQ(GetClassNameW(hwnd), u"PlatformTestWindow");
    EXPECT_FALSE(CloseHandle(hwnd));   // windows are destroyed, not closed

    EXPECT_TRUE(SetPropW(hwnd, u"Owner", 42));
    EXPECT_EQ(GetPropW(hwnd, u"Owner"), 42u);
    EXPECT_EQ(GetPropW(hwnd, u"Other"), 0u);
    EXPECT_EQ(RemovePropW(hwnd, u"Owner"), 42u);
    EXPECT_EQ(GetPropW(hwnd, u"Owner"), 0u);
    // SetWindowLongPtrW returns the previous value, which is 0 for a new window.
    EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 5), 0);
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 5);

    EXPECT_EQ(SendMessageW(hwnd, WM_ECHO, 21, 0), 42);
    // A post returns no answer from the procedure; it comes out of DispatchMessageW instead, here
    // 4 * 2 = 8.
    ASSERT_TRUE(PostMessageW(hwnd, WM_ECHO, 4, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(DispatchMessageW(&msg), 8);

    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_FALSE(PostMessageW(hwnd, WM_ECHO, 0, 0));
    // A live window would answer 2, so 0 shows that the procedure was not called. The log check
    // below confirms it: nothing was recorded after WM_NCDESTROY.
    EXPECT_EQ(SendMessageW(hwnd, WM_ECHO, 1, 0), 0);
    EXPECT_EQ(log.back(), UINT(WM_NCDESTROY));
    t_log = nullptr;
}

TEST(Window, SendAcrossThreadsAndBackWhileWaiting) {
    RegisterTestClass();
    HWND mine = CreateWindowExW(0, u"PlatformTestWindow", u"", 0, 0, nullptr);
    {
        // The inner scope ends the other thread before `mine` is destroyed, so the bounce target
        // outlives the thread that sends to it.
        WindowThread other;
        ASSERT_TRUE(IsWindow(other.hwnd));
        EXPECT_EQ(GetWindowThreadProcessId(other.hwnd, nullptr), other.id);
        // Another thread's window cannot be destroyed or dispatched from here.
        EXPECT_FALSE(DestroyWindow(other.hwnd));
        MSG foreign;
        foreign.hwnd = other.hwnd;
        foreign.message = WM_ECHO;
        EXPECT_EQ(DispatchMessageW(&foreign), 0);

        EXPECT_EQ(SendMessageW(other.hwnd, WM_ECHO, 5, 0), 10);
        // The other thread sends back to this one while this one waits in its
        // own send: the waiting thread handles it.
        EXPECT_EQ(SendMessageW(other.hwnd, WM_BOUNCE, 6, LPARAM(mine)), 13);
        // Each answer depends on its own number, so a reply lost or handed to the wrong send would
        // show.
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(SendMessageW(other.hwnd, WM_ECHO, WPARAM(i), 0), LRESULT(2 * i));
    }
    DestroyWindow(mine);
}

TEST(Window, SendToAThreadThatEndsReturnsZero) {
    RegisterTestClass();
    HANDLE ready = CreateEventW(true, false);
    HANDLE quit = CreateEventW(true, false);
    HWND hwnd = 0;
    // This thread makes a window and ends without ever handling messages.
    HANDLE thread = CreateThread(
        [&] {
            hwnd = CreateWindowExW(0, u"PlatformTestWindow", u"", 0, 0, nullptr);
            SetEvent(ready);
            return WaitForSingleObject(quit, kLong);
        },
        0, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
    // The owner has to be released from a third thread, since this one may already be blocked in
    // the send. If the helper runs first and the window is gone by then, the send also returns 0.
    HANDLE helper = CreateThread([&] { SetEvent(quit); return 0u; }, 0, nullptr);
    // The send waits until the owner ends, then gives up with 0.
    EXPECT_EQ(SendMessageW(hwnd, WM_ECHO, 3, 0), 0);
    EXPECT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
    // The window disappeared with its thread, without a DestroyWindow call.
    EXPECT_FALSE(IsWindow(hwnd));
    WaitForSingleObject(helper, kLong);
    for (HANDLE h : {ready, quit, thread, helper})
        CloseHandle(h);
}

TEST(Timer, TicksCoalesceAndWaitBehindPostedMessages) {
    RegisterTestClass();
    // Time moves only through Advance while `scope` is alive, so the checks at the edge of a
    // period don't depend on how fast the test runs.
    ManualClock clock;
    ScopedClock scope(clock);
    HWND hwnd = CreateWindowExW(0, u"PlatformTestWindow", u"", 0, 0, nullptr);
    ASSERT_EQ(SetTimer(hwnd, 7, 100), 7u);
    EXPECT_EQ(SetTimer(0x7FFFFFF2, 7, 100), 0u);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));

    // Ten periods pass: one WM_TIMER, next one a full period later.
    clock.Advance(1000);
    ASSERT_TRUE(PostMessageW(hwnd, WM_RECORD, 0, 0));
    ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_RECORD);   // posted messages go first
    // PM_NOREMOVE shows the tick without using it up, so the next call finds the same WM_TIMER.
    ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
    // With no handles in the list, WAIT_OBJECT_0 would mean that a message is available. The
    // time-out confirms that the ten elapsed periods left only one tick.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, 0, QS_ALLEVENTS), WAIT_TIMEOUT);
    // The tick was taken at 1000 ms, so the next one is due at 1100: nothing at 1099, and a tick
    // after one more millisecond.
    clock.Advance(99);
    EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
    clock.Advance(1);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, 0, QS_ALLEVENTS), WAIT_OBJECT_0);
    // WM_TIMER lies outside the filter range, so this call finds nothing and leaves the tick for
    // GetMessageW.
    EXPECT_FALSE(PeekMessageW(&msg, 0, WM_USER, WM_USER + 10, PM_REMOVE));
    EXPECT_EQ(GetMessageW(&msg, 0, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_TIMER);

    EXPECT_TRUE(KillTimer(hwnd, 7));
    EXPECT_FALSE(KillTimer(hwnd, 7));
    clock.Advance(1000);
    EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));

    // Destroying a window kills its timers.
    SetTimer(hwnd, 8, 50);
    DestroyWindow(hwnd);
    clock.Advance(1000);
    EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
}

// A timer held by its owner keeps its period but never falls due; released from
// another thread, it is due a full period after the release, and an owner that
// waits with no other timer to wake it is woken to count it.
TEST(Timer, AHeldTimerNeverFallsDueAndAReleaseFromAnotherThreadWakesItsOwner) {
    RegisterTestClass();
    MSG msg;
    {
        ManualClock clock;
        ScopedClock scope(clock);
        HWND hwnd = CreateWindowExW(0, u"PlatformTestWindow", u"", 0, 0, nullptr);
        ASSERT_EQ(SetTimer(hwnd, 7, 100), 7u);
        // Holding fails for a timer id the window does not have, and for a window that does not
        // exist.
        EXPECT_FALSE(HoldTimer(hwnd, 8));
        EXPECT_FALSE(HoldTimer(0x7FFFFFF2, 7));
        ASSERT_TRUE(HoldTimer(hwnd, 7));
        clock.Advance(1000);
        EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, 0, QS_ALLEVENTS), WAIT_TIMEOUT);
        // The join completes the release before the clock moves. Released at 1000 ms with a period
        // of 100, the timer is due at 1100 and not yet at 1099; the 1000 ms spent on hold do not
        // count.
        std::thread([&] { EXPECT_TRUE(ReleaseTimer(hwnd, 7)); }).join();
        clock.Advance(99);
        EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
        clock.Advance(1);
        ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(msg.wParam, 7u);
        // Re-arming a held timer lets it fall due again.
        ASSERT_TRUE(HoldTimer(hwnd, 7));
        ASSERT_EQ(SetTimer(hwnd, 7, 100), 7u);
        clock.Advance(100);
        EXPECT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
        DestroyWindow(hwnd);
        EXPECT_FALSE(ReleaseTimer(hwnd, 7));
    }

    // The manual clock went out of scope with the block above, so this part runs in real time and
    // the wait can really block.
    HWND hwnd = CreateWindowExW(0, u"PlatformTestWindow", u"", 0, 0, nullptr);
    ASSERT_EQ(SetTimer(hwnd, 9, 10), 9u);
    ASSERT_TRUE(HoldTimer(hwnd, 9));
    std::thread releaser([&] { EXPECT_TRUE(ReleaseTimer(hwnd, 9)); });
    // Whether the release comes before or during the wait, the wait ends with the
    // timer, long before its bound.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, false, kLong, QS_ALLEVENTS), WAIT_OBJECT_0);
    releaser.join();
    ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 9u);
    DestroyWindow(hwnd);
}

TEST(Timer, RealClockTimerWakesGetMessage) {
    RegisterTestClass();
    HWND hwnd = CreateWindowExW(0, u"PlatformTestWindow", u"", 0, 0, nullptr);
    ASSERT_EQ(SetTimer(hwnd, 1, 10), 1u);
    MSG msg;
    // No message is posted, so only the timer can end this call, which has no time-out of its own.
    ASSERT_EQ(GetMessageW(&msg, 0, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_TIMER);
    DestroyWindow(hwnd);
}
