#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/MessageQueue.h"
#include "platform/MessageRing.h"
#include "platform/Thread.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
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
