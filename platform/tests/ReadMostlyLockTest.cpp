#include "platform/ReadMostlyLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using platform::ReadMostlyLock;

// Readers share the lock and never overlap a writer; a writer gets in while
// readers keep coming back without pause.
TEST(ThreadReadMostlyLock, WritersExcludeReadersAndAreNotHeldOff) {
    ReadMostlyLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> maxReaders{0};
    std::atomic<bool> writerInside{false};
    std::atomic<bool> overlap{false};
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            bool counted = false;
            while (!stop.load()) {
                ReadMostlyLock::ReadGuard guard(lock);
                if (!counted) {
                    counted = true;
                    started.fetch_add(1);
                }
                const int now = readers.fetch_add(1) + 1;
                int seen = maxReaders.load();
                while (now > seen && !maxReaders.compare_exchange_weak(seen, now)) {
                }
                if (writerInside.load())
                    overlap = true;
                readers.fetch_sub(1);
            }
        });
    // Each write happens while the readers run flat out; none may wait for them to stop.
    // The writer starts only once every reader is inside its loop, or it could finish
    // before any of them ran.
    while (started.load() < 4)
        std::this_thread::yield();
    auto writes = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i) {
            ReadMostlyLock::WriteGuard guard(lock);
            writerInside = true;
            if (readers.load() != 0)
                overlap = true;
            writerInside = false;
        }
        return true;
    });
    const bool writersDone = writes.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(writersDone);
    EXPECT_FALSE(overlap.load());
    EXPECT_GE(maxReaders.load(), 1);
}

} // namespace
