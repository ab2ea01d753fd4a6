/*
 * Checks events, thread handles and the waits on them with real threads and real time. The tests
 * drive objects through SetEvent, ResumeThread or a thread's end and read the outcome from the
 * wait's return code. Waits that must time out get 0 to 20 ms, while waits that depend on another
 * thread get the long bound, so a lost wake-up ends in a failed check instead of a hang. The last
 * test combines these rules in a token exchange between one setter and several waiters.
 */
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace platform;

namespace {

constexpr DWORD kLong = 10000;   // bounds waits that must succeed

} // namespace

TEST(Event, AutoResetLetsOneWaitThroughManualResetStays) {
    // The first argument chooses manual reset and the second the initial state, so both events
    // start signalled and differ only in what a wait does to them.
    HANDLE autoEvent = CreateEventW(false, true);
    HANDLE manualEvent = CreateEventW(true, true);
    ASSERT_NE(autoEvent, 0u);
    ASSERT_NE(manualEvent, autoEvent);

    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    // A timeout of 0 only polls. The wait before this one used up the auto-reset signal, so the
    // same call now times out.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manualEvent));
    EXPECT_EQ(WaitForSingleObject(manualEvent, 5), WAIT_TIMEOUT);

    EXPECT_TRUE(CloseHandle(autoEvent));
    EXPECT_TRUE(CloseHandle(manualEvent));
    // Closed handles are found out, not reused at once.
    EXPECT_FALSE(SetEvent(autoEvent));
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(autoEvent));
    HANDLE next = CreateEventW(false, false);
    EXPECT_NE(next, autoEvent);
    EXPECT_NE(next, manualEvent);
    CloseHandle(next);
}

TEST(Wait, MixedThreadsAndEventsWithTimeouts) {
    HANDLE release = CreateEventW(true, false);
    HANDLE other = CreateEventW(false, false);
    DWORD id = 0;
    // The exit code carries the result of the wait inside the thread: 7 when `release` ended it, 1
    // for a time-out or failure. The check for 7 further down therefore proves both the wake-up
    // and the passing on of the exit code.
    HANDLE thread = CreateThread([release] { return WaitForSingleObject(release, kLong) == WAIT_OBJECT_0 ? 7u : 1u; },
                                 0, &id);
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(GetThreadId(thread), id);
    EXPECT_NE(id, GetCurrentThreadId());

    HANDLE both[] = {other, thread};
    EXPECT_EQ(WaitForMultipleObjects(2, both, false, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // The second object ends the wait when the thread ends.
    SetEvent(release);
    // The result is WAIT_OBJECT_0 plus the index of the object that ended the wait, and the thread
    // is at index 1. An ended thread stays signalled, which the wait-all checks below build on.
    EXPECT_EQ(WaitForMultipleObjects(2, both, false, kLong), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);

    // Wait-all needs every object; an auto-reset event is taken only when all are.
    EXPECT_EQ(WaitForMultipleObjects(2, both, true, 5), WAIT_TIMEOUT);
    SetEvent(other);
    EXPECT_EQ(WaitForMultipleObjects(2, both, true, kLong), WAIT_OBJECT_0);
    // The successful wait-all consumed the auto-reset event, so a poll finds it unset again.
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);

    // Several signalled: the lowest index wins.
    SetEvent(other);
    EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_OBJECT_0);

    // The ended thread at index 0 would satisfy the wait by itself, yet one unknown handle fails
    // the whole call. A count of 0 fails as well.
    HANDLE bad[] = {thread, 0x7FFFFFF0};
    EXPECT_EQ(WaitForMultipleObjects(2, bad, false, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, both, false, 0), WAIT_FAILED);

    CloseHandle(thread);
    CloseHandle(other);
    CloseHandle(release);
}

TEST(Wait, ClosingAHandleDoesNotDisturbAWaitUnderWay) {
    HANDLE release = CreateEventW(true, false);
    HANDLE started = CreateEventW(true, false);
    std::atomic<DWORD> result{0};
    // The waiter waits on a handle that the main thread closes meanwhile.
    HANDLE waiter = CreateThread(
        [&] {
            SetEvent(started);
            result = WaitForSingleObject(release, kLong);
            return 0u;
        },
        0, nullptr);
    // `started` is set just before the waiter enters its wait, so the close below can come before
    // or after that point. This is why two results are accepted at the end.
    ASSERT_EQ(WaitForSingleObject(started, kLong), WAIT_OBJECT_0);
    // The copy must be made before the close: it names the same event and is the only way left to
    // signal it once `release` is closed.
    HANDLE copy = DuplicateHandle(release);
    ASSERT_NE(copy, 0u);
    EXPECT_TRUE(CloseHandle(release));
    EXPECT_TRUE(SetEvent(copy));
    EXPECT_EQ(WaitForSingleObject(waiter, kLong), WAIT_OBJECT_0);
    // Either the waiter held the object already or it found the handle closed.
    EXPECT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_FAILED);
    CloseHandle(copy);
    CloseHandle(waiter);
    CloseHandle(started);
}

TEST(Thread, SuspendedThreadRunsOnlyWhenResumed) {
    std::atomic<bool> ran{false};
    HANDLE thread = CreateThread([&] { ran = true; return 3u; }, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, 0u);
    // The wait gives a wrongly started thread 20 ms to show itself before `ran` is read.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    // ResumeThread returns the suspend count from before the call: 1 for the suspended thread, 0
    // once it has run and ended, and 0xFFFFFFFF when the handle is closed.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ResumeThread(thread), 0u);
    CloseHandle(thread);
    EXPECT_EQ(ResumeThread(thread), 0xFFFFFFFFu);
}

TEST(Wait, ManyThreadsSetAndWaitOnSharedAutoEvent) {
    // Every SetEvent is consumed by exactly one waiter: the tokens add up.
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    HANDLE token = CreateEventW(false, false);
    HANDLE done = CreateEventW(true, false);
    HANDLE ack = CreateEventW(false, false);
    std::atomic<int> taken{0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(CreateThread(
            [&] {
                // `done` stands first so that it wins when both are signalled, and a token then
                // gives index 1. The thread exits with 0 only for `done`; a time-out or failed
                // wait gives 1.
                HANDLE both[] = {done, token};
                for (;;) {
                    const DWORD r = WaitForMultipleObjects(2, both, false, kLong);
                    if (r != WAIT_OBJECT_0 + 1)
                        return r == WAIT_OBJECT_0 ? 0u : 1u;
                    // The count goes up before `ack` is set, so the main thread reads the new
                    // total as soon as its wait returns.
                    ++taken;
                    SetEvent(ack);
                }
            },
            0, nullptr));
    }
    for (int round = 0; round < kRounds; ++round) {
        SetEvent(token);
        // Wait until a waiter took it, so that no set merges into another.
        ASSERT_EQ(WaitForSingleObject(ack, kLong), WAIT_OBJECT_0);
        ASSERT_EQ(taken.load(), round + 1);
    }
    // `done` is manual-reset, so this one call releases all eight threads.
    SetEvent(done);
    for (HANDLE thread : threads) {
        ASSERT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
        // Starting from 1 makes a failed GetExitCodeThread show up as a wrong exit code.
        DWORD code = 1;
        GetExitCodeThread(thread, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(thread);
    }
    EXPECT_EQ(taken.load(), kRounds);
    CloseHandle(token);
    CloseHandle(done);
    CloseHandle(ack);
}
