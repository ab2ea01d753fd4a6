/*
 * Tests per-thread values kept in numbered slots, using a factory and a release function that
 * count live values. A slot is allocated once, each thread then creates its own value on first
 * demand, and the value goes away with ReleaseThread or FreeSlot. The current thread object is
 * also checked to be null on threads that have none.
 */
#include "core/ZnBaseThread.h"
#include "core/ZnThreadLocalSlots.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace platform;

namespace {

// Atomic because values are created and freed on several threads.
std::atomic<int> g_live{0};

// The context points to the start value, which is copied into a new int for each thread that asks.
void* MakeCounter(void* context) {
    ++g_live;
    return new int(*static_cast<int*>(context));
}

void FreeCounter(void*, void* value) {
    --g_live;
    delete static_cast<int*>(value);
}

// Returns the wait result, so callers can tell a finished body from one still running after 10
// seconds.
DWORD RunOnThread(std::function<void()> body) {
    HANDLE thread = CreateThread([&] { body(); return 0u; }, 0, nullptr);
    const DWORD result = WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    return result;
}

} // namespace

TEST(ZnThreadLocalSlots, SlotsAreReusedAndTheTableGrowsOneThenPowersOfTwo) {
    ZnThreadLocalSlots slots;
    int seed = 5;
    EXPECT_EQ(slots.DescriptorCapacity(), 0u);
    EXPECT_EQ(slots.AllocSlot(MakeCounter, &seed, FreeCounter), 0);
    EXPECT_EQ(slots.DescriptorCapacity(), 1u);
    // Slot 1 does not fit a table of 1, so it grows to 4; slot 4 later forces 8.
    EXPECT_EQ(slots.AllocSlot(MakeCounter, &seed, FreeCounter), 1);
    EXPECT_EQ(slots.DescriptorCapacity(), 4u);
    for (int expected = 2; expected < 5; ++expected)
        EXPECT_EQ(slots.AllocSlot(MakeCounter, &seed, FreeCounter), expected);
    EXPECT_EQ(slots.DescriptorCapacity(), 8u);
    slots.FreeSlot(1);
    slots.FreeSlot(3);
    EXPECT_EQ(slots.AllocSlot(MakeCounter, &seed, FreeCounter), 1); // first free one
    EXPECT_EQ(slots.AllocSlot(MakeCounter, &seed, FreeCounter), 3);
    // Slots 0 to 4 are taken again, so the next free index is 5.
    EXPECT_EQ(slots.AllocSlot(MakeCounter, &seed, FreeCounter), 5);
}

TEST(ZnThreadLocalSlots, ValuesPerThreadReleasedWithTheThreadOrTheSlot) {
    const int before = g_live;
    {
        ZnThreadLocalSlots slots;
        int seed = 7;
        const int32_t slot = slots.AllocSlot(MakeCounter, &seed, FreeCounter);
        // Looking without create never allocates.
        EXPECT_EQ(slots.GetValue(slot, false), nullptr);
        EXPECT_EQ(g_live, before);
        int* mine = static_cast<int*>(slots.GetValue(slot, true));
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(*mine, 7);
        EXPECT_EQ(slots.GetValue(slot, true), mine);
        EXPECT_EQ(slots.GetValue(slot + 3, false), nullptr);

        // Another thread gets its own value, destroyed when the thread releases.
        EXPECT_EQ(RunOnThread([&] {
                      int* theirs = static_cast<int*>(slots.GetValue(slot, true));
                      EXPECT_NE(theirs, mine);
                      EXPECT_EQ(g_live, before + 2);
                      // Frees only the calling thread's value, so the count falls from before + 2
                      // to before + 1.
                      slots.ReleaseThread();
                      EXPECT_EQ(slots.GetValue(slot, false), nullptr);
                  }),
                  WAIT_OBJECT_0);
        EXPECT_EQ(g_live, before + 1);
        // A thread that never releases keeps its value until the slot is freed.
        EXPECT_EQ(RunOnThread([&] { slots.GetValue(slot, true); }), WAIT_OBJECT_0);
        EXPECT_EQ(g_live, before + 2);
        // Destroys the values of both threads at once, including that of the thread that has
        // already ended.
        slots.FreeSlot(slot);
        EXPECT_EQ(g_live, before);
        EXPECT_EQ(slots.GetValue(slot, false), nullptr);
        slots.AllocSlot(MakeCounter, &seed, FreeCounter);
        slots.GetValue(0, true);
        EXPECT_EQ(g_live, before + 1);
        slots.ReleaseThread();
    }
    EXPECT_EQ(g_live, before);
}

TEST(ZnThreadLocalSlots, CurrentThreadObjectIsNullOutsideThreadBodies) {
    EXPECT_EQ(CZnBaseThread::GetCurrent(), nullptr);
    EXPECT_EQ(RunOnThread([] { EXPECT_EQ(CZnBaseThread::GetCurrent(), nullptr); }), WAIT_OBJECT_0);
}
