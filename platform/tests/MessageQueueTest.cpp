#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/MessageQueue.h"
#include "platform/MessageRing.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "platform/Wait.h"
#include "platform/Window.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;

namespace {

constexpr DWORD kLong = 10000;

// Runs `body` on a new platform thread that first makes its queue; returns once
// the queue exists.
struct QueueThread {
    template <class F>
    explicit QueueThread(F body) {
        HANDLE ready = CreateEventW(true, false);
        handle = CreateThread(
            [ready, body]() mutable {
                MSG msg;
                PeekMessageW(&msg, 0, WM_USER, WM_USER, PM_NOREMOVE);
                SetEvent(ready);
                return body();
            },
            0, &id);
        EXPECT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
        CloseHandle(ready);
    }
    ~QueueThread() {
        EXPECT_EQ(WaitForSingleObject(handle, kLong), WAIT_OBJECT_0);
        CloseHandle(handle);
    }
    HANDLE handle = 0;
    DWORD id = 0;
};

} // namespace

TEST(MessageQueue, PostingNeedsAQueueAndAnEndedThreadRefuses) {
    HANDLE go = CreateEventW(true, false);
    DWORD id = 0;
    HANDLE thread = CreateThread([go] { return WaitForSingleObject(go, kLong); }, 0, &id);
    // No queue made yet: the post fails as it does on the system.
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
    EXPECT_FALSE(PostThreadMessageW(0, WM_USER, 0, 0));
    CloseHandle(thread);
    CloseHandle(go);
}

TEST(MessageQueue, PeekFiltersAndGetReturnsZeroForQuit) {
    const DWORD self = GetCurrentThreadId();
    MSG msg;
    PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE);
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 1, 11, 0));
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 5, 55, 0));
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 2, 22, -3));

    // Without removal the message stays.
    ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    // A range picks the first message inside it, leaving the others in order.
    ASSERT_TRUE(PeekMessageW(&msg, 0, WM_USER + 2, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 5);
    EXPECT_EQ(msg.wParam, 55u);
    EXPECT_FALSE(PeekMessageW(&msg, 0, WM_USER + 6, WM_USER + 9, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, HWND(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    ASSERT_EQ(GetMessageW(&msg, 0, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER + 2);
    EXPECT_EQ(msg.lParam, -3);

    // WM_QUIT passes any range and makes GetMessageW return 0.
    PostQuitMessage(9);
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER, 0, 0));
    ASSERT_TRUE(PeekMessageW(&msg, 0, WM_USER + 100, WM_USER + 100, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(GetMessageW(&msg, 0, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 9u);
    EXPECT_EQ(GetMessageW(&msg, 0, 0, 0), 1);
    EXPECT_EQ(GetMessageW(&msg, 0x7FFFFFF1, 0, 0), -1);
    EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, GetMessageWakesForPostsFromAnotherThreadInOrder) {
    constexpr int kCount = 20000;
    std::vector<WPARAM> seen;
    QueueThread receiver([&] {
        MSG msg;
        while (GetMessageW(&msg, 0, 0, 0) > 0)
            seen.push_back(msg.wParam);
        return 0u;
    });
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(PostThreadMessageW(receiver.id, WM_USER, WPARAM(i), 0));
    ASSERT_TRUE(PostThreadMessageW(receiver.id, WM_QUIT, 0, 0));
    ASSERT_EQ(WaitForSingleObject(receiver.handle, kLong), WAIT_OBJECT_0);
    ASSERT_EQ(seen.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(seen[i], WPARAM(i));
}

TEST(MessageQueue, MsgWaitWakesForInternalRecordsPostsAndEvents) {
    HANDLE event = CreateEventW(false, false);
    HANDLE step = CreateEventW(false, false);
    std::vector<DWORD> results;
    InternalQueue queue;
    HANDLE queueReady = CreateEventW(true, false);
    QueueThread waiter([&] {
        queue = InternalQueue::OfCurrentThread();
        SetEvent(queueReady);
        for (int round = 0; round < 3; ++round) {
            results.push_back(MsgWaitForMultipleObjects(1, &event, false, kLong, QS_ALLEVENTS));
            MSG records[4];
            queue.Get(records, 4);
            MSG msg;
            while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
            }
            SetEvent(step);
        }
        results.push_back(MsgWaitForMultipleObjects(1, &event, false, 10, QS_ALLEVENTS));
        return 0u;
    });
    ASSERT_EQ(WaitForSingleObject(queueReady, kLong), WAIT_OBJECT_0);
    MSG record;
    record.message = WM_USER + 7;
    ASSERT_TRUE(queue.Put(record));
    ASSERT_EQ(WaitForSingleObject(step, kLong), WAIT_OBJECT_0);
    ASSERT_TRUE(PostThreadMessageW(waiter.id, WM_USER, 0, 0));
    ASSERT_EQ(WaitForSingleObject(step, kLong), WAIT_OBJECT_0);
    SetEvent(event);
    ASSERT_EQ(WaitForSingleObject(step, kLong), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(waiter.handle, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(results, (std::vector<DWORD>{WAIT_OBJECT_0 + 1, WAIT_OBJECT_0 + 1, WAIT_OBJECT_0, WAIT_TIMEOUT}));
    // The owner ended: its internal queue refuses records.
    EXPECT_FALSE(queue.Put(record));
    CloseHandle(event);
    CloseHandle(step);
    CloseHandle(queueReady);
}

// Another event loop waits for this thread on its wake descriptor and its next
// timer: the descriptor turns readable only for input that came after the loop
// armed it, once, and the arming says how long the next timer is off.
TEST(MessageQueue, TheWakeDescriptorSignalsNewInputAndTheNextTimer) {
    static const bool registered = [] {
        WNDCLASSW wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"WakeDescriptorWindow";
        return RegisterClassW(wc) != 0;
    }();
    ASSERT_TRUE(registered);
    auto readable = [](int fd) {
        pollfd one{fd, POLLIN, 0};
        return poll(&one, 1, 0) == 1;
    };
    auto drain = [] {
        MSG msg;
        int count = 0;
        while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE))
            ++count;
        return count;
    };
    ManualClock clock;
    ScopedClock scope(clock);
    std::thread([&] {
        const DWORD self = GetCurrentThreadId();
        const int fd = QueueWakeDescriptor();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(QueueWakeDescriptor(), fd);
        EXPECT_EQ(ArmQueueWake(), -1);  // nothing waits and no timer
        EXPECT_FALSE(readable(fd));

        // Posts from another thread: readable after the first, and input waits.
        std::thread([self] {
            EXPECT_TRUE(PostThreadMessageW(self, WM_USER, 1, 0));
            EXPECT_TRUE(PostThreadMessageW(self, WM_USER, 2, 0));
        }).join();
        EXPECT_TRUE(readable(fd));
        EXPECT_EQ(ArmQueueWake(), 0);
        EXPECT_FALSE(readable(fd));  // arming reads it
        EXPECT_EQ(drain(), 2);

        const HWND hwnd = CreateWindowExW(0, u"WakeDescriptorWindow", u"", 0, 0, nullptr);
        ASSERT_NE(hwnd, 0u);
        ASSERT_EQ(SetTimer(hwnd, 5, 300), 5u);
        ASSERT_EQ(SetTimer(hwnd, 6, 1000), 6u);
        EXPECT_EQ(ArmQueueWake(), 300);
        clock.Advance(120);
        EXPECT_FALSE(readable(fd));  // time alone does not signal: the loop's own timer does
        EXPECT_EQ(ArmQueueWake(), 180);
        // A timer set anew (perhaps sooner) signals; a held one does not count.
        ASSERT_EQ(SetTimer(hwnd, 6, 50), 6u);
        EXPECT_TRUE(readable(fd));
        EXPECT_EQ(ArmQueueWake(), 50);
        ASSERT_TRUE(HoldTimer(hwnd, 6));
        EXPECT_EQ(ArmQueueWake(), 180);
        // A release from another thread signals.
        std::thread([hwnd] { EXPECT_TRUE(ReleaseTimer(hwnd, 6)); }).join();
        EXPECT_TRUE(readable(fd));
        EXPECT_EQ(ArmQueueWake(), 50);
        clock.Advance(180);
        EXPECT_EQ(ArmQueueWake(), 0);  // due now
        EXPECT_EQ(drain(), 2);         // one WM_TIMER each
        EXPECT_EQ(ArmQueueWake(), 50);
        // Disarmed by its signal: more input leaves it readable once, until armed again.
        std::thread([self] { EXPECT_TRUE(PostThreadMessageW(self, WM_USER, 3, 0)); }).join();
        std::thread([self] { EXPECT_TRUE(PostThreadMessageW(self, WM_USER, 4, 0)); }).join();
        EXPECT_TRUE(readable(fd));
        EXPECT_EQ(drain(), 2);
        EXPECT_EQ(ArmQueueWake(), 50);
        EXPECT_FALSE(readable(fd));
        DestroyWindow(hwnd);
    }).join();
}

TEST(MessageRing, KeepsOrderAcrossGrowthAndWrap) {
    MessageRing ring;
    EXPECT_EQ(ring.Capacity(), 0u);
    MSG msg;
    WPARAM next = 0, expect = 0;
    // Wrap the ring first, then grow it while wrapped.
    for (int i = 0; i < 1000; ++i) {
        msg.wParam = next++;
        ring.Push(msg);
    }
    MSG out[600];
    ASSERT_EQ(ring.Pop(out, 600), 600u);
    for (const MSG& m : out)
        ASSERT_EQ(m.wParam, expect++);
    for (int i = 0; i < 1000; ++i) {
        msg.wParam = next++;
        ring.Push(msg);
    }
    EXPECT_EQ(ring.Capacity(), 2048u);
    EXPECT_EQ(ring.Count(), 1400u);
    std::vector<MSG> rest(2000);
    ASSERT_EQ(ring.Pop(rest.data(), rest.size()), 1400u);
    for (size_t i = 0; i < 1400; ++i)
        ASSERT_EQ(rest[i].wParam, expect++);
    EXPECT_EQ(ring.Pop(out, 1), 0u);
}
