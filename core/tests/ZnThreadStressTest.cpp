#include "core/ZnCustomThread.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"
#include "core/ZnThreadRegistry.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace platform;

namespace {

constexpr DWORD kLong = 30000;
constexpr UINT MSG_COUNT = WM_USER + 200;   // WPARAM: poster << 32 | sequence
constexpr UINT MSG_ASK = WM_USER + 201;     // sets the event in WPARAM
constexpr UINT MSG_BODY = WM_USER + 202;    // WPARAM: a parked CountedBody

// A body that knows how many of its kind are alive.
class CountedBody : public CZnParamMessage {
public:
    CountedBody() { ++alive; }
    ~CountedBody() override { --alive; }
    static inline std::atomic<int64_t> alive{0};
};

// Checks that every poster's messages arrive in the order they were posted.
class CountingThread : public CZnCustomThread {
public:
    static constexpr int kPosters = 8;

    bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT&, uint32_t) override {
        if (message == MSG_ASK) {
            SetEvent(HANDLE(wParam));
            return true;
        }
        if (message == MSG_BODY) {
            delete GetMessageObjectTable().Take(int32_t(wParam));
            ++bodies;
            return true;
        }
        if (message != MSG_COUNT)
            return false;
        const size_t poster = size_t(wParam >> 32);
        const uint64_t sequence = wParam & 0xFFFFFFFF;
        if (poster >= kPosters || sequence != next[poster])
            ++outOfOrder;
        next[poster] = sequence + 1;
        ++received;
        return true;
    }

    uint64_t next[kPosters] = {};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> bodies{0};
    std::atomic<int> outOfOrder{0};
};

} // namespace

TEST(ZnThreadStress, ManyPostersToManyThreadsKeepPerSenderOrder) {
    constexpr int kReceivers = 4;
    constexpr uint32_t kPerReceiver = 5000;
    std::vector<std::unique_ptr<CountingThread>> receivers;
    for (int i = 0; i < kReceivers; ++i) {
        receivers.push_back(std::make_unique<CountingThread>());
        ASSERT_TRUE(receivers.back()->StartThread());
    }
    std::atomic<int> failedPosts{0};
    std::atomic<int> failedAsks{0};
    std::vector<HANDLE> posters;
    for (int p = 0; p < CountingThread::kPosters; ++p) {
        posters.push_back(CreateThread(
            [&, p] {
                for (uint32_t seq = 0; seq < kPerReceiver; ++seq) {
                    for (auto& receiver : receivers) {
                        const WPARAM w = (WPARAM(p) << 32) | seq;
                        if (!CZnBaseThread::PostToThread(receiver.get(), MSG_COUNT, w, 0))
                            ++failedPosts;
                    }
                    // Now and then a synchronous request through the same queues.
                    if (seq % 500 == 0 && !CZnCustomThread::SendAndWait(receivers[seq % kReceivers].get(), MSG_ASK, 0))
                        ++failedAsks;
                }
                return 0u;
            },
            0, nullptr));
    }
    for (HANDLE poster : posters) {
        ASSERT_EQ(WaitForSingleObject(poster, kLong), WAIT_OBJECT_0);
        CloseHandle(poster);
    }
    for (auto& receiver : receivers) {
        // A bounded request behind everything posted.
        const HANDLE done = CreateEventW(false, false);
        ASSERT_TRUE(CZnBaseThread::PostToThread(receiver.get(), MSG_ASK, WPARAM(done), 0));
        ASSERT_EQ(WaitForSingleObject(done, kLong), WAIT_OBJECT_0);
        CloseHandle(done);
        receiver->StopThread();
        EXPECT_EQ(receiver->received.load(), uint64_t(CountingThread::kPosters) * kPerReceiver);
        EXPECT_EQ(receiver->outOfOrder.load(), 0);
    }
    EXPECT_EQ(failedPosts.load(), 0);
    EXPECT_EQ(failedAsks.load(), 0);
}

TEST(ZnThreadStress, StartsAndStopsWhilePostersRace) {
    // Posts with parked bodies to a thread that starts and stops under them either
    // arrive or fail cleanly: every body ends deleted exactly once (taken by the
    // handler, dropped with the records the body never reached, or taken back by
    // the failed post), and nothing is left half-registered.
    const int64_t aliveBefore = CountedBody::alive.load();
    const size_t parkedBefore = GetMessageObjectTable().ParkedCount();
    CountingThread target;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> accepted{0};
    HANDLE poster = CreateThread(
        [&] {
            while (!stop)
                if (CZnCustomThread::PostParamMessage(&target, MSG_BODY, new CountedBody))
                    ++accepted;
            return 0u;
        },
        0, nullptr);
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(target.StartThread());
        // Registered until it is stopped: this post must be accepted.
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(&target, MSG_BODY, new CountedBody));
        ++accepted;
        target.StopThread();
        ASSERT_FALSE(target.IsRunning());
    }
    stop = true;
    ASSERT_EQ(WaitForSingleObject(poster, kLong), WAIT_OBJECT_0);
    CloseHandle(poster);

    EXPECT_FALSE(ZnThreadRegistry::Get().Contains(&target));
    EXPECT_FALSE(CZnCustomThread::PostParamMessage(&target, MSG_BODY, new CountedBody));
    EXPECT_GE(accepted.load(), 50u);
    EXPECT_LE(target.bodies.load(), accepted.load());
    EXPECT_EQ(CountedBody::alive.load(), aliveBefore);
    EXPECT_EQ(GetMessageObjectTable().ParkedCount(), parkedBefore);
}
