#include "core/ZnCustomThread.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/MessageQueue.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

std::atomic<int> g_bodies{0};

// A body that counts its living instances, so a test sees each one deleted.
class CountedBody : public CZnParamMessage {
public:
    explicit CountedBody(uint32_t tag = 0) {
        ++g_bodies;
        SetParamUInt(1, tag);
    }
    ~CountedBody() override { --g_bodies; }
};

std::string TakeError(CZnMessageObjectTable& table, int32_t handle) {
    try {
        delete table.Take(handle);
    } catch (CZnSimpleException* e) {
        ZnExceptionPtr owned(e);
        return e->GetText();
    }
    return "no exception";
}

} // namespace

TEST(ZnMessageObjectTable, HandlesStartAtOneAndComeBackOldestFreedFirst) {
    CZnMessageObjectTable table;
    const int32_t h1 = table.Store(new CountedBody(1));
    const int32_t h2 = table.Store(new CountedBody(2));
    const int32_t h3 = table.Store(new CountedBody(3));
    EXPECT_EQ(h1, 1);
    EXPECT_EQ(h2, 2);
    EXPECT_EQ(h3, 3);
    for (int32_t handle : {2, 1, 3}) {
        std::unique_ptr<CZnParamMessage> body(table.Take(handle));
        EXPECT_EQ(body->GetParamUInt(1), uint32_t(handle));
    }
    EXPECT_EQ(table.Store(new CountedBody), 2);
    EXPECT_EQ(table.Store(new CountedBody), 1);
    EXPECT_EQ(table.Store(new CountedBody), 3);
    EXPECT_EQ(table.Store(new CountedBody), 4);
    EXPECT_EQ(table.ParkedCount(), 4u);
    table.DeleteAll();
    EXPECT_EQ(table.ParkedCount(), 0u);
    EXPECT_EQ(g_bodies, 0);
    // DeleteAll freed the handles in index order.
    EXPECT_EQ(table.Store(new CountedBody), 1);
}

TEST(ZnMessageObjectTable, BadHandlesThrowAndNullOrInactiveStoresFail) {
    CZnMessageObjectTable table;
    const int32_t parked = table.Store(new CountedBody);
    const int32_t taken = table.Store(new CountedBody);
    delete table.Take(taken);
    const struct {
        int32_t handle;
        const char* text;
    } cases[] = {
        {0, "unexpected message id: 0x00000000"},
        {-1, "unexpected message id: 0xffffffff"},
        {1000, "unexpected message id: 0x000003e8"},
        {taken, "unexpected message id: 0x00000002"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TakeError(table, c.handle), c.text) << c.handle;
    EXPECT_EQ(table.ParkedCount(), 1u); // failed takes leave the parked body alone

    EXPECT_EQ(table.Store(nullptr), 0);
    table.SetActive(false);
    CountedBody refused;
    EXPECT_EQ(table.Store(&refused), 0);
    table.SetActive(true);
    delete table.Take(parked);
    EXPECT_EQ(g_bodies, 1); // only `refused`
}

TEST(ZnMessageObjectTable, UnclaimedBodiesAreReleasedOnlyForTheirMessageAndThread) {
    CZnMessageObjectTable table;
    const int32_t handle = table.StoreFor(new CountedBody, 500, 7);
    const int32_t plain = table.Store(new CountedBody);
    EXPECT_FALSE(table.ReleaseUnclaimed(501, WPARAM(handle), 7));
    EXPECT_FALSE(table.ReleaseUnclaimed(500, WPARAM(handle), 8));
    EXPECT_FALSE(table.ReleaseUnclaimed(0, WPARAM(plain), 0)); // untagged bodies stay
    EXPECT_FALSE(table.ReleaseUnclaimed(500, WPARAM(-1), 7));
    EXPECT_TRUE(table.ReleaseUnclaimed(500, WPARAM(handle), 7));
    EXPECT_FALSE(table.ReleaseUnclaimed(500, WPARAM(handle), 7));
    EXPECT_EQ(g_bodies, 1);
    delete table.Take(plain);
}

// A handler takes its body and the same message is posted again at once: the new
// body gets the freed handle, and the release after the first message must leave it.
TEST(ZnMessageObjectTable, ReleaseAfterHandlingSparesABodyParkedUnderTheReusedHandle) {
    CZnMessageObjectTable table;
    const int32_t first = table.StoreFor(new CountedBody, 500, 7);
    const uint64_t token = table.FindUnclaimed(500, WPARAM(first), 7);
    ASSERT_NE(token, 0u);
    delete table.Take(first);
    const int32_t second = table.StoreFor(new CountedBody, 500, 7);
    ASSERT_EQ(second, first);
    EXPECT_FALSE(table.ReleaseUnclaimed(WPARAM(first), token));
    EXPECT_EQ(g_bodies, 1);
    EXPECT_TRUE(table.ReleaseUnclaimed(WPARAM(second), table.FindUnclaimed(500, WPARAM(second), 7)));
    EXPECT_EQ(g_bodies, 0);
}

namespace {

constexpr UINT MSG_TAKE = WM_USER + 300;      // takes and deletes its body
constexpr UINT MSG_IGNORED = WM_USER + 301;   // handled, body left alone
constexpr UINT MSG_UNKNOWN = WM_USER + 302;   // no handler
constexpr UINT MSG_HOLD = WM_USER + 303;      // waits for `release`
constexpr UINT MSG_DONE = WM_USER + 304;      // sets the event in WPARAM

class BodyThread : public CZnCustomThread {
public:
    BodyThread() : entered(CreateEventW(false, false)), release(CreateEventW(false, false)) {}
    ~BodyThread() override {
        StopThread();
        CloseHandle(entered);
        CloseHandle(release);
    }
    bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT&, uint32_t) override {
        switch (message) {
        case MSG_TAKE:
            delete GetMessageObjectTable().Take(int32_t(wParam));
            ++taken;
            return true;
        case MSG_IGNORED:
            return true;
        case MSG_HOLD:
            SetEvent(entered);
            EXPECT_EQ(WaitForSingleObject(release, 10000), WAIT_OBJECT_0);
            return true;
        case MSG_DONE:
            SetEvent(HANDLE(wParam));
            return true;
        default:
            return false;
        }
    }
    void Sync() {
        const HANDLE done = CreateEventW(false, false);
        ASSERT_TRUE(PostToThread(this, MSG_DONE, WPARAM(done), 0));
        EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
        CloseHandle(done);
    }
    HANDLE entered;
    HANDLE release;
    int taken = 0;
};

} // namespace

TEST(ZnMessageObjectTable, BodiesOfPostedMessagesNeverLeak) {
    const size_t parkedBefore = GetMessageObjectTable().ParkedCount();
    BodyThread thread;
    // A post to a thread that does not run fails and gives the body back.
    EXPECT_FALSE(CZnCustomThread::PostParamMessage(&thread, MSG_TAKE, new CountedBody));
    EXPECT_EQ(g_bodies, 0);
    ASSERT_TRUE(thread.StartThread());

    // Taken by its handler, left by a handler, or not handled at all: each body
    // is deleted exactly once.
    for (UINT message : {MSG_TAKE, MSG_IGNORED, MSG_UNKNOWN})
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(&thread, message, new CountedBody));
    thread.Sync();
    EXPECT_EQ(thread.taken, 1);
    EXPECT_EQ(g_bodies, 0);

    // Records still queued when WM_QUIT ends the loop: their bodies go too.
    // The hold comes through the system queue, so the loop reads that queue
    // next and meets WM_QUIT before the records.
    ASSERT_TRUE(PostThreadMessageW(thread.GetThreadId(), MSG_HOLD, 0, 0));
    ASSERT_EQ(WaitForSingleObject(thread.entered, 10000), WAIT_OBJECT_0);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(&thread, MSG_TAKE, new CountedBody));
    ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, WM_QUIT, 0, 0));
    EXPECT_EQ(g_bodies, 5);
    SetEvent(thread.release);
    thread.StopThread();
    EXPECT_EQ(thread.taken, 1);
    EXPECT_EQ(g_bodies, 0);
    EXPECT_EQ(GetMessageObjectTable().ParkedCount(), parkedBefore);
}

// Storers and takers on other threads at once: a handle is never handed out twice
// while parked, each taker gets the body that was stored under its handle, and
// everything stored is taken once.
TEST(ZnMessageObjectTable, ConcurrentStoresAndTakesKeepHandlesAndBodiesApart) {
    CZnMessageObjectTable table;
    constexpr int kPairs = 2;
    constexpr uint32_t kPerStorer = 20000;
    std::mutex lock;
    std::deque<int32_t> posted;
    std::map<int32_t, uint32_t> parked;   // handle -> tag of the body stored under it
    int duplicates = 0;
    int mismatches = 0;
    uint32_t takenCount = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < kPairs; ++p) {
        threads.emplace_back([&, p] {
            for (uint32_t i = 0; i < kPerStorer; ++i) {
                const uint32_t tag = uint32_t(p) << 24 | i;
                const int32_t handle = table.Store(new CountedBody(tag));
                std::lock_guard guard(lock);
                if (!parked.emplace(handle, tag).second)
                    ++duplicates;
                posted.push_back(handle);
            }
        });
        threads.emplace_back([&] {
            for (;;) {
                int32_t handle = 0;
                uint32_t tag = 0;
                {
                    std::unique_lock guard(lock);
                    if (takenCount == kPairs * kPerStorer)
                        return;
                    if (posted.empty()) {
                        guard.unlock();
                        std::this_thread::yield();
                        continue;
                    }
                    handle = posted.front();
                    posted.pop_front();
                    tag = parked[handle];
                    parked.erase(handle);
                    ++takenCount;
                }
                std::unique_ptr<CZnParamMessage> body(table.Take(handle));
                if (body->GetParamUInt(1) != tag) {
                    std::lock_guard guard(lock);
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(table.ParkedCount(), 0u);
    EXPECT_EQ(g_bodies, 0);
}

// The release after a handler and a take on another thread race for one body:
// exactly one of them gets it.
TEST(ZnMessageObjectTable, ReleaseAndTakeOfOneBodyNeverBothSucceed) {
    CZnMessageObjectTable table;
    constexpr int kBodies = 5000;
    std::vector<int32_t> handles;
    std::vector<uint64_t> tokens;
    for (int i = 0; i < kBodies; ++i) {
        handles.push_back(table.StoreFor(new CountedBody, 500, 7));
        tokens.push_back(table.FindUnclaimed(500, WPARAM(handles.back()), 7));
        ASSERT_NE(tokens.back(), 0u);
    }
    int taken = 0;
    int released = 0;
    std::thread taker([&] {
        for (int i = 0; i < kBodies; ++i) {
            try {
                delete table.Take(handles[size_t(i)]);
                ++taken;
            } catch (CZnSimpleException* e) {
                delete e;
            }
        }
    });
    for (int i = kBodies - 1; i >= 0; --i)
        released += table.ReleaseUnclaimed(WPARAM(handles[size_t(i)]), tokens[size_t(i)]) ? 1 : 0;
    taker.join();
    EXPECT_EQ(taken + released, kBodies);
    EXPECT_EQ(g_bodies, 0);
    EXPECT_EQ(table.ParkedCount(), 0u);
    // Every handle came back once: the next stores use exactly those handles.
    std::vector<bool> seen(kBodies + 1, false);
    for (int i = 0; i < kBodies; ++i) {
        const int32_t handle = table.Store(new CountedBody);
        ASSERT_GE(handle, 1);
        ASSERT_LE(handle, kBodies);
        EXPECT_FALSE(seen[size_t(handle)]) << handle;
        seen[size_t(handle)] = true;
    }
    table.DeleteAll();
    EXPECT_EQ(g_bodies, 0);
}

// Past the first segment of entries and the first storage of freed handles,
// handles still count up from 1 and come back oldest freed first.
TEST(ZnMessageObjectTable, GrowingKeepsHandlesAndTheirOrder) {
    CZnMessageObjectTable table;
    constexpr int32_t kCount = 5000;
    for (int32_t expected = 1; expected <= kCount; ++expected)
        ASSERT_EQ(table.Store(new CountedBody(uint32_t(expected))), expected);
    for (int32_t handle = kCount; handle >= 1; handle -= 2) {
        std::unique_ptr<CZnParamMessage> body(table.Take(handle));
        EXPECT_EQ(body->GetParamUInt(1), uint32_t(handle));
    }
    for (int32_t handle = kCount; handle >= 1; handle -= 2)
        ASSERT_EQ(table.Store(new CountedBody), handle);
    EXPECT_EQ(table.Store(new CountedBody), kCount + 1);
    EXPECT_EQ(table.ParkedCount(), size_t(kCount) + 1);
    table.DeleteAll();
    EXPECT_EQ(g_bodies, 0);
}
