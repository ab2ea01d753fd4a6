/*
 * Exercises a re-entrant reader/writer lock, and the scope guard over it, with real threads. A
 * blocked thread cannot report that it is blocked, so the tests poll the lock's own counters
 * through Eventually and go on once the other thread is known to be waiting. Thread objects join
 * in their destructor, so the closing brace of an inner block waits for its threads, and results
 * checked after it are final.
 */
#include "core/ZnReadWriteLock.h"
#include "core/ZnScopedLock.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// In milliseconds. Bounding the join turns a deadlock into a failed expectation after 10 s instead
// of a hang.
constexpr DWORD kLong = 10000;

// Waits (bounded) until `condition` holds; for states that have no event.
template <class Fn>
bool Eventually(Fn condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so a state already reached succeeds at once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Starts a platform thread that runs a copy of body and joins it on destruction. What body
// captures by reference must outlive this object.
struct Thread {
    template <class F>
    explicit Thread(F body) : handle(CreateThread([body]() mutable { body(); return 0u; }, 0, nullptr)) {}
    ~Thread() {
        EXPECT_EQ(WaitForSingleObject(handle, kLong), WAIT_OBJECT_0);
        CloseHandle(handle);
    }
    HANDLE handle;
};

} // namespace

TEST(ZnReadWriteLock, ReentryUpgradeAndDowngradeOnOneThread) {
    CZnReadWriteLock lock;
    // Read inside write returns at once.
    lock.LockWrite();
    lock.LockWrite();
    lock.LockRead();
    EXPECT_EQ(lock.WriteDepth(), 2u);
    EXPECT_EQ(lock.ReadDepth(), 1u);
    lock.UnlockRead();
    lock.UnlockWrite();
    lock.UnlockWrite();
    EXPECT_EQ(lock.WriteDepth(), 0u);
    EXPECT_EQ(lock.WriterCount(), 0);

    // Upgrade with no other reader returns at once; unlocking the write level
    // leaves the thread a reader.
    lock.LockRead();
    lock.LockRead();
    lock.LockWrite();
    EXPECT_EQ(lock.WriteDepth(), 1u);
    lock.UnlockWrite();
    EXPECT_EQ(lock.WriteDepth(), 0u);
    EXPECT_EQ(lock.ReadDepth(), 2u);
    // Still a reader: another thread reads alongside but cannot write.
    std::atomic<bool> otherRead{false};
    std::atomic<bool> otherWrote{false};
    {
        // Joined at the end of the block, so the read must be granted while this thread still
        // holds its two read levels.
        Thread reader([&] {
            lock.LockRead();
            otherRead = true;
            lock.UnlockRead();
        });
    }
    EXPECT_TRUE(otherRead);
    {
        Thread writer([&] {
            lock.LockWrite();
            otherWrote = true;
            lock.UnlockWrite();
        });
        // The count includes a writer that is still waiting: 1 means the thread has asked for the
        // lock, not that it holds it.
        ASSERT_TRUE(Eventually([&] { return lock.WriterCount() == 1; }));
        EXPECT_FALSE(otherWrote);
        lock.UnlockRead();
        // One of the two read levels is left, so the writer must still be shut out.
        EXPECT_FALSE(otherWrote);
        lock.UnlockRead(); // the last read level lets the writer in
    }
    EXPECT_TRUE(otherWrote);
}

TEST(ZnReadWriteLock, WaitingWriterGoesBeforeNewReadersAndWritersPassItOn) {
    CZnReadWriteLock lock;
    std::mutex orderMutex;
    std::vector<char> order;
    // Has a mutex of its own so that recording the order does not rely on the lock under test.
    auto note = [&](char who) {
        std::lock_guard guard(orderMutex);
        order.push_back(who);
    };
    lock.LockRead(); // this thread reads first
    {
        Thread writer1([&] {
            lock.LockWrite();
            note('W');
            lock.UnlockWrite();
        });
        ASSERT_TRUE(Eventually([&] { return lock.WriterCount() == 1; }));
        Thread writer2([&] {
            lock.LockWrite();
            note('w');
            lock.UnlockWrite();
        });
        ASSERT_TRUE(Eventually([&] { return lock.WriterCount() == 2; }));
        // A new reader waits behind the writers although only readers hold the lock.
        Thread reader([&] {
            lock.LockRead();
            note('R');
            lock.UnlockRead();
        });
        ASSERT_TRUE(Eventually([&] { return lock.WaitingReaderCount() == 1; }));
        // Re-entry of a thread that already reads is not held up.
        lock.LockRead();
        lock.UnlockRead();
        // Gives up the first read level, the only thing the queue was waiting for. It must come
        // before the block ends, or the joins there would wait for threads that cannot proceed.
        lock.UnlockRead();
    }
    // Both writers (in either order) before the reader.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[2], 'R');
}

TEST(ZnScopedLock, ReleasesOnScopeEndAndWhenAnExceptionPasses) {
    CZnReadWriteLock lock;
    platform::CriticalSection section;
    try {
        CZnScopedLock write(lock, CZnScopedLock::kWrite);
        CZnScopedLock enter(section);
        EXPECT_EQ(enter.GetKind(), CZnScopedLock::kCriticalSection);
        EXPECT_EQ(lock.WriteDepth(), 1u);
        // Unwinding destroys enter and then write, so both locks must be free after the handler.
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(lock.WriteDepth(), 0u);
    EXPECT_EQ(lock.WriterCount(), 0);
    {
        Thread other([&] {
            // Tried from another thread because a critical section admits its owner again, so a
            // try from this thread would succeed even if it were still held.
            EXPECT_TRUE(section.TryEnter());
            section.Leave();
        });
    }
    CZnScopedLock read(lock, CZnScopedLock::kRead);
    EXPECT_EQ(lock.ReadDepth(), 1u);
    read.Unlock();
    read.Unlock(); // a second release does nothing
    EXPECT_EQ(lock.ReadDepth(), 0u);
}

TEST(ZnReadWriteLock, StressReadersSeeConsistentPairsUnderNestedWriters) {
    CZnReadWriteLock lock;
    int64_t a = 0, b = 0;   // changed together under the write lock
    std::atomic<int> torn{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    {
        std::vector<std::unique_ptr<Thread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::make_unique<Thread>([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    // Threads are offset by t so that reads and writes mix. Each thread writes in
                    // 3000 / 4 = 750 rounds, which makes 8 * 750 = 6000, the value expected of a.
                    if ((i + t) % 4 == 0) {
                        CZnScopedLock write(lock, CZnScopedLock::kWrite);
                        ++a;
                        // Taken between the two increments on purpose: if a nested read weakened
                        // the write lock, a reader could get in here and see a one ahead of b.
                        CZnScopedLock nested(lock, CZnScopedLock::kRead);
                        ++b;
                    } else {
                        CZnScopedLock read(lock, CZnScopedLock::kRead);
                        // Writers may be queued by now. If this second level waited behind them,
                        // the thread would block on a writer that is itself waiting for the first
                        // level.
                        CZnScopedLock again(lock, CZnScopedLock::kRead);
                        if (a != b)
                            ++torn;
                    }
                }
            }));
        }
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, int64_t(kThreads) * kRounds / 4);
    EXPECT_EQ(a, b);
    EXPECT_EQ(lock.WriterCount(), 0);
}
